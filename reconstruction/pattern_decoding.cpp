// Photo slots follow the pattern order: 0 white, 1 black, then 2k + 2 and
// 2k + 3 for column bit k (most significant first) and its inverse, then the
// row bits the same way from slot 2 * numOfColBits + 2 on.

#include "reconstruction/pattern_decoding.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdlib>
#include <iostream>

#include "patterns/gray_codes.h"
#include "reconstruction/reconstructor.h"
#include "reconstruction/worker_threads.h"

namespace slscan {

Point2D decodeGrayCodePixel(const std::vector<cv::Mat>& photos, int x, int y, int colBits,
                            int rowBits, int projWidth, int whiteThreshold, bool& error) {
  assert(colBits <= 31 && rowBits <= 31);
  std::array<std::uint8_t, 32> bits{};
  error = false;
  // Reads the bits of one code from slot first on; every bit is read, also
  // after an unreliable one.
  auto readBits = [&](int first, int count) {
    for (int k = 0; k < count; ++k) {
      const int p = photos[first + 2 * k].ptr<std::uint8_t>(y)[x];
      const int q = photos[first + 2 * k + 1].ptr<std::uint8_t>(y)[x];
      bits[k] = p > q ? 1 : 0;
      if (std::abs(p - q) < whiteThreshold) error = true;
    }
  };
  readBits(2, colBits);
  const int col = grayToDec(bits.data(), colBits);
  if (col > projWidth) error = true;  // a column equal to the width passes
  readBits(2 * colBits + 2, rowBits);
  const int row = grayToDec(bits.data(), rowBits);
  return {static_cast<double>(col), static_cast<double>(row)};
}

GrayCodeDecoding decodeGrayCodePhotos(const std::vector<cv::Mat>& photos, cv::Size projSize,
                                      int blackThreshold, int whiteThreshold) {
  const GrayCodes codes(projSize.width, projSize.height);  // counts only, no images
  CV_Assert(static_cast<int>(photos.size()) == codes.numberOfImgs);
  const cv::Size size = photos[0].size();
  GrayCodeDecoding decoding;
  decoding.decoded = cv::Mat::zeros(size, CV_8U);
  decoding.projX = cv::Mat::zeros(size, CV_32F);
  decoding.projY = cv::Mat::zeros(size, CV_32F);
  // Rows are independent: blocks of rows decode in parallel.
  const int blockRows = 32;
  const int blocks = (size.height + blockRows - 1) / blockRows;
  runBlocks(blocks, workerThreadCount(), [&](int b) {
    for (int y = b * blockRows; y < std::min(size.height, (b + 1) * blockRows); ++y) {
      const std::uint8_t* white = photos[0].ptr<std::uint8_t>(y);
      const std::uint8_t* black = photos[1].ptr<std::uint8_t>(y);
      for (int x = 0; x < size.width; ++x) {
        if (!(white[x] - black[x] > blackThreshold)) continue;
        bool error = false;
        const Point2D p = decodeGrayCodePixel(photos, x, y, codes.numOfColBits, codes.numOfRowBits,
                                              projSize.width, whiteThreshold, error);
        if (error) continue;
        decoding.decoded.at<std::uint8_t>(y, x) = 1;
        decoding.projX.at<float>(y, x) = static_cast<float>(p.x);
        decoding.projY.at<float>(y, x) = static_cast<float>(p.y);
      }
    }
  });
  return decoding;
}

}  // namespace slscan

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
  assert(camImgs.size() >= 2 && camImgs[0].cols == w && camImgs[0].rows == h);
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
  return slscan::decodeGrayCodePixel(camImgs, x, y, numOfColBits, numOfRowBits, proj->width,
                                     whiteThreshold, error);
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
