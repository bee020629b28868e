#pragma once

// Decoding of the precise method: bits by the sign of pattern - inverse,
// sub-pixel projector coordinates from the zero crossings of
// (pattern - inverse) / (white - black), wrong codes caught by consistency.
//
// Photo slots as in pattern_decoding.cpp. Pixels (x, y) = (column, row), pixel
// centres at whole numbers; projector coordinates likewise, so the boundary
// between codes c and c + 1 lies at c + 0.5. Code and coordinate maps here are
// row-major (index y * W + x); the Reconstructor's decoded maps column-major.

#include <cstdint>
#include <opencv2/core.hpp>
#include <vector>

class Reconstructor;

// Noise of one photo, gray levels: the spread of pattern + inverse - white -
// black (zero but for noise, four photos) over well-lit pixels of the most
// significant column bit; robust (median absolute deviation), at least 0.5.
// camImgs as the Reconstructor holds them; 1 when no pixel is well lit.
double estimatePhotoNoise(const std::vector<cv::Mat>& camImgs, int blackThreshold);

// The shadow threshold of the precise method, gray levels of white - black:
// four standard deviations of that difference above noise, never above
// blackThreshold, so that dark texture is still decoded.
double preciseShadowThreshold(double noiseSigma, int blackThreshold);

// The coordinate along one line of pixels (a camera row for the projector
// columns, a camera column for the projector rows) at each of its pixels, NaN
// where it cannot be decoded. Inputs by flat pixel index base + i * stride,
// i = 0 ... length - 1: codes (-1 where unlit or beyond the projector), the
// white and black photos and, for bit k (0 = least significant), the pattern
// and inverse photos.
struct CodeLine {
  const std::int32_t* codes = nullptr;
  const std::uint8_t* white = nullptr;
  const std::uint8_t* black = nullptr;
  std::vector<const std::uint8_t*> patterns;  // by bit, least significant first
  std::vector<const std::uint8_t*> inverses;
  std::size_t base = 0;
  std::size_t stride = 1;
  int length = 0;
  double minJump = 6;  // gray levels; a smaller step of pattern - inverse is noise
};
void decodeCodeLine(const CodeLine& line, float* coordinates);

// Fills mask (lit and decoded), litMask (lit), decodedCols and decodedRows of
// reconstructor from its photos, in parallel; the result does not depend on
// the thread count.
void decodeSubpixel(Reconstructor& reconstructor);
