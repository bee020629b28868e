#pragma once

// Files of rigid poses, one per view: for each view a line with its name (any
// text, e.g. the view's folder as given on a command line), then four lines of
// the 4 x 4 matrix, row by row, four numbers each (written with %.9g). The
// matrix maps the view's points (camera frame, mm) into a common frame. The
// rig's truth/poses.txt and the model's poses.txt have this format.

#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace slscan {

struct NamedPose {
  std::string name;
  cv::Matx44d pose;
};

std::string posesText(const std::vector<NamedPose>& poses);

// Returns an empty text on success, otherwise what is wrong and on which line.
// The last row of each matrix must be 0 0 0 1 and its rotation a rotation
// (orthonormal to 1e-4, determinant +1), the numbers finite.
std::string readPoseFile(const std::string& path, std::vector<NamedPose>* poses);

}  // namespace slscan
