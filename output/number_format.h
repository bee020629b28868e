#pragma once

// Numbers of the point cloud file, written as the C++ output stream writes a
// double by default: general notation, six significant digits, trailing zeros
// dropped (300.25, -2, 0.0123457, 1.23457e+06).

namespace slscan {

inline constexpr int kMaxNumberChars = 24;  // "-1.23457e+308" and "-nan" fit

// Writes value at out, which has room for kMaxNumberChars characters, and
// returns the end of the text. Whole numbers and values whose six digits are
// beyond doubt take a short path; everything else goes to std::to_chars.
char* formatNumber(char* out, double value);

}  // namespace slscan
