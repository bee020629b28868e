#pragma once

// A method that turns the photos of one scan into DecodedMaps. The default
// (GrayCodeDecoder, pattern_decoding.h) reads whole projector pixels, the
// precise one (SubpixelDecoder, subpixel_decoding.h) sub-pixel coordinates; a
// further method (phase shifting, say) is one more implementation beside
// them, and task 2 picks one (reconstruction/reconstruct_task.cpp).

#include <iosfwd>
#include <opencv2/core.hpp>
#include <vector>

#include "decoding/decoded_maps.h"
#include "patterns/pattern_layout.h"

namespace slscan {

struct DecodingInput {
  std::vector<cv::Mat> photos;  // 8-bit gray, continuous, W x H, in layout's slots
  PatternLayout layout;
  int projWidth = 0;       // projector pixels
  int projHeight = 0;      // projector pixels
  int blackThreshold = 0;  // gray levels of white - black for a lit pixel
  int whiteThreshold = 0;  // gray levels of |pattern - inverse| for a reliable bit
};

class PatternDecoder {
 public:
  virtual ~PatternDecoder() = default;
  // The maps of the scan; its steps' texts go to progress when given. The
  // result does not depend on the thread count.
  virtual DecodedMaps decode(const DecodingInput& input, std::ostream* progress) const = 0;
};

}  // namespace slscan
