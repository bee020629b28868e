// The rules of the precise decoder one by one, on single synthetic lines of
// camera pixels (decodeCodeLine with one line, so no averaging across lines).
//
// The line sees the projector coordinate u(t) = u0 + scale * t at camera
// position t (pixel centres at whole numbers). Projector pixel c covers
// [c - 0.5, c + 0.5), so the boundary between codes c and c + 1 lies at
// c + 0.5. Each bit's pattern - inverse is (white - black) * g with g = +-1 by
// the bit of the Gray code, blurred into a straight ramp reaching kRamp camera
// pixels to either side of each of the bit's edges. Between the two pixels
// around an edge g is thus linear in t, and the decoder's linear
// interpolation of the zero crossing finds the edge exactly but for the
// photos' rounding to whole gray levels.
//
// Bound for a decoded coordinate: pattern and inverse each round by up to 0.5,
// so g is off by up to 1 / (white - black) at each of the two pixels; over the
// ramp g changes by 1 / kRamp = 1 per pixel, so a crossing moves by up to
// 2 / (white - black) camera pixels: 0.025 at the lowest contrast used (80),
// times scale 0.5 = 0.0125 projector pixels; the fit through several
// crossings does not add to it. Bound: 0.02 projector pixels.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "decoding/subpixel_decoding.h"
#include "tests/support/test_support.h"

namespace slscan {

namespace {

constexpr int kBits = 8;
constexpr int kLength = 64;
constexpr double kRamp = 1.0;     // camera pixels to either side of an edge
constexpr double kBound = 0.02;   // projector pixels, derived above
constexpr int kMargin = 6;        // pixels at either end, without crossings on one side
constexpr int kWrongPixel = 40;   // where a row's code is made wrong
constexpr int kReflectance = 32;  // first pixel of the darker surface

bool grayBitOf(int code, int bit) { return (((code ^ (code >> 1)) >> bit) & 1) != 0; }

// g of bit at projector coordinate u, the line's scale in projector pixels per
// camera pixel: the sign by the bit of u's code, ramped near the bit's edges.
double stripe(double u, double scale, int bit) {
  const int code = static_cast<int>(std::floor(u + 0.5));
  const double sign = grayBitOf(code, bit) ? 1 : -1;
  double nearest = 1e9;  // camera pixels to the nearest edge of the bit
  const int reach = 4 << bit;
  for (int c = code - reach; c <= code + reach; ++c) {
    if (grayBitOf(c, bit) == grayBitOf(c + 1, bit)) continue;
    nearest = std::min(nearest, std::fabs(c + 0.5 - u) / scale);
  }
  return sign * std::min(1.0, nearest / kRamp);
}

struct Row {
  const char* name;
  double u0;
  double scale;            // projector pixels per camera pixel
  int flatBits = 0;        // the finest bits that show no stripes (pattern = inverse)
  bool wrongCode = false;  // a coarse bit of kWrongPixel flipped
  // The crossing at the boundary between pixels kReflectance - 1 and
  // kReflectance shifted by biasPx camera pixels, as a reflectance edge there
  // shifts it towards the brighter side; with darker the surface from
  // kReflectance on has a third of the contrast.
  double biasPx = 0;
  bool darker = false;
  double noise = 1;  // the decoder's photo noise, gray levels
  enum Expect { exact, wrongPixelLeftOut, pulledByTheBias, nothing } expect = exact;
};

// The photos of one line and the decoder's view of them.
struct StripeLine {
  std::vector<std::uint8_t> lit, white, black;
  std::vector<std::vector<std::uint8_t>> patterns, inverses;  // by bit
  CodeLine line;

  explicit StripeLine(const Row& row)
      : lit(kLength, 1), white(kLength), black(kLength, 20), patterns(kBits), inverses(kBits) {
    for (int b = 0; b < kBits; ++b) {
      patterns[b].resize(kLength);
      inverses[b].resize(kLength);
    }
    for (int i = 0; i < kLength; ++i) {
      const double contrast = row.darker && i >= kReflectance ? 80 : 200;
      white[i] = static_cast<std::uint8_t>(black[i] + contrast);
      // Pixels next to the shifted crossing see the stripes shifted.
      const bool shifted = i >= kReflectance - 2 && i <= kReflectance;
      const double t = i - (shifted ? row.biasPx : 0);
      for (int b = 0; b < kBits; ++b) {
        double g = b < row.flatBits ? 0 : stripe(row.u0 + row.scale * t, row.scale, b);
        if (row.wrongCode && i == kWrongPixel && b == kBits - 2) g = g > 0 ? -1 : 1;
        const double mid = black[i] + contrast / 2;
        patterns[b][i] = static_cast<std::uint8_t>(std::lround(mid + contrast / 2 * g));
        inverses[b][i] = static_cast<std::uint8_t>(std::lround(mid - contrast / 2 * g));
      }
    }
    line.lit = lit.data();
    line.white = white.data();
    line.black = black.data();
    for (int b = 0; b < kBits; ++b) {
      line.patterns.push_back(patterns[b].data());
      line.inverses.push_back(inverses[b].data());
    }
    line.limit = 1 << kBits;
    line.length = kLength;
    line.numOfLines = 1;
    line.noise = row.noise;
  }
};

const Row kRows[] = {
    {"sub-pixel edges, a boundary every two pixels", 84.75, 0.5},
    {"sub-pixel edges at another phase", 100.3, 0.5},
    {"sub-pixel edges, 2.5 pixels per code", 37.77, 0.4},
    // Without the finest bit the codes pair up; the boundaries of the coarser
    // bits, every second one, still place every pixel.
    {"finest bit flat: the coarser bits' boundaries", 84.75, 0.5, 1},
    {"finest two bits flat", 84.75, 0.5, 2},
    // The pixel's code says 22 where its neighbourhood says about 105: the
    // cell check leaves it out, its neighbours stay exact.
    {"a wrong code: the cell check", 84.75, 0.5, 0, true, 0, false, 1, Row::wrongPixelLeftOut},
    // Shifted by 0.6 camera pixels, 0.3 projector pixels, the crossing is
    // within the residual a fit keeps (0.35): only the reflectance rule keeps
    // it out. The second row shows it otherwise pulls the fit.
    {"a shifted crossing at a reflectance edge is skipped", 84.75, 0.5, 0, false, 0.6, true},
    {"the same shifted crossing without the edge", 84.75, 0.5, 0, false, 0.6, false, 1,
     Row::pulledByTheBias},
    // The crossings' uncertainty grows with the noise: at 500 gray levels the
    // fitted coordinate's standard deviation is beyond the cut.
    {"noise beyond the uncertainty cut", 84.75, 0.5, 0, false, 0, false, 500, Row::nothing},
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class CodeLineRules : public ::testing::TestWithParam<Row> {};

}  // namespace

TEST_P(CodeLineRules, DecodeAsTheRuleSays) {
  const Row& row = GetParam();
  const StripeLine stripes(row);
  std::vector<float> coordinates(kLength, -1);
  decodeCodeLine(stripes.line, coordinates.data());

  int decoded = 0;
  double worst = 0;
  for (int i = kMargin; i < kLength - kMargin; ++i) {
    SCOPED_TRACE("pixel " + std::to_string(i));
    const double truth = row.u0 + row.scale * i;
    const float value = coordinates[i];
    if (row.expect == Row::nothing) {
      EXPECT_TRUE(std::isnan(value));
      continue;
    }
    if (row.expect == Row::wrongPixelLeftOut && i == kWrongPixel) {
      EXPECT_TRUE(std::isnan(value));
      continue;
    }
    if (row.expect == Row::pulledByTheBias) {
      if (std::isfinite(value)) worst = std::max(worst, std::fabs(value - truth));
      continue;
    }
    ASSERT_TRUE(std::isfinite(value));
    EXPECT_NEAR(value, truth, kBound);
    ++decoded;
  }
  if (row.expect == Row::pulledByTheBias) {
    EXPECT_GT(worst, 2 * kBound);
  }
  if (row.expect == Row::exact) {
    EXPECT_EQ(decoded, kLength - 2 * kMargin);
  }
}

INSTANTIATE_TEST_SUITE_P(Rules, CodeLineRules, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                           return testNameOf(info.param.name);
                         });

}  // namespace slscan
