/*
 * Holds formatNumber to the text that a default std::ostream gives for the same double, with the
 * stream itself as the reference. Two helpers turn one value into two strings, which the tests
 * compare on hand-picked values, around powers of ten and on a long repeatable sequence. A few
 * literal strings pin the result without help from the stream.
 */
#include "output/number_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>

namespace slscan {

namespace {

std::string formatted(double value) {
  char text[kMaxNumberChars];
  // The return value marks where the text ends, so the buffer needs no terminating null.
  return std::string(text, formatNumber(text, value));
}

std::string streamed(double value) {
  // A new stream for each value has default flags and six significant digits, so no formatting
  // state carries over.
  std::ostringstream out;
  out << value;
  return out.str();
}

}  // namespace

TEST(FormatNumber, MatchesTheStreamDefaultOnAwkwardValues) {
  const double inf = std::numeric_limits<double>::infinity();
  const double values[] = {0.0,
                           -0.0,
                           255,
                           -2,
                           1,
                           999999,
                           -999999,
                           1e6,
                           -1e6,
                           999999.5,
                           999999.4,
                           999999.0000001,
                           1234567,
                           1e-4,
                           -1e-4,
                           9.99999e-5,
                           9.999995e-5,
                           0.0001234565,
                           9.9999951,
                           9.9999949,
                           99999.95,
                           0.5,
                           -300.25,
                           0.0123456789,
                           1.0 / 3,
                           2.0 / 3,
                           123456.5,
                           -123456.5,
                           1e300,
                           -1.7976931348623157e308,
                           1e-300,
                           4.9406564584124654e-324,
                           2.2250738585072014e-308,
                           1e100,
                           1e-100,
                           1e21,
                           1e-7,
                           2147483647.0,
                           -2147483648.0,
                           4294967296.0,
                           inf,
                           -inf,
                           std::numeric_limits<double>::quiet_NaN(),
                           -std::numeric_limits<double>::quiet_NaN()};
  // Comparing text instead of numbers tells -0 from 0 and lets NaN match NaN, which == on doubles
  // would not.
  for (const double v : values) EXPECT_EQ(formatted(v), streamed(v)) << streamed(v);
  EXPECT_EQ(formatted(-0.0), "-0");
  // Six digits cannot hold 999999.5: it rounds up to 1000000, whose exponent 6 switches to
  // scientific form, while 999999.4 stays 999999.
  EXPECT_EQ(formatted(999999.5), "1e+06");
  EXPECT_EQ(formatted(9.99999e-5), "9.99999e-05");
}

TEST(FormatNumber, MatchesTheStreamDefaultAtDecadesAndTies) {
  // Where the digits change decade, and where the sixth digit is a near tie.
  for (int k = -6; k <= 7; ++k) {
    const double decade = std::pow(10.0, k);
    // The neighbours one representable step away from the power of ten may round back onto it, and
    // 9.999995 lies next to the point where rounding carries into a new leading digit.
    for (const double v :
         {decade, std::nextafter(decade, 0.0), std::nextafter(decade, 1e300), 9.999995 * decade,
          9.9999949999 * decade, 9.9999950001 * decade, 1.000005 * decade, 1.0000049999 * decade,
          1.2345650000001 * decade, 1.234565 * decade, 5.5 * decade, 0.5 * decade}) {
      EXPECT_EQ(formatted(v), streamed(v)) << streamed(v);
      EXPECT_EQ(formatted(-v), streamed(-v)) << streamed(-v);
    }
  }
  // 100000.5 and 100001.5 are exact in binary, so they are true ties and go to the even digit:
  // 100000 and 100002. A decimal such as 12345.65 is not exact and only looks like a tie.
  for (const double v : {100000.5, 100001.5, 12345.65, 0.1234565, 0.0001234565, 99999.95}) {
    EXPECT_EQ(formatted(v), streamed(v)) << streamed(v);
  }
}

TEST(FormatNumber, MatchesTheStreamDefaultOnManyValues) {
  // Repeatable doubles of every magnitude the cloud can hold, and random bit patterns.
  std::uint64_t state = 88172645463325252u;
  // Captures state by reference so that each call advances the same sequence; the fixed start
  // makes a failure repeatable.
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  for (int i = 0; i < 200000; ++i) {
    // Gives -1000 to 1000 in steps of 0.001, which the next line scales by 10 to the power -12 to
    // 11.
    const double mantissa = static_cast<double>(next() % 2000001) / 1000 - 1000;
    const double v = mantissa * std::pow(10.0, static_cast<int>(next() % 24) - 12);
    // ASSERT stops at the first mismatch, where EXPECT could print hundreds of thousands.
    ASSERT_EQ(formatted(v), streamed(v)) << streamed(v);
    const std::uint64_t bits = next();
    double any;
    std::memcpy(&any, &bits, sizeof any);
    ASSERT_EQ(formatted(any), streamed(any));
    // The cast to a signed type must come before the subtraction, because an unsigned result below
    // zero would wrap. The range of -2000000 to 2000000 crosses the change of notation at one
    // million.
    const double whole = static_cast<double>(static_cast<std::int64_t>(next() % 4000001) - 2000000);
    ASSERT_EQ(formatted(whole), streamed(whole));
  }
}

}  // namespace slscan
