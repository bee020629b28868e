/*
 * Turns named poses into text and back, each as a name line followed by four matrix rows. Reading
 * checks each matrix before keeping it, counts lines for the error texts, and replaces the
 * caller's list only when the whole file is good.
 */
#include "simulation/pose_file.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace slscan {
namespace {

// What keeps a matrix from being a rigid motion, or an empty text.
std::string rigidProblem(const cv::Matx44d& m) {
  for (const double value : m.val) {
    if (!std::isfinite(value)) return "a number is not finite";
  }
  if (m(3, 0) != 0 || m(3, 1) != 0 || m(3, 2) != 0 || m(3, 3) != 1) {
    return "its last row is not 0 0 0 1";
  }
  // A scale of 1.001 already gives a norm of about 0.0035 and fails. A mirror such as diag(1, 1,
  // -1) passes the norm, so the determinant has to rule it out.
  const cv::Matx33d r = m.get_minor<3, 3>(0, 0);
  // Rotations read back from %.9g text are orthonormal to about 1e-9.
  if (cv::norm(r * r.t() - cv::Matx33d::eye()) > 1e-4 || cv::determinant(r) < 0) {
    return "its rotation is not a rotation";
  }
  return "";
}

}  // namespace

// A name must be a single line that is not blank, or readPoseFile cannot find it again.
std::string posesText(const std::vector<NamedPose>& poses) {
  std::string text;
  for (const NamedPose& named : poses) {
    text += named.name + "\n";
    for (int row = 0; row < 4; ++row) {
      char line[160];
      // + 0.0: no "-0".
      std::snprintf(line, sizeof line, "%.9g %.9g %.9g %.9g\n", named.pose(row, 0) + 0.0,
                    named.pose(row, 1) + 0.0, named.pose(row, 2) + 0.0, named.pose(row, 3) + 0.0);
      text += line;
    }
  }
  return text;
}

std::string readPoseFile(const std::string& path, std::vector<NamedPose>* poses) {
  std::ifstream file(path);
  if (!file) return "cannot open " + path;
  std::vector<NamedPose> read;
  std::string line;
  int lineNumber = 0;
  const auto where = [&]() { return path + ", line " + std::to_string(lineNumber) + ": "; };
  while (std::getline(file, line)) {
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Blank lines may separate poses, but not the rows of a matrix.
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    NamedPose named;
    named.name = line;
    for (int row = 0; row < 4; ++row) {
      if (!std::getline(file, line)) {
        return path + ": the matrix of \"" + named.name + "\" ends early";
      }
      ++lineNumber;
      std::istringstream numbers(line);
      std::string rest;
      for (int col = 0; col < 4; ++col) numbers >> named.pose(row, col);
      // A failed read stays failed, so one test covers all four; a fifth word is refused too.
      if (numbers.fail() || (numbers >> rest)) return where() + "expected four numbers";
    }
    const std::string problem = rigidProblem(named.pose);
    if (!problem.empty()) return where() + "the pose of \"" + named.name + "\": " + problem;
    read.push_back(named);
  }
  if (read.empty()) return path + " holds no pose";
  *poses = std::move(read);
  return "";
}

}  // namespace slscan
