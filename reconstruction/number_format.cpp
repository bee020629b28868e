#include "reconstruction/number_format.h"

#include <charconv>
#include <cmath>

char* formatNumber(char* out, double value) {
  // Whole numbers below a million (every colour value) print as their digits,
  // exactly as the general notation does; -0 keeps its sign.
  if (value > -1000000 && value < 1000000 && value == static_cast<int>(value) &&
      !(value == 0 && std::signbit(value))) {
    return std::to_chars(out, out + kMaxNumberChars, static_cast<int>(value)).ptr;
  }
  return std::to_chars(out, out + kMaxNumberChars, value, std::chars_format::general, 6).ptr;
}
