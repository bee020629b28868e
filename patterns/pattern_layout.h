#pragma once

// Which photo of a scan (and which pattern image) holds which stripe axis, bit
// and inverse. Slot 0 is white, 1 black; then for each Gray bit of the column
// number, most significant first, the pattern and its inverse; then the row
// bits the same way. Bit 0 is the least significant. The photo of slot s is
// the file s + 1.

namespace slscan {

enum class StripeAxis {
  columns,  // vertical stripes: the bits of the projector column
  rows,     // horizontal stripes: the bits of the projector row
};

struct PatternLayout {
  static constexpr int kWhiteSlot = 0;
  static constexpr int kBlackSlot = 1;
  // The pattern of the most significant column bit; its inverse follows.
  static constexpr int kFirstPatternSlot = 2;

  int numOfColBits = 0;
  int numOfRowBits = 0;

  // The layout of a projector of width x height pixels.
  static PatternLayout of(int width, int height);

  int numberOfImgs() const { return 2 * (numOfColBits + numOfRowBits) + 2; }
  int bitCount(StripeAxis axis) const {
    return axis == StripeAxis::columns ? numOfColBits : numOfRowBits;
  }
  // The slot of bit (0 ... bitCount - 1) of axis; its inverse is the next one.
  int patternSlot(StripeAxis axis, int bit) const {
    const int last = axis == StripeAxis::columns ? numOfColBits : numOfColBits + numOfRowBits;
    return kFirstPatternSlot + 2 * (last - 1 - bit);
  }
  int inverseSlot(StripeAxis axis, int bit) const { return patternSlot(axis, bit) + 1; }
};

}  // namespace slscan
