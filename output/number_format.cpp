#include "output/number_format.h"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace slscan {

namespace {

constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
// The leading-digit thresholds 10^-4 ... 10^5, index exponent + 4.
constexpr double kDecades[] = {1e-4, 1e-3, 1e-2, 1e-1, 1e0, 1e1, 1e2, 1e3, 1e4, 1e5};

// The fixed notation of a in [1e-4, 1e6) with six significant digits, when
// it can be decided without doubt from one rounded product; nullptr when the
// value lies too near a rounding tie or a decade boundary (to_chars decides
// those). The text is that of the general notation, trailing zeros dropped.
char* formatFixedSix(char* out, double a) {
  int exponent = 5;  // decimal exponent of a's leading digit
  while (exponent > -4 &&
         a < (exponent >= 0 ? kPowersOfTen[exponent] : 1 / kPowersOfTen[-exponent])) {
    --exponent;
  }
  // a * 10^(5 - exponent) in [1e5, 1e6): the powers up to 1e9 are exact, so
  // the product carries a single rounding of at most 1.2e-10.
  const double scaled = a * kPowersOfTen[5 - exponent];
  if (scaled < 100000.00001 || scaled >= 999999.99999) return nullptr;
  const std::int64_t whole = static_cast<std::int64_t>(scaled);  // scaled > 0: the floor
  const double fraction = scaled - static_cast<double>(whole);   // exact
  if (std::fabs(fraction - 0.5) < 1e-5) return nullptr;
  const int digits = static_cast<int>(whole) + (fraction > 0.5 ? 1 : 0);
  if (digits >= 1000000) return nullptr;
  char d[6];
  for (int i = 5, v = digits; i >= 0; --i, v /= 10) d[i] = static_cast<char>('0' + v % 10);
  int last = 5;  // last digit kept: trailing zeros go
  while (last > 0 && d[last] == '0') --last;
  if (exponent >= 0) {
    for (int i = 0; i <= exponent; ++i) *out++ = d[i];
    if (last > exponent) {
      *out++ = '.';
      for (int i = exponent + 1; i <= last; ++i) *out++ = d[i];
    }
  } else {
    *out++ = '0';
    *out++ = '.';
    for (int i = -1; i > exponent; --i) *out++ = '0';
    for (int i = 0; i <= last; ++i) *out++ = d[i];
  }
  return out;
}

}  // namespace

char* formatNumber(char* out, double value) {
  // Whole numbers below a million (every colour value) print as their digits,
  // exactly as the general notation does; -0 keeps its sign.
  if (value > -1000000 && value < 1000000 && value == static_cast<int>(value) &&
      !(value == 0 && std::signbit(value))) {
    return std::to_chars(out, out + kMaxNumberChars, static_cast<int>(value)).ptr;
  }
  const double a = std::fabs(value);
  if (a >= 1e-4 && a < 1e6) {
    char* start = out;
    if (value < 0) *out++ = '-';
    if (char* end = formatFixedSix(out, a)) return end;
    out = start;
  }
  return std::to_chars(out, out + kMaxNumberChars, value, std::chars_format::general, 6).ptr;
}

}  // namespace slscan
