// Photo slots follow the pattern order: 0 white, 1 black, then 2k + 2 and
// 2k + 3 for column bit k (most significant first) and its inverse, then the
// row bits the same way from slot 2 * numOfColBits + 2 on.

#include "decoding/pattern_decoding.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <iostream>

#include "decoding/reconstructor.h"
#include "platform/check.h"
#include "platform/worker_threads.h"

namespace slscan {

int grayToDec(const std::uint8_t* bits, int n) {
  int value = 0;
  int bit = 0;
  for (int i = 0; i < n; ++i) {
    bit ^= bits[i];
    value = value * 2 + bit;
  }
  return value;
}

void Reconstructor::computeShadows() {
  std::cout << "Estimating Shadows..." << std::flush;
  const int w = cam->width;
  const int h = cam->height;
  SLSCAN_CHECK(camImgs.size() >= 2 && camImgs[0].cols == w && camImgs[0].rows == h);
  mask.assign(static_cast<std::size_t>(w) * h, 0);
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* white = camImgs[0].ptr<std::uint8_t>(y);
    const std::uint8_t* black = camImgs[1].ptr<std::uint8_t>(y);
    std::uint8_t* lit = &mask[static_cast<std::size_t>(y) * w];
    for (int x = 0; x < w; ++x) lit[x] = white[x] - black[x] > blackThreshold ? 1 : 0;
  }
  std::cout << "done!\n";
}

Point2D Reconstructor::getProjPixel(int x, int y, bool& error) const {
  SLSCAN_CHECK(numOfColBits <= 31 && numOfRowBits <= 31);
  std::array<std::uint8_t, 32> bits{};
  error = false;
  // Reads the bits of one code from slot first on; every bit is read, also
  // after an unreliable one.
  auto readBits = [&](int first, int count) {
    for (int k = 0; k < count; ++k) {
      const int p = camImgs[first + 2 * k].ptr<std::uint8_t>(y)[x];
      const int q = camImgs[first + 2 * k + 1].ptr<std::uint8_t>(y)[x];
      bits[k] = p > q ? 1 : 0;
      if (std::abs(p - q) < whiteThreshold) error = true;
    }
  };
  readBits(2, numOfColBits);
  const int col = grayToDec(bits.data(), numOfColBits);
  if (col > proj->width) error = true;  // a column equal to the width passes
  readBits(2 * numOfColBits + 2, numOfRowBits);
  const int row = grayToDec(bits.data(), numOfRowBits);
  return {static_cast<double>(col), static_cast<double>(row)};
}

void Reconstructor::decodePatterns() {
  const std::size_t cells = static_cast<std::size_t>(cam->width) * cam->height;
  if (decodedCols.empty()) decodedCols.resize(cells);
  if (decodedRows.empty()) decodedRows.resize(cells);
  // Pixels are independent: blocks of columns decode in parallel.
  const int blockWidth = 32;
  const int blocks = (cam->width + blockWidth - 1) / blockWidth;
  runBlocks(blocks, workerThreadCount(), [&](int b) {
    decodeColumns(b * blockWidth, std::min(cam->width, (b + 1) * blockWidth));
  });
}

void Reconstructor::decodeColumns(int x0, int x1) {
  const int w = cam->width;
  const int h = cam->height;
  // Row by row within the column range: the photos are row-major.
  for (int y = 0; y < h; ++y) {
    for (int x = x0; x < x1; ++x) {
      std::uint8_t& lit = mask[static_cast<std::size_t>(y) * w + x];
      if (lit != 1) continue;
      bool error = false;
      const Point2D p = getProjPixel(x, y, error);
      if (error) {
        lit = 0;
        continue;
      }
      const std::size_t cell = static_cast<std::size_t>(x) * h + y;
      decodedCols[cell] = static_cast<float>(p.x);
      decodedRows[cell] = static_cast<float>(p.y);
    }
  }
}

}  // namespace slscan
