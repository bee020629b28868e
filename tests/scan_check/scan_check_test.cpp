// The scan check against the faults it names, on the virtual rig's photos and
// on the real kamino410 scans (../shared/realdata beside the project; skipped
// without them).
//
// The rig: 320 x 240 camera, 256 x 192 projector, so 34 photos: 1 white, 2
// black, 3-18 the column pairs, 19-34 the row pairs. The faults are the rig's
// own (simulation/capture_faults.h), put into one noise-free render with fresh
// camera noise per photo (sigma 1 gray level), as a camera takes each frame:
// a stale photo is another frame of the previous pattern, not a copy.
//
// The drift's size: --drift GRAY adds GRAY (k - 1) / (N - 1) to photo k. Pair
// (2j + 3, 2j + 4) then lies GRAY (2j + 2) / (N - 1) above photos 1 and 2 on
// average, so the pairs span GRAY (N - 4) / (N - 1) = 0.91 GRAY from the first
// to the last; rounding to whole gray levels moves it by a few tenths: within
// 0.5 of that. A negative drift also meets the clipping at 0 of the dark
// photos (ambient light alone, 7 to 15 gray levels), which hides up to a
// tenth of it: its lower bound lies 1.5 below.

#include "scan_check/scan_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <opencv2/imgproc.hpp>

#include "patterns/gray_codes.h"
#include "scan_check/scan_photos.h"
#include "simulation/capture_faults.h"
#include "simulation/photo_renderer.h"
#include "simulation/virtual_rig.h"
#include "tests/support/test_support.h"

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

namespace slscan {
namespace {

namespace fs = std::filesystem;

const cv::Size kCamera(320, 240);
const cv::Size kProjector(256, 192);
constexpr int kPhotos = 34;

std::vector<cv::Mat> patternImages() {
  GrayCodes codes(kProjector.width, kProjector.height);
  codes.generateGrays();
  std::vector<cv::Mat> images;
  for (int k = 0; k < codes.getNumOfImgs(); ++k) images.push_back(codes.getImg(k));
  return images;
}

std::vector<cv::Mat> toGray(const std::vector<cv::Mat>& photos) {
  std::vector<cv::Mat> gray(photos.size());
  for (std::size_t k = 0; k < photos.size(); ++k) {
    cv::cvtColor(photos[k], gray[k], cv::COLOR_BGR2GRAY);
  }
  return gray;
}

// The rig's photos of every pattern, with its own noise.
std::vector<cv::Mat> renderScan(const VirtualRig& rig) {
  std::vector<std::uint64_t> seeds;
  for (int k = 0; k < kPhotos; ++k) seeds.push_back(photoNoiseSeed(rig.seed, k));
  return toGray(renderPhotos(rig, patternImages(), seeds));
}

class ScanCheckOnTheRig : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    VirtualRig rig = makeRig("oblique", kCamera, kProjector);
    rig.noiseSigma = 0;
    noiseFree_ = new std::vector<cv::Mat>(renderScan(rig));
  }
  static void TearDownTestSuite() { delete noiseFree_; }

  // The photos a camera with these faults takes.
  static std::vector<cv::Mat> capture(const CaptureFaults& faults) {
    std::vector<cv::Mat> photos(kPhotos);
    for (int k = 1; k <= kPhotos; ++k) {
      cv::Mat value;
      (*noiseFree_)[shownPattern(faults, k)].convertTo(value, CV_32F);
      cv::Mat noise(value.size(), CV_32F);
      cv::RNG(1000 + k).fill(noise, cv::RNG::NORMAL, 0, 1);
      const PhotoExposure exposure = photoExposure(faults, k, kPhotos);
      cv::Mat exposed = (value + noise) * exposure.gain + exposure.offset;
      exposed.convertTo(photos[k - 1], CV_8U);
    }
    return photos;
  }

  static std::vector<cv::Mat>* noiseFree_;
};
std::vector<cv::Mat>* ScanCheckOnTheRig::noiseFree_ = nullptr;

TEST_F(ScanCheckOnTheRig, EachFaultOfTheRigIsFoundAndNamesItsPhotos) {
  struct Case {
    std::string name;
    CaptureFaults faults;
    ScanFault fault;
    std::vector<int> photos;
  };
  std::vector<Case> cases;
  // White, black, the first pair, the column pairs' middle and end, the
  // row pairs' start and the last pair.
  for (const int k : {2, 3, 4, 12, 18, 19, 20, 33, 34}) {
    CaptureFaults stale;
    stale.stalePhoto = k;
    cases.push_back({"stale photo " + std::to_string(k), stale, ScanFault::staleFrame, {k, k - 1}});
  }
  for (const double gray : {8.0, 20.0, -12.0}) {
    CaptureFaults drifting;
    drifting.driftGray = gray;
    cases.push_back(
        {"drift " + std::to_string(gray), drifting, ScanFault::exposureDrift, {3, 4, 33, 34}});
  }
  CaptureFaults saturated;
  saturated.saturate = true;
  cases.push_back({"saturated", saturated, ScanFault::saturation, {1}});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScanCheck check = checkScan(capture(c.faults), kProjector);
    ASSERT_EQ(check.findings.size(), 1u);
    const ScanFinding& finding = check.findings[0];
    EXPECT_EQ(finding.fault, c.fault);
    EXPECT_THAT(finding.photos, ElementsAreArray(c.photos));
    if (c.fault == ScanFault::staleFrame) {
      EXPECT_THAT(finding.text, HasSubstr("photo " + std::to_string(c.photos[0]) +
                                          " looks like photo " + std::to_string(c.photos[1])));
    }
    if (c.fault == ScanFault::exposureDrift) {
      const double expected = std::abs(c.faults.driftGray) * (kPhotos - 4) / (kPhotos - 1);
      EXPECT_LT(finding.size, expected + 0.5);
      EXPECT_GT(finding.size, expected - (c.faults.driftGray < 0 ? 1.5 : 0.5));
      EXPECT_EQ(check.driftGray, finding.size);
    }
    if (c.fault == ScanFault::saturation) {
      EXPECT_GT(finding.size, 20);
      EXPECT_EQ(finding.size, check.saturatedPercent);
    }
  }
}

// Faults of the photos' order and of the settings, made from a clean capture.
TEST_F(ScanCheckOnTheRig, OrderLightAndSizeFaultsAreFound) {
  const std::vector<cv::Mat> clean = capture({});
  ASSERT_TRUE(checkScan(clean, kProjector).findings.empty());

  std::vector<cv::Mat> swapped = clean;
  std::swap(swapped[0], swapped[1]);
  std::vector<cv::Mat> reordered = clean;
  std::swap(reordered[8], reordered[10]);  // photos 9 and 11
  const std::vector<cv::Mat> dark(kPhotos, clean[1]);
  std::vector<cv::Mat> whiteAsBlack = clean;
  whiteAsBlack[0] = clean[1];

  struct Case {
    const char* name;
    std::vector<cv::Mat> images;
    cv::Size projectorSize;
    int photosInFolder;
    ScanFault fault;
    std::vector<int> photos;
  };
  const Case cases[] = {
      {"photos 1 and 2 swapped", swapped, kProjector, -1, ScanFault::whiteBlackSwapped, {1, 2}},
      {"photos 9 and 11 exchanged",
       reordered,
       kProjector,
       -1,
       ScanFault::notComplementary,
       {9, 10, 11, 12}},
      {"projector dark", dark, kProjector, -1, ScanFault::whiteNotBrighter, {1, 2}},
      {"photo 1 taken under black",
       whiteAsBlack,
       kProjector,
       -1,
       ScanFault::whiteNotBrighter,
       {1, 2}},
      // 8 column and 8 row bits either way; a quarter of the columns lie
      // beyond 200, a fifth of the rows beyond 150.
      {"projector of 200 x 150 in the settings",
       clean,
       {200, 150},
       -1,
       ScanFault::projectorSize,
       {}},
      {"more photos in the folder", clean, kProjector, 36, ScanFault::photoCount, {35}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScanCheck check = checkScan(c.images, c.projectorSize, "dataSet/", c.photosInFolder);
    ASSERT_EQ(check.findings.size(), 1u) << check.findings[0].text;
    EXPECT_EQ(check.findings[0].fault, c.fault) << check.findings[0].text;
    EXPECT_THAT(check.findings[0].photos, ElementsAreArray(c.photos));
  }
  const ScanCheck narrow = checkScan(clean, {200, 150});
  EXPECT_GT(narrow.beyondSizePercent, 25);
  EXPECT_THAT(narrow.findings[0].text, HasSubstr("columns up to 255, rows up to 191"));
  EXPECT_THAT(checkScan(clean, kProjector, "dataSet/", 36).findings[0].text,
              HasSubstr("needs 34 photos, but dataSet/ holds 36"));
}

TEST(ScanCheck, CleanRigScansGiveNoWarning) {
  for (const char* preset : {"oblique", "horizontal"}) {
    for (const bool ownLens : {false, true}) {
      SCOPED_TRACE(std::string(preset) + (ownLens ? ", own lens" : ", shared lens"));
      VirtualRig rig = makeRig(preset, kCamera, kProjector);
      if (ownLens) giveOwnLenses(&rig);
      const ScanCheck check = checkScan(renderScan(rig), kProjector);
      for (const ScanFinding& finding : check.findings) ADD_FAILURE() << finding.text;
      EXPECT_GT(check.litPercent, 40);
      EXPECT_LT(check.driftGray, 0.5);
      EXPECT_EQ(check.saturatedPercent, 0);
      EXPECT_EQ(check.beyondSizePercent, 0);
    }
  }
}

TEST(ScanCheck, RealKaminoPosesGiveNoWarning) {
  const fs::path boards =
      fs::path(SLSCAN_SOURCE_DIR) / ".." / "shared" / "realdata" / "kamino410-board";
  if (!fs::is_directory(boards)) GTEST_SKIP() << "no real scans in " << boards;
  for (int pose = 0; pose < 5; ++pose) {
    SCOPED_TRACE("pose " + std::to_string(pose));
    // The shared data stays as it is: the photos are read from a copy.
    TempFolder copy;
    fs::copy(boards / ("pose_" + std::to_string(pose)) / "reconstruction" / "dataSet", copy.path(),
             fs::copy_options::recursive);
    const std::string folder = copy.path() + "/";
    std::vector<cv::Mat> photos;
    ASSERT_EQ(loadNumberedPhotos(folder, 42, &photos), "");
    const ScanCheck check = checkScan(photos, {1024, 768}, folder, countNumberedPhotos(folder));
    for (const ScanFinding& finding : check.findings) ADD_FAILURE() << finding.text;
    EXPECT_GT(check.litPercent, 50);
    EXPECT_LT(check.driftGray, 2);
  }
}

TEST(ScanCheck, PhotosTooSmallToJudgeGiveNoFinding) {
  const std::vector<cv::Mat> photos(kPhotos, cv::Mat(8, 16, CV_8UC1, cv::Scalar(255)));
  EXPECT_TRUE(checkScan(photos, kProjector).findings.empty());
}

}  // namespace
}  // namespace slscan
