#pragma once

// The checks a PLY file of any scanner passes before Open3D reads it. Open3D's
// reader trusts the file: a face naming a vertex past the last, or of fewer
// than 3 vertices, makes it (and the normals taken from the faces) read and
// write outside its arrays; x without z leaves the points' z unset; a count
// in the header sizes its arrays before a byte of the body is read; a face of
// many vertices takes it hours to cut into triangles. So the
// header is parsed here, and the body walked through, record by record where
// its records differ in length, to the end of the last element.

#include <string>

namespace slscan {

// What the file holds, as its header announces it and its body bears out.
struct PlyContents {
  long long vertices = 0;
  long long faces = 0;  // of the face element, 0 without one
  // Full intensity in the points' red, green and blue: 255, 65535 for 16
  // bits, 1 for floating point. (Open3D divides them by 255 whatever their type.)
  double colourTop = 255;
};

// Empty text when Open3D can read the file at path safely, otherwise why not,
// ending with the path in brackets: "is not a PLY file (PATH)", "has a broken
// PLY header: ... (PATH)", "is cut short: ... (PATH)", "has a face ...".
std::string plyFileProblem(const std::string& path, PlyContents& contents);

}  // namespace slscan
