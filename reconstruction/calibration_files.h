#pragma once

// The calibration text files in reconstruction/input/: whitespace-separated
// numbers in row-major order, each read into a single-precision float.

#include <opencv2/core.hpp>
#include <string>

#include "triangulation/virtual_camera.h"

namespace slscan {

inline const char* const kCamMatrixPath = "reconstruction/input/cam_matrix.txt";
inline const char* const kCamDistortionPath = "reconstruction/input/cam_distortion.txt";
inline const char* const kProjMatrixPath = "reconstruction/input/proj_matrix.txt";
inline const char* const kProjRotationPath = "reconstruction/input/proj_rotation_matrix.txt";
inline const char* const kProjTranslationPath = "reconstruction/input/proj_trans_vectror.txt";

// Reads a rows x cols matrix (CV_32FC1) from path into matrix. Returns 1 when
// read, -1 when the file cannot be opened, holds fewer numbers than the shape,
// or holds a token that is not a finite number; then it prints "Error loading
// file " with the path (and what was wrong) and leaves matrix as it was. What
// was wrong goes to *problem when given. Numbers after the first rows * cols
// are ignored.
int loadMatrix(int rows, int cols, cv::Mat& matrix, const std::string& path,
               std::string* problem = nullptr);

// loadMatrix without a word on the console: returns what was wrong, empty
// when matrix was read.
std::string readMatrixFile(int rows, int cols, cv::Mat& matrix, const std::string& path);

// Reads a 3 x 3 intrinsic matrix and sets record.fc = (fx, fy) and
// record.cc = (cx, cy). Returns what loadMatrix returns, -1 also (with the
// same kind of message) for a matrix whose last two rows are not 0 fy cy and
// 0 0 1; the record is untouched on -1. A skew (row 1, column 2) is ignored
// by both methods, and a line on the console says so.
int loadCamMatrix(VirtualCamera& record, const std::string& path, std::string* problem = nullptr);

}  // namespace slscan
