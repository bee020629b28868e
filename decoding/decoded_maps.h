#pragma once

// What decoding makes of one scan and triangulation reads: per camera pixel,
// whether the projector lit it, whether it was decoded, and its projector
// column and row.
//
// Layout of every map here: W x H camera pixels (x, y) = (column, row),
// row-major, the entry of pixel (x, y) at y * W + x — the photos' order, so
// cv::Mat(H, W, CV_8U or CV_32F, data) shows a map as an image. Masks are 0 or
// 1. Coordinates are projector pixels with pixel centres at whole numbers, and
// hold a value only where mask is 1.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace slscan {

struct DecodedMaps {
  int width = 0;                      // W, camera pixels
  int height = 0;                     // H, camera pixels
  std::vector<std::uint8_t> litMask;  // lit by the projector; empty = absent
  std::vector<std::uint8_t> mask;     // lit and decoded; empty = absent
  std::vector<float> decodedCols;     // projector column; empty = absent
  std::vector<float> decodedRows;     // projector row; empty = absent

  std::size_t index(int x, int y) const { return static_cast<std::size_t>(y) * width + x; }
};

}  // namespace slscan
