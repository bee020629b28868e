// The per-pose work of the scans method.
//
// Homography step: pixels of a +-20 px window mapped by a known projective
// map and rounded to whole projector pixels, as decoded positions are. The
// rounding is uniform, sigma 0.29 px per axis, over about 1700 pixels; a
// least-squares homography spreads that over its 8 parameters, which leaves
// the mapped corner within 0.29 * sqrt(8 / 1700) = 0.02 px (one sigma) of
// the truth: bound 0.08 px. Outliers (a quarter of the pixels decoded
// anywhere) must not move it.
//
// Poses: synthetic scans of a board (no lens distortion, camera 800 x 600,
// projector 1024 x 768, gray noise 1), projector positions of the corners
// against the two true homographies of the pose.

#include "calibration/scan_corners.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <opencv2/calib3d.hpp>
#include <random>

#include "patterns/gray_codes.h"
#include "tests/calibration/synthetic_board_scan.h"
#include "tests/support/test_support.h"

namespace slscan {

namespace {

const cv::Matx33d kProjectiveMap(1.3, 0.2, 300, -0.1, 1.1, 200, 2e-4, -1e-4, 1);

cv::Point2f mapped(const cv::Matx33d& h, cv::Point2f p) {
  const cv::Vec3d q = h * cv::Vec3d(p.x, p.y, 1);
  return {static_cast<float>(q[0] / q[2]), static_cast<float>(q[1] / q[2])};
}

struct WindowSamples {
  std::vector<cv::Point2f> cam, proj;
};

// The window's pixels around corner, every stride-th kept, a share of them
// replaced by positions anywhere in the projector image.
WindowSamples windowSamples(cv::Point2f corner, int half, int stride, double outlierShare,
                            std::mt19937& random) {
  WindowSamples samples;
  std::uniform_real_distribution<double> chance(0, 1);
  std::uniform_real_distribution<float> anywhere(0, 1000);
  for (int y = -half; y <= half; y += stride) {
    for (int x = -half; x <= half; x += stride) {
      const cv::Point2f cam(std::round(corner.x) + x, std::round(corner.y) + y);
      cv::Point2f proj = mapped(kProjectiveMap, cam);
      proj = {std::round(proj.x), std::round(proj.y)};
      if (chance(random) < outlierShare)
        proj = {std::round(anywhere(random)), std::round(anywhere(random))};
      samples.cam.push_back(cam);
      samples.proj.push_back(proj);
    }
  }
  return samples;
}

TEST(FitCornerHomography, FindsTheCornersProjectorPositionDespiteOutliers) {
  std::mt19937 random(1);
  const cv::Point2f corners[] = {{400.3f, 300.7f}, {12.5f, 880.25f}, {1500.9f, 20.1f}};
  for (const cv::Point2f corner : corners) {
    for (double outliers : {0.0, 0.25}) {
      SCOPED_TRACE(::testing::Message() << corner << " outliers " << outliers);
      const WindowSamples s = windowSamples(corner, 20, 1, outliers, random);
      const CornerFit fit = fitCornerHomography(s.cam, s.proj, corner, 41 * 41);
      ASSERT_TRUE(fit.kept) << fit.dropReason;
      EXPECT_LT(cv::norm(fit.projPixel - mapped(kProjectiveMap, corner)), 0.08);
      EXPECT_EQ(fit.pixels, 41 * 41);
      EXPECT_GE(fit.inliers, (1 - outliers - 0.05) * fit.pixels);
      // Rounding alone: RMS sqrt(2 / 12) = 0.41 px.
      EXPECT_NEAR(fit.rmsPx, 0.41, 0.05);
    }
  }
}

TEST(FitCornerHomography, DropsCornersWithTooFewPixelsOrAPoorFit) {
  std::mt19937 random(2);
  const cv::Point2f corner(500, 400);
  struct Case {
    const char* name;
    int stride;
    double outliers;
    const char* reason;
  };
  const Case cases[] = {
      // Every third pixel in each direction: 1 in 9 decoded, below a quarter.
      {"sparse", 3, 0.0, "too few decoded pixels"},
      {"mostly outliers", 1, 0.7, "poor fit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WindowSamples s = windowSamples(corner, 20, c.stride, c.outliers, random);
    const CornerFit fit = fitCornerHomography(s.cam, s.proj, corner, 41 * 41);
    EXPECT_FALSE(fit.kept);
    EXPECT_NE(fit.dropReason.find(c.reason), std::string::npos) << fit.dropReason;
  }
  // Pixels whose decoded positions scatter by a few pixels: no outlier set,
  // but residuals far above the rounding's.
  WindowSamples s = windowSamples(corner, 20, 1, 0.0, random);
  std::normal_distribution<float> scatter(0, 1.5f);
  for (auto& p : s.proj) p += cv::Point2f(std::round(scatter(random)), std::round(scatter(random)));
  const CornerFit fit = fitCornerHomography(s.cam, s.proj, corner, 41 * 41);
  EXPECT_FALSE(fit.kept);
  EXPECT_NE(fit.dropReason.find("poor fit"), std::string::npos) << fit.dropReason;
}

TEST(FindPoseCorners, ProjectorPositionsOfASyntheticScanMatchTheTrueHomographies) {
  const SyntheticBoardRig rig;
  TempFolder folder;
  const SyntheticPose pose = syntheticPose(rig, 5);
  writeSyntheticScan(folder.path(), rig, pose, 3);
  PoseScan scan;
  const GrayCodes codes(rig.projSize.width, rig.projSize.height);  // counts only
  ASSERT_EQ(loadPoseScan(folder.path(), codes.numberOfImgs, scan), "");
  ScanCornerOptions options;
  options.boardSize = rig.boardSize;
  options.squareMm = rig.squareMm;
  options.blackThreshold = 40;
  options.whiteThreshold = 5;
  options.projSize = rig.projSize;
  const PoseCorners corners = findPoseCorners(scan, options);
  ASSERT_TRUE(corners.boardFound);
  EXPECT_EQ(corners.view.cornersFound, rig.boardSize.area());
  EXPECT_EQ(corners.view.cornersDropped, 0);

  cv::Matx33d r, projR;
  cv::Rodrigues(pose.boardRotation, r);
  cv::Rodrigues(rig.projRotation, projR);
  std::vector<cv::Point2f> camTruth, projTruth;
  cv::projectPoints(corners.view.camBoardPoints, pose.boardRotation, pose.boardTranslation,
                    rig.camMatrix, cv::noArray(), camTruth);
  cv::Vec3d projRvec;
  cv::Rodrigues(projR * r, projRvec);
  cv::projectPoints(corners.view.projBoardPoints, projRvec,
                    projR * pose.boardTranslation + rig.projTranslation, rig.projMatrix,
                    cv::noArray(), projTruth);
  // Corners in a clean synthetic photo: within a tenth of a pixel. Projector
  // positions: the corner's error scaled by the projector's finer pixels
  // (1300 / 900 at the same distance), plus the fit's 0.02 px.
  double worstCam = 0, worstProj = 0;
  for (std::size_t i = 0; i < camTruth.size(); ++i) {
    worstCam = std::max(worstCam, cv::norm(corners.view.camPixels[i] - camTruth[i]));
    worstProj = std::max(worstProj, cv::norm(corners.view.projPixels[i] - projTruth[i]));
  }
  EXPECT_LT(worstCam, 0.1);
  EXPECT_LT(worstProj, 0.2);
}

TEST(LoadPoseScan, NamesWhatIsWrongWithAPose) {
  const SyntheticBoardRig rig;
  TempFolder folder;
  writeSyntheticScan(folder.file("pose"), rig, syntheticPose(rig, 0), 1);
  const int count = 42;
  PoseScan scan;
  EXPECT_EQ(loadPoseScan(folder.file("pose"), count, scan), "");
  EXPECT_NE(loadPoseScan(folder.file("absent"), count, scan).find("does not exist"),
            std::string::npos);
  // A work folder: the photos in reconstruction/dataSet/.
  makeFolders(folder.file("work/reconstruction"));
  std::filesystem::rename(folder.file("pose"), folder.file("work/reconstruction/dataSet"));
  EXPECT_EQ(loadPoseScan(folder.file("work"), count, scan), "");
  EXPECT_EQ(scan.folder, folder.file("work/reconstruction/dataSet"));
}

}  // namespace

}  // namespace slscan
