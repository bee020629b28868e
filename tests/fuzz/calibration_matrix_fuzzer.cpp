// Fuzz target: the calibration text reader on arbitrary file contents. The
// first byte picks the shape (rows 1-5, columns 1-3), the rest is the file.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <opencv2/core.hpp>
#include <string>

#include "reconstruction/calibration_files.h"
#include "tests/fuzz/scratch_folder.h"

namespace slscan {

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  enterScratchFolder("slscan-calibration-fuzz");
  std::cout.setstate(std::ios::failbit);  // the reader's messages are expected
  if (size == 0) return 0;
  const int rows = 1 + data[0] % 5;
  const int cols = 1 + (data[0] / 5) % 3;
  {
    std::ofstream out("matrix.txt", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  }
  const cv::Mat before = (cv::Mat_<float>(1, 1) << 42);
  cv::Mat matrix = before;
  std::string problem;
  const int result = loadMatrix(rows, cols, matrix, "matrix.txt", &problem);
  // Either a whole matrix of finite numbers, or a reason and the slot untouched.
  if (result == 1) {
    if (matrix.rows != rows || matrix.cols != cols || matrix.type() != CV_32FC1) std::abort();
    for (int k = 0; k < rows * cols; ++k) {
      if (!std::isfinite(matrix.at<float>(k / cols, k % cols))) std::abort();
    }
  } else {
    if (result != -1 || problem.empty()) std::abort();
    if (matrix.data != before.data || matrix.at<float>(0) != 42) std::abort();
  }
  return 0;
}

}  // namespace slscan
