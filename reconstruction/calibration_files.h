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

// Reads a 3 x 3 intrinsic matrix and sets record.fc = (fx, fy) and
// record.cc = (cx, cy); the other entries are ignored. Returns what
// loadMatrix returns; the record is untouched on -1.
int loadCamMatrix(VirtualCamera& record, const std::string& path, std::string* problem = nullptr);

}  // namespace slscan
