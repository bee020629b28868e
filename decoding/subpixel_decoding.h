#pragma once

// Decoding of the precise method: bits by the sign of pattern - inverse,
// sub-pixel projector coordinates from the zero crossings of
// (pattern - inverse) / (white - black), wrong codes caught by consistency.
//
// Photo slots: patterns/pattern_layout.h. Pixels (x, y) = (column, row), pixel
// centres at whole numbers; projector coordinates likewise, so the boundary
// between codes c and c + 1 lies at c + 0.5. Maps are row-major
// (decoding/decoded_maps.h).

#include <cstdint>
#include <opencv2/core.hpp>
#include <vector>

#include "decoding/pattern_decoder.h"

namespace slscan {

// Noise of one photo, gray levels: the spread of pattern + inverse - white -
// black (zero but for noise, four photos) over well-lit pixels of the most
// significant column bit; robust (median absolute deviation), at least 0.5.
// camImgs in the slots of the pattern layout; 1 when no pixel is well lit.
double estimatePhotoNoise(const std::vector<cv::Mat>& camImgs, int blackThreshold);

// The shadow threshold of the precise method, gray levels of white - black
// averaged over 5 x 5 pixels: four standard deviations of that mean above
// noise, never above blackThreshold, so that dark texture is still decoded.
double preciseShadowThreshold(double noiseSigma, int blackThreshold);

// The coordinate along one line of pixels (a camera row for the projector
// columns, a camera column for the projector rows) at each of its pixels, NaN
// where it cannot be decoded. Pixels by flat index base + i * stride,
// i = 0 ... length - 1, of row-major images. Every value is the mean over the
// pixels of lines index - halfWindow ... index + halfWindow (those that exist,
// flat offset along between neighbouring lines): along the stripes, which
// keeps their crossings in place and takes noise out.
struct CodeLine {
  const std::uint8_t* lit = nullptr;  // 1 where lit
  const std::uint8_t* white = nullptr;
  const std::uint8_t* black = nullptr;
  std::vector<const std::uint8_t*> patterns;  // by bit, least significant first
  std::vector<const std::uint8_t*> inverses;
  int limit = 0;  // codes from here on lie beyond the projector
  std::size_t base = 0;
  std::size_t stride = 1;
  int length = 0;
  std::ptrdiff_t along = 0;
  int index = 0;
  int numOfLines = 1;
  int halfWindow = 2;
  int darkHalfWindow = 6;  // for pixels of weak light
  double noise = 1;        // of one photo, gray levels
  double minJump = 6;      // gray levels; a smaller step of pattern - inverse is noise
};
void decodeCodeLine(const CodeLine& line, float* coordinates);

// The precise method's decoding: the shadows by preciseShadowThreshold, then
// decodeCodeLine along every camera row (columns) and column (rows), in
// parallel. "Estimating Shadows...done! (photo noise ...)", "Decoding
// paterns...done!".
class SubpixelDecoder final : public PatternDecoder {
 public:
  DecodedMaps decode(const DecodingInput& input, std::ostream* progress) const override;
};

}  // namespace slscan
