#pragma once

// The default decoding: Gray code bits per pixel by comparing each pattern
// with its inverse, whole projector pixels. Bit sequences are most
// significant bit first.

#include <cstdint>
#include <vector>

#include "decoding/pattern_decoder.h"
#include "triangulation/points.h"

namespace slscan {

// The number whose reflected Gray code is bits[0 ... n - 1], each 0 or 1.
int grayToDec(const std::uint8_t* bits, int n);

// 1 where white - black exceeds blackThreshold, else 0; row-major.
std::vector<std::uint8_t> shadowMask(const cv::Mat& white, const cv::Mat& black,
                                     int blackThreshold);

// Decoded projector column and row of camera pixel (x, y); error is set when
// a bit is unreliable (|pattern - inverse| < whiteThreshold) or the column
// lies beyond the projector width (a column equal to the width passes).
Point2D decodeGrayPixel(const DecodingInput& input, int x, int y, bool& error);

// Fills maps.decodedCols and decodedRows (allocated when empty) for the pixels
// of maps.mask and clears the mask of those that cannot be decoded; in
// parallel over blocks of columns.
void decodeGrayCodes(const DecodingInput& input, DecodedMaps& maps);

// Shadows, then the codes: "Estimating Shadows...done!", "Decoding
// paterns...done!".
class GrayCodeDecoder final : public PatternDecoder {
 public:
  DecodedMaps decode(const DecodingInput& input, std::ostream* progress) const override;
};

}  // namespace slscan
