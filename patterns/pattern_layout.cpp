/*
 * Derives the bit counts per axis: 1600 x 1200 gives {11, 11}.
 */
#include "patterns/pattern_layout.h"

#include "patterns/gray_codes.h"

namespace slscan {

PatternLayout PatternLayout::of(int width, int height) {
  return {grayBitCount(width), grayBitCount(height)};
}

}  // namespace slscan
