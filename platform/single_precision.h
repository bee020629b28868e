#pragma once

// A double as a file of single-precision floats holds it, widened again.
//
// Through a volatile float: GCC 12.2's SLP vectoriser at -O2 folds a
// double -> float -> double round trip of two or three neighbouring values
// back to the doubles it started from (`v[0] = (float)v[0]; v[1] = (float)v[1];`
// compiles to nothing), which the language does not allow. The volatile
// store and load cannot be folded.

namespace slscan {

inline double roundedToFloat(double value) {
  const volatile float narrowed = static_cast<float>(value);
  return narrowed;
}

}  // namespace slscan
