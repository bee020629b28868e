/*
 * Recovers projector coordinates for each lit camera pixel by comparing pattern photos with their
 * inverses. shadowMask selects the lit pixels, then decodeGrayCodes visits those and clears the
 * mask where a reading is unreliable. The mask is thus both input and output, and must be filled
 * before decoding starts. GrayCodeDecoder runs both steps in one call, while Reconstructor exposes
 * them separately on maps it keeps.
 */
#include "decoding/pattern_decoding.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <iostream>

#include "decoding/reconstructor.h"
#include "platform/check.h"
#include "platform/worker_threads.h"

namespace slscan {

namespace {

// Decodes the lit pixels of camera columns x0 ... x1 - 1, row by row within
// the range: the photos are row-major.
void decodeColumns(const DecodingInput& input, DecodedMaps& maps, int x0, int x1) {
  for (int y = 0; y < maps.height; ++y) {
    for (int x = x0; x < x1; ++x) {
      const std::size_t i = maps.index(x, y);
      // Blocks need no lock: each reads and writes only entries whose x lies in its own range.
      if (maps.mask[i] != 1) continue;
      bool error = false;
      const Point2D p = decodeGrayPixel(input, x, y, error);
      if (error) {
        // The coordinates are not written on an error, so readers must consult the mask before
        // using them.
        maps.mask[i] = 0;
        continue;
      }
      maps.decodedCols[i] = static_cast<float>(p.x);
      maps.decodedRows[i] = static_cast<float>(p.y);
    }
  }
}

}  // namespace

// Each binary bit is the XOR of the Gray bits so far, most significant first: 1, 1, 0 gives 1, 0,
// 0, which is 4. With n = 0 the result is 0.
int grayToDec(const std::uint8_t* bits, int n) {
  int value = 0;
  int bit = 0;
  for (int i = 0; i < n; ++i) {
    bit ^= bits[i];
    value = value * 2 + bit;
  }
  return value;
}

std::vector<std::uint8_t> shadowMask(const cv::Mat& white, const cv::Mat& black,
                                     int blackThreshold) {
  SLSCAN_CHECK(white.size() == black.size() && white.type() == CV_8UC1 && black.type() == CV_8UC1);
  const int w = white.cols;
  std::vector<std::uint8_t> mask(static_cast<std::size_t>(w) * white.rows, 0);
  for (int y = 0; y < white.rows; ++y) {
    const std::uint8_t* on = white.ptr<std::uint8_t>(y);
    const std::uint8_t* off = black.ptr<std::uint8_t>(y);
    std::uint8_t* lit = &mask[static_cast<std::size_t>(y) * w];
    // The bytes are subtracted as int, so a pixel brighter in the black photo goes negative and
    // stays unlit. The limit is strict: at threshold 40, a difference of 40 is unlit and 41 is
    // lit.
    for (int x = 0; x < w; ++x) lit[x] = on[x] - off[x] > blackThreshold ? 1 : 0;
  }
  return mask;
}

Point2D decodeGrayPixel(const DecodingInput& input, int x, int y, bool& error) {
  const PatternLayout& layout = input.layout;
  // 31 bits is the most a non-negative int can hold, and it also keeps the reads within the bits
  // array.
  SLSCAN_CHECK(layout.numOfColBits <= 31 && layout.numOfRowBits <= 31);
  std::array<std::uint8_t, 32> bits{};
  error = false;
  // Reads the bits of one axis, most significant first; every bit is read,
  // also after an unreliable one.
  auto readBits = [&](StripeAxis axis) {
    const int count = layout.bitCount(axis);
    for (int k = 0; k < count; ++k) {
      const int bit = count - 1 - k;
      const int p = input.photos[layout.patternSlot(axis, bit)].ptr<std::uint8_t>(y)[x];
      const int q = input.photos[layout.inverseSlot(axis, bit)].ptr<std::uint8_t>(y)[x];
      bits[k] = p > q ? 1 : 0;
      // At threshold 5 a difference of 4 marks the pixel and 5 passes. The flag is shared by both
      // axes, so one weak bit rejects the whole pixel.
      if (std::abs(p - q) < input.whiteThreshold) error = true;
    }
    return grayToDec(bits.data(), count);
  };
  const int col = readBits(StripeAxis::columns);
  if (col > input.projWidth) error = true;
  const int row = readBits(StripeAxis::rows);
  // A position is returned even when error is set; the caller has to test the flag first.
  return {static_cast<double>(col), static_cast<double>(row)};
}

void decodeGrayCodes(const DecodingInput& input, DecodedMaps& maps) {
  const std::size_t cells = static_cast<std::size_t>(maps.width) * maps.height;
  SLSCAN_CHECK(maps.mask.size() == cells);
  // New entries start at 0, which is also a valid coordinate, so only the mask tells them apart.
  if (maps.decodedCols.empty()) maps.decodedCols.resize(cells);
  if (maps.decodedRows.empty()) maps.decodedRows.resize(cells);
  // Pixels are independent: blocks of columns decode in parallel.
  const int blockWidth = 32;
  // Rounds up so a partial last block is kept: width 1610 gives 51 blocks, the last covering
  // columns 1600 to 1609.
  const int blocks = (maps.width + blockWidth - 1) / blockWidth;
  runBlocks(blocks, workerThreadCount(), [&](int b) {
    decodeColumns(input, maps, b * blockWidth, std::min(maps.width, (b + 1) * blockWidth));
  });
}

DecodedMaps GrayCodeDecoder::decode(const DecodingInput& input, std::ostream* progress) const {
  SLSCAN_CHECK(static_cast<int>(input.photos.size()) >= 2);
  DecodedMaps maps;
  maps.width = input.photos[0].cols;
  maps.height = input.photos[0].rows;
  if (progress) *progress << "Estimating Shadows..." << std::flush;
  maps.mask = shadowMask(input.photos[PatternLayout::kWhiteSlot],
                         input.photos[PatternLayout::kBlackSlot], input.blackThreshold);
  if (progress) *progress << "done!\n";
  // The copy must precede decodeGrayCodes, which clears mask entries.
  maps.litMask = maps.mask;  // kept for the diagnostic images and the summary
  if (progress) *progress << "Decoding paterns..." << std::flush;
  decodeGrayCodes(input, maps);
  if (progress) *progress << "done!\n";
  return maps;
}

// The specified operations of the Reconstructor, on its photos and maps.

void Reconstructor::computeShadows() {
  std::cout << "Estimating Shadows..." << std::flush;
  SLSCAN_CHECK(camImgs.size() >= 2 && camImgs[0].cols == cam->width &&
               camImgs[0].rows == cam->height);
  decoded.width = cam->width;
  decoded.height = cam->height;
  decoded.mask = shadowMask(camImgs[0], camImgs[1], blackThreshold);
  std::cout << "done!\n";
}

// The mask is not consulted, so an unlit pixel is decoded too.
Point2D Reconstructor::getProjPixel(int x, int y, bool& error) const {
  return decodeGrayPixel(decodingInput(), x, y, error);
}

// Needs the mask and size that computeShadows sets; pixels cleared by an earlier call stay cleared
// until it runs again.
void Reconstructor::decodePatterns() { decodeGrayCodes(decodingInput(), decoded); }

}  // namespace slscan
