#include "simulation/photo_renderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/imgproc.hpp>

#include "patterns/gray_codes.h"
#include "simulation/ground_truth.h"
#include "simulation/simulated_camera.h"

namespace slscan {

namespace {

// Small sizes keep the suite fast: a 200 x 150 camera, a 128 x 64 projector.
VirtualRig smallRig(const std::string& preset) {
  VirtualRig rig = makeRig(preset, {200, 150}, {128, 64});
  rig.noiseSigma = 0;
  return rig;
}

std::vector<cv::Mat> grayPhotos(const VirtualRig& rig, const GrayCodes& patterns) {
  std::vector<cv::Mat> images;
  std::vector<std::uint64_t> seeds;
  for (int k = 0; k < patterns.getNumOfImgs(); ++k) {
    images.push_back(patterns.getImg(k));
    seeds.push_back(static_cast<std::uint64_t>(k));
  }
  std::vector<cv::Mat> photos = renderPhotos(rig, images, seeds);
  for (cv::Mat& photo : photos) cv::cvtColor(photo, photo, cv::COLOR_BGR2GRAY);
  return photos;
}

// Reads the Gray code of `bits` pattern/inverse photo pairs starting at photo
// `first`; false when a bit is unreliable (difference below 5 gray levels).
bool readCode(const std::vector<cv::Mat>& photos, int first, int bits, int x, int y, int* value) {
  int binary = 0, previous = 0;
  for (int k = 0; k < bits; ++k) {
    const int p = photos[first + 2 * k].at<uchar>(y, x);
    const int q = photos[first + 2 * k + 1].at<uchar>(y, x);
    if (std::abs(p - q) < 5) return false;
    previous ^= p > q ? 1 : 0;  // Gray to binary, most significant bit first
    binary = (binary << 1) | previous;
  }
  *value = binary;
  return true;
}

// The projector pixels that the 4 x 4 samples of camera pixel (x, y) see.
struct Footprint {
  int minColumn = 1 << 30, maxColumn = -1, minRow = 1 << 30, maxRow = -1;
  bool allLit = true;
  bool onEdge() const { return !allLit || minColumn != maxColumn || minRow != maxRow; }
};

Footprint footprint(const VirtualRig& rig, int x, int y) {
  Footprint f;
  for (int j = 0; j < 4; ++j) {
    for (int i = 0; i < 4; ++i) {
      const RayTrace ray = rig.trace({x - 0.375 + 0.25 * i, y - 0.375 + 0.25 * j});
      if (!ray.lit) {
        f.allLit = false;
        continue;
      }
      const int column = static_cast<int>(std::floor(ray.projectorPixel.x + 0.5));
      const int row = static_cast<int>(std::floor(ray.projectorPixel.y + 0.5));
      f.minColumn = std::min(f.minColumn, column), f.maxColumn = std::max(f.maxColumn, column);
      f.minRow = std::min(f.minRow, row), f.maxRow = std::max(f.maxRow, row);
    }
  }
  return f;
}

// Decoding the rendered photos gives back the projector pixel that the rig
// projects onto each camera pixel's centre. Where a stripe edge crosses the
// camera pixel, the 16 samples may favour the neighbour across it; the decode
// must then still be a projector pixel that the camera pixel sees.
TEST(RenderPhotos, GrayCodesDecodeToTheProjectedPixel) {
  for (const std::string preset : {"oblique", "horizontal"}) {
    SCOPED_TRACE(preset);
    const VirtualRig rig = smallRig(preset);
    GrayCodes patterns(rig.projector.width, rig.projector.height);
    patterns.generateGrays();
    const std::vector<cv::Mat> photos = grayPhotos(rig, patterns);
    const GroundTruth truth = computeGroundTruth(rig);
    const int colBits = patterns.getNumOfColBits(), rowBits = patterns.getNumOfRowBits();
    int decoded = 0, atCentre = 0, seen = 0, inside = 0, insideAtCentre = 0;
    for (int y = 0; y < rig.camera.height; ++y) {
      for (int x = 0; x < rig.camera.width; ++x) {
        const std::size_t i = static_cast<std::size_t>(y) * rig.camera.width + x;
        if (photos[0].at<uchar>(y, x) - photos[1].at<uchar>(y, x) <= 40) continue;
        int column = 0, row = 0;
        if (!readCode(photos, 2, colBits, x, y, &column) ||
            !readCode(photos, 2 + 2 * colBits, rowBits, x, y, &row)) {
          continue;
        }
        ++decoded;
        const Footprint f = footprint(rig, x, y);
        seen +=
            column >= f.minColumn && column <= f.maxColumn && row >= f.minRow && row <= f.maxRow;
        if (!truth.lit[i]) continue;
        const cv::Vec2f centre = truth.projectorPixels[i];
        const bool match = column == static_cast<int>(std::floor(centre[0] + 0.5)) &&
                           row == static_cast<int>(std::floor(centre[1] + 0.5));
        atCentre += match;
        if (!f.onEdge()) ++inside, insideAtCentre += match;
      }
    }
    EXPECT_GT(decoded, 0.5 * truth.numOfLitPixels());
    EXPECT_GT(inside, 0.2 * decoded);
    EXPECT_EQ(insideAtCentre, inside) << "off an edge every decode is the centre's pixel";
    EXPECT_GE(seen, 0.999 * decoded) << seen << " of " << decoded;
    // Camera pixels here are 0.74 projector pixels wide, so many hold an edge.
    EXPECT_GE(atCentre, 0.95 * decoded) << atCentre << " of " << decoded;
  }
}

// Shadows: without the projector's light, white and black photos agree; lit
// pixels lit at less than 60 degrees are far brighter in every channel under white
// than under black, so that they pass the decoder's black threshold.
TEST(RenderPhotos, WhiteMinusBlackFollowsTheLitTruth) {
  const VirtualRig rig = smallRig("oblique");
  const cv::Mat white(rig.projector.height, rig.projector.width, CV_8U, cv::Scalar(255));
  const cv::Mat black(rig.projector.height, rig.projector.width, CV_8U, cv::Scalar(0));
  const std::vector<cv::Mat> photos = renderPhotos(rig, {white, black}, {0, 1});
  int lit = 0, litBright = 0, dark = 0, darkEqual = 0;
  for (int y = 0; y < rig.camera.height; ++y) {
    for (int x = 0; x < rig.camera.width; ++x) {
      const cv::Vec3b w = photos[0].at<cv::Vec3b>(y, x), b = photos[1].at<cv::Vec3b>(y, x);
      const Footprint f = footprint(rig, x, y);
      const RayTrace centre = rig.trace(cv::Point2d(x, y));
      if (f.allLit && centre.incidence > 0.5) {
        ++lit;
        bool bright = true;
        for (int c = 0; c < 3; ++c) bright = bright && w[c] - b[c] > 40;
        litBright += bright;
      } else if (!centre.lit) {
        ++dark;
        darkEqual += w == b;
      }
    }
  }
  ASSERT_GT(lit, 1000);
  ASSERT_GT(dark, 1000);
  EXPECT_EQ(litBright, lit);
  EXPECT_GT(darkEqual, 0.95 * dark);
}

TEST(RenderPhotos, GrayAndColourProjectorImagesAgree) {
  const VirtualRig rig = smallRig("horizontal");
  GrayCodes patterns(rig.projector.width, rig.projector.height);
  patterns.generateGrays();
  const cv::Mat gray = patterns.getImg(4);
  cv::Mat colour;
  cv::cvtColor(gray, colour, cv::COLOR_GRAY2BGR);
  const cv::Mat a = renderPhoto(rig, gray, 7), b = renderPhoto(rig, colour, 7);
  EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0);
  // Red light only: blue and green show the ambient light alone.
  cv::Mat red(rig.projector.height, rig.projector.width, CV_8UC3, cv::Scalar(0, 0, 255));
  cv::Mat black(rig.projector.height, rig.projector.width, CV_8UC3, cv::Scalar(0, 0, 0));
  const cv::Mat underRed = renderPhoto(rig, red, 1), underBlack = renderPhoto(rig, black, 1);
  std::vector<cv::Mat> r, k;
  cv::split(underRed, r);
  cv::split(underBlack, k);
  EXPECT_EQ(cv::norm(r[0], k[0], cv::NORM_INF), 0);
  EXPECT_EQ(cv::norm(r[1], k[1], cv::NORM_INF), 0);
  EXPECT_GT(cv::mean(r[2])[0], cv::mean(k[2])[0] + 40);
}

TEST(RenderPhotos, DefocusSoftensStripeEdges) {
  VirtualRig rig = smallRig("oblique");
  GrayCodes patterns(rig.projector.width, rig.projector.height);
  patterns.generateGrays();
  const cv::Mat fine = patterns.getImg(2 * patterns.getNumOfColBits());  // period 4 columns
  const cv::Mat sharp = renderPhoto(rig, fine, 0);
  rig.blurSigma = 1.5;
  const cv::Mat blurred = renderPhoto(rig, fine, 0);
  cv::Mat sharpGray, blurredGray;
  cv::cvtColor(sharp, sharpGray, cv::COLOR_BGR2GRAY);
  cv::cvtColor(blurred, blurredGray, cv::COLOR_BGR2GRAY);
  cv::Scalar sharpMean, sharpDev, blurredMean, blurredDev;
  cv::meanStdDev(sharpGray, sharpMean, sharpDev);
  cv::meanStdDev(blurredGray, blurredMean, blurredDev);
  EXPECT_LT(blurredDev[0], 0.8 * sharpDev[0]);
  EXPECT_NEAR(blurredMean[0], sharpMean[0], 0.05 * sharpMean[0]);
}

// Noise is Gaussian of the rig's sigma, fresh for every frame of a simulated
// camera, and the same frames come again for the same seed.
TEST(SimulatedCamera, FramesHaveFreshRepeatableNoise) {
  VirtualRig rig = smallRig("oblique");
  rig.noiseSigma = 2;
  const cv::Mat white(rig.projector.height, rig.projector.width, CV_8U, cv::Scalar(255));
  SimulatedCamera first(rig), second(rig);
  const cv::Mat a0 = first.photograph(white), a1 = first.photograph(white);
  const cv::Mat b0 = second.photograph(white);
  EXPECT_EQ(first.frameNumber, 2u);
  EXPECT_EQ(cv::norm(a0, b0, cv::NORM_INF), 0);
  EXPECT_GT(cv::norm(a0, a1, cv::NORM_INF), 0);
  // Frame k is the rendered photo with the noise of frame k, also after the
  // projector changed its image and back.
  const cv::Mat black(rig.projector.height, rig.projector.width, CV_8U, cv::Scalar(0));
  const cv::Mat dark = first.photograph(black);
  const cv::Mat a3 = first.photograph(white);
  EXPECT_EQ(cv::norm(a1, renderPhoto(rig, white, photoNoiseSeed(rig.seed, 1)), cv::NORM_INF), 0);
  EXPECT_EQ(cv::norm(dark, renderPhoto(rig, black, photoNoiseSeed(rig.seed, 2)), cv::NORM_INF), 0);
  EXPECT_EQ(cv::norm(a3, renderPhoto(rig, white, photoNoiseSeed(rig.seed, 3)), cv::NORM_INF), 0);
  EXPECT_EQ(a0.size(), cv::Size(200, 150));
  EXPECT_EQ(a0.type(), CV_8UC3);

  rig.noiseSigma = 0;
  const cv::Mat clean = renderPhoto(rig, white, 0);
  cv::Mat difference;
  cv::subtract(a0, clean, difference, cv::noArray(), CV_32F);
  cv::Scalar mean, deviation;
  cv::meanStdDev(difference.reshape(1), mean, deviation);
  EXPECT_NEAR(mean[0], 0, 0.1);
  EXPECT_NEAR(deviation[0], 2, 0.2);

  rig.seed = 2;
  SimulatedCamera other(rig);
  other.rig.noiseSigma = 2;
  EXPECT_GT(cv::norm(other.photograph(white), a0, cv::NORM_INF), 0);
}

// What the projector window shows of other images: scaled to its size, black
// for nothing, colour without alpha.
TEST(SimulatedCamera, PhotographsImagesAsTheWindowShowsThem) {
  const VirtualRig rig = smallRig("oblique");
  SimulatedCamera camera(rig);
  const cv::Mat black(rig.projector.height, rig.projector.width, CV_8U, cv::Scalar(0));
  EXPECT_EQ(cv::norm(camera.photograph(cv::Mat()), renderPhoto(rig, black, 0), cv::NORM_INF), 0);
  const cv::Mat white(rig.projector.height, rig.projector.width, CV_8UC3, cv::Scalar::all(255));
  const cv::Mat smallWhite(5, 7, CV_8UC4, cv::Scalar::all(255));
  EXPECT_EQ(cv::norm(camera.photograph(smallWhite), renderPhoto(rig, white, 1), cv::NORM_INF), 0);
}

}  // namespace

}  // namespace slscan
