// The sub-pixel decoder of the precise method against the virtual rig's
// truth: truth/ground_truth.bin holds, for each camera pixel centre, where the
// projector's light comes from.
//
// Bounds, for small renders (camera 640 x 480, projector 512 x 384, so that a
// projector pixel covers about one camera pixel as at full size) with photo
// noise of 1 gray level:
// - a boundary's zero crossing moves by noise / slope: pattern - inverse
//   steps by about 2 x 150 gray levels across one camera pixel, averaged over
//   five lines, so about 0.005 camera pixels, 0.005 projector pixels;
// - each camera pixel sums 4 x 4 samples of a sharp projector grid: the steps
//   it sees are quantized to a sixteenth, a bias of up to 1/32 pixel at a
//   crossing, which the fit over about four crossings halves;
// - the fit is a straight line over +-3 pixels: on the sphere the coordinate
//   bends by up to a few hundredths of a pixel over that span;
// - at occlusion edges one pixel mixes two surfaces: the outlines of sphere and
//   box run over about 2000 of the 200000 lit pixels, 1 %, of which a part
//   may be a pixel or more off (counted as wrong codes).
// Expected: a median error of 0.02-0.04 projector pixels, a 95th percentile
// near 0.1, a few tenths of a percent wrong. Bounds: median 0.06, p95 0.15,
// wrong 0.5 %, and 97 % of the lit pixels decoded. With the projector defocused by 1.5 pixels the
// stripes are smooth and the crossings stay in place: the same bounds hold.

#include "decoding/subpixel_decoding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "config/settings.h"
#include "decoding/reconstructor.h"
#include "reconstruction/reconstruct_task.h"
#include "simulation/ground_truth.h"
#include "tests/support/test_settings.h"
#include "tests/support/test_support.h"

namespace slscan {

namespace {

struct Render {
  const char* name;
  const char* preset;
  const char* blur;
};

class DecoderAgainstTruth : public ::testing::TestWithParam<Render> {};

double percentile(std::vector<double> values, double share) {
  const std::size_t k = static_cast<std::size_t>(share * (values.size() - 1));
  std::nth_element(values.begin(), values.begin() + k, values.end());
  return values[k];
}

}  // namespace

TEST_P(DecoderAgainstTruth, FindsTheProjectorPositionOfEveryLitPixel) {
  TempFolder folder;
  const std::string scan = folder.file("scan");
  const ProgramRun made =
      runProgram(SLSCAN_RIG_BINARY, folder.path(), "",
                 {"make", scan, "--preset", GetParam().preset, "--camera", "640x480", "--projector",
                  "512x384", "--lens", "own", "--blur", GetParam().blur});
  ASSERT_EQ(made.status, 0) << made.errors;
  GroundTruth truth;
  ASSERT_EQ(readGroundTruth(scan + "/truth/ground_truth.bin", &truth), "");

  ScopedWorkingFolder inScan(scan);
  ASSERT_TRUE(loadConfigFile(testSettings));
  std::unique_ptr<Reconstructor> r = prepareReconstruction(testSettings);
  r->setPatternCounts();
  ASSERT_FALSE(r->loadCamImgs());
  const DecodedMaps maps = SubpixelDecoder().decode(r->decodingInput(), nullptr);

  const int w = truth.width, h = truth.height;
  std::vector<double> errors;
  std::size_t lit = 0, wrong = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * w + x;
      const cv::Vec2f expected = truth.projectorPixels[i];
      if (!std::isfinite(expected[0])) continue;
      ++lit;
      if (maps.mask[i] == 0) continue;
      const double error =
          std::hypot(maps.decodedCols[i] - expected[0], maps.decodedRows[i] - expected[1]);
      errors.push_back(error);
      if (error >= 1) ++wrong;
    }
  }
  ASSERT_GT(lit, 100000u);
  const double decodedShare = static_cast<double>(errors.size()) / lit;
  const double wrongShare = static_cast<double>(wrong) / errors.size();
  const double median = percentile(errors, 0.5);
  const double p95 = percentile(errors, 0.95);
  SCOPED_TRACE("decoded " + std::to_string(decodedShare) + ", median " + std::to_string(median) +
               " px, p95 " + std::to_string(p95) + " px, wrong " + std::to_string(wrongShare));
  EXPECT_GE(decodedShare, 0.97);
  EXPECT_LE(median, 0.06);
  EXPECT_LE(p95, 0.15);
  EXPECT_LE(wrongShare, 0.005);
}

INSTANTIATE_TEST_SUITE_P(Renders, DecoderAgainstTruth,
                         ::testing::Values(Render{"oblique", "oblique", "0"},
                                           Render{"horizontal", "horizontal", "0"},
                                           Render{"obliqueDefocused", "oblique", "1.5"}),
                         [](const ::testing::TestParamInfo<Render>& info) {
                           return std::string(info.param.name);
                         });

// Photos of known noise: white 200, black 20, a pattern and its inverse in
// stripes, each with Gaussian noise of sigma 2.5 gray levels.
TEST(EstimatePhotoNoise, FindsTheNoiseOfThePhotos) {
  for (const double sigma : {0.8, 2.5}) {
    cv::RNG rng(7);
    std::vector<cv::Mat> photos;
    for (int k = 0; k < 4; ++k) {
      cv::Mat clean(300, 400, CV_64F);
      for (int y = 0; y < clean.rows; ++y) {
        for (int x = 0; x < clean.cols; ++x) {
          const bool on = (x / 8) % 2 == 0;
          const double values[4] = {200, 20, on ? 200.0 : 20.0, on ? 20.0 : 200.0};
          clean.at<double>(y, x) = values[k] + rng.gaussian(sigma);
        }
      }
      cv::Mat photo;
      clean.convertTo(photo, CV_8U);  // rounds, as a camera does
      photos.push_back(photo);
    }
    // Rounding adds a variance of 1/12.
    EXPECT_NEAR(estimatePhotoNoise(photos, 40), std::sqrt(sigma * sigma + 1.0 / 12), 0.1 * sigma);
  }
}

TEST(PreciseShadowThreshold, FollowsTheNoiseButNeverExceedsBlackThreshold) {
  EXPECT_LT(preciseShadowThreshold(1.0, 40), preciseShadowThreshold(2.0, 40));
  EXPECT_LE(preciseShadowThreshold(100.0, 40), 40);
  EXPECT_LE(preciseShadowThreshold(100.0, 3), 3);
  EXPECT_GT(preciseShadowThreshold(0.5, 40), 0);
}

// The value: white - black of one pixel has sqrt(2) sigma of noise, its mean
// over 5 x 5 pixels a fifth of that; the threshold is four of those standard
// deviations, 4 sqrt(2) sigma / 5, at least 1 and at most blackThreshold.
TEST(PreciseShadowThreshold, IsFourStandardDeviationsOfTheWindowMean) {
  struct Case {
    double sigma;
    int blackThreshold;
    double expected;
  };
  const Case cases[] = {
      {2.5, 40, 2.8284271},  // 4 sqrt(2) 2.5 / 5 = 2 sqrt(2)
      {5.0, 40, 5.6568542},  // 4 sqrt(2)
      {0.5, 40, 1.0},        // 0.566 raised to the floor of 1
      {100.0, 40, 40.0},     // 113 capped at blackThreshold
      {5.0, 4, 4.0},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(preciseShadowThreshold(c.sigma, c.blackThreshold), c.expected, 1e-6)
        << "sigma " << c.sigma << ", blackThreshold " << c.blackThreshold;
  }
}

}  // namespace slscan
