#pragma once

// Gray code decoding. Bit sequences are most significant bit first.

#include <cstdint>
#include <opencv2/core.hpp>
#include <vector>

#include "reconstruction/points.h"

// The number whose reflected Gray code is bits[0 ... n - 1], each 0 or 1.
int grayToDec(const std::uint8_t* bits, int n);

namespace slscan {

// The default decoder's rules on one camera pixel (x, y) of photos in pattern
// order (8-bit gray): its projector column and row; error is set when a bit
// is unreliable (|pattern - inverse| below whiteThreshold) or the column lies
// beyond projWidth (a column equal to it passes).
Point2D decodeGrayCodePixel(const std::vector<cv::Mat>& photos, int x, int y, int colBits,
                            int rowBits, int projWidth, int whiteThreshold, bool& error);

// The default decoding of one scan as images of the photos' size W x H,
// row-major. Pixels (x, y) = (column, row); a pixel decoded as column c and
// row r sees the projector pixel centred at (c, r).
struct GrayCodeDecoding {
  cv::Mat decoded;  // CV_8U, 1 where lit (white - black above the threshold) and decoded
  cv::Mat projX;    // CV_32F, projector column of each decoded pixel, 0 elsewhere
  cv::Mat projY;    // CV_32F, projector row of each decoded pixel, 0 elsewhere
};

// Decodes photos (in pattern order, 8-bit gray, all one size, as many as the
// pattern set of projSize has) with the default method's thresholds, gray
// levels. The same pixels and values as Reconstructor::computeShadows and
// decodePatterns, without their console texts; in parallel, the result the
// same for any thread count.
GrayCodeDecoding decodeGrayCodePhotos(const std::vector<cv::Mat>& photos, cv::Size projSize,
                                      int blackThreshold, int whiteThreshold);

}  // namespace slscan
