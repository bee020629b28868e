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
// and of the check points inside the squares against the two true
// homographies of the pose; the pose's decoding against the task's decoder.

#include "calibration/scan_corners.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <random>

#include "decoding/pattern_decoding.h"
#include "patterns/gray_codes.h"
#include "tests/calibration/synthetic_board_scan.h"
#include "tests/support/crafted_png.h"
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
  const SyntheticPose pose = syntheticPose(rig, 4);
  PoseScan scan;
  const GrayCodes codes(rig.projSize.width, rig.projSize.height);  // counts only
  ASSERT_EQ(loadPoseScan(sharedSyntheticPoses() + "/pose_4", codes.numberOfImgs, scan), "");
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
  EXPECT_TRUE(corners.view.dropReasons.empty());

  cv::Matx33d r, projR;
  cv::Rodrigues(pose.boardRotation, r);
  cv::Rodrigues(rig.projRotation, projR);
  std::vector<cv::Point2f> camTruth, projTruth;
  cv::projectPoints(corners.view.camBoardPoints, pose.boardRotation, pose.boardTranslation,
                    rig.camMatrix, cv::noArray(), camTruth);
  cv::Vec3d projRvec;
  cv::Rodrigues(projR * r, projRvec);
  const cv::Vec3d projT = projR * pose.boardTranslation + rig.projTranslation;
  cv::projectPoints(corners.view.projBoardPoints, projRvec, projT, rig.projMatrix, cv::noArray(),
                    projTruth);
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

  // The check points inside the squares: on the board, so the camera pixel
  // and the projector position map through the pose's two homographies
  // (board plane -> camera, board plane -> projector) to each other. A square
  // whose window is mostly black decodes too little and is not a check point.
  const std::vector<cv::Point2f>& camChecks = corners.view.checkCamPixels;
  ASSERT_EQ(camChecks.size(), corners.view.checkProjPixels.size());
  EXPECT_GE(camChecks.size(), 10u);
  auto homography = [](const cv::Matx33d& k, const cv::Matx33d& rot, const cv::Vec3d& t) {
    return k * cv::Matx33d(rot(0, 0), rot(0, 1), t[0], rot(1, 0), rot(1, 1), t[1], rot(2, 0),
                           rot(2, 1), t[2]);
  };
  const cv::Matx33d camToProj = homography(rig.projMatrix, projR * r, projT) *
                                homography(rig.camMatrix, r, pose.boardTranslation).inv();
  for (std::size_t i = 0; i < camChecks.size(); ++i) {
    EXPECT_LT(cv::norm(corners.view.checkProjPixels[i] - mapped(camToProj, camChecks[i])), 0.2)
        << i;
  }
}

// decodePose hands the photos and thresholds to the default decoder and
// shows its row-major maps as images: pixel (x, y) of each image is entry
// y * W + x of the decoder's maps.
TEST(DecodePose, GivesWhatTheDefaultDecoderGives) {
  const SyntheticBoardRig rig;
  PoseScan scan;
  const GrayCodes codes(rig.projSize.width, rig.projSize.height);
  ASSERT_EQ(loadPoseScan(sharedSyntheticPoses() + "/pose_1", codes.numberOfImgs, scan), "");
  ScanCornerOptions options;
  options.blackThreshold = 40;
  options.whiteThreshold = 5;
  options.projSize = rig.projSize;
  const PoseDecoding decoding = decodePose(scan, options);

  DecodingInput input;
  input.photos = scan.photos;
  input.layout = PatternLayout::of(rig.projSize.width, rig.projSize.height);
  input.projWidth = rig.projSize.width;
  input.projHeight = rig.projSize.height;
  input.blackThreshold = options.blackThreshold;
  input.whiteThreshold = options.whiteThreshold;
  const DecodedMaps reference = GrayCodeDecoder().decode(input, nullptr);
  ASSERT_EQ(decoding.decoded.size(), rig.camSize);
  int decoded = 0, mismatches = 0;
  for (int y = 0; y < rig.camSize.height; ++y) {
    for (int x = 0; x < rig.camSize.width; ++x) {
      const std::size_t i = reference.index(x, y);
      const bool lit = reference.mask[i] == 1;
      if (lit != (decoding.decoded.at<std::uint8_t>(y, x) == 1)) ++mismatches;
      if (!lit) continue;
      ++decoded;
      if (decoding.projX.at<float>(y, x) != reference.decodedCols[i] ||
          decoding.projY.at<float>(y, x) != reference.decodedRows[i]) {
        ++mismatches;
      }
    }
  }
  EXPECT_GT(decoded, rig.camSize.area() / 10);
  EXPECT_EQ(mismatches, 0);
}

// Every way a pose can fail to load, on a copy of a good pose each.
TEST(LoadPoseScan, NamesWhatIsWrongWithAPose) {
  const SyntheticBoardRig rig;
  const int count = GrayCodes(rig.projSize.width, rig.projSize.height).numberOfImgs;
  struct Case {
    const char* what;
    std::function<void(const std::string& pose)> spoil;
    const char* problem;  // the start of the text, after the pose folder's path
  };
  auto photo = [](const std::string& pose, int k) {
    return pose + "/" + std::to_string(k) + ".png";
  };
  const Case cases[] = {
      {"a good pose", [](const std::string&) {}, ""},
      {"a missing photo", [&](const std::string& p) { std::filesystem::remove(photo(p, 17)); },
       "/17.png is missing: a pose needs the 42 photos 1.png ... 42.png of one scan"},
      {"a missing white photo", [&](const std::string& p) { std::filesystem::remove(photo(p, 1)); },
       "/1.png is missing"},
      {"a photo that is no image", [&](const std::string& p) { writeFile(photo(p, 7), "text"); },
       "/7.png cannot be read as an image; scan the pose again."},
      // The library throws on it; the photo is named all the same.
      {"a photo whose header claims 100000 x 100000 pixels",
       [&](const std::string& p) {
         writeFile(photo(p, 7), pngFile(100000, 100000, 8, 2, std::string(1, '\0')));
       },
       "/7.png cannot be read as an image (its header says 100000 x 100000 pixels, more than the "
       "200 megapixels an image may have); scan the pose again."},
      {"a photo of another size",
       [&](const std::string& p) {
         cv::imwrite(photo(p, 5), cv::Mat(300, 400, CV_8U, cv::Scalar(9)));
       },
       "/5.png is 400 x 300 pixels, but 1.png is 800 x 600; all photos of a pose must have the "
       "same size."},
      {"white and black swapped",
       [&](const std::string& p) {
         std::filesystem::rename(photo(p, 1), photo(p, 99));
         std::filesystem::rename(photo(p, 2), photo(p, 1));
         std::filesystem::rename(photo(p, 99), photo(p, 2));
       },
       " are in the wrong order: 1.png (white) is not brighter than 2.png (black)"},
      {"a file in place of the folder",
       [](const std::string& p) {
         std::filesystem::remove_all(p);
         writeFile(p, "a file");
       },
       " is a file, not a folder: give the folder that holds a pose's photos."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    const std::string pose = folder.file("pose");
    std::filesystem::copy(sharedSyntheticPoses() + "/pose_0", pose);
    c.spoil(pose);
    PoseScan scan;
    const std::string problem = loadPoseScan(pose, count, scan);
    if (*c.problem == '\0') {
      EXPECT_EQ(problem, "");
      EXPECT_EQ(scan.photos.size(), static_cast<std::size_t>(count));
      continue;
    }
    EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    EXPECT_NE(problem.find(pose), std::string::npos) << problem;
  }
  PoseScan scan;
  EXPECT_EQ(loadPoseScan("absent", count, scan),
            "the pose folder absent does not exist; check the path.");
}

TEST(LoadPoseScan, AWorkFolderServesWithItsDataSet) {
  TempFolder folder;
  makeFolders(folder.file("work/reconstruction"));
  std::filesystem::copy(sharedSyntheticPoses() + "/pose_0",
                        folder.file("work/reconstruction/dataSet"));
  PoseScan scan;
  EXPECT_EQ(loadPoseScan(folder.file("work"), 42, scan), "");
  EXPECT_EQ(scan.folder, folder.file("work/reconstruction/dataSet"));
}

// Root reads every folder: the unreadable one is looked at by a child that
// runs as nobody.
TEST(PoseFolderProblem, AFolderThatCannotBeReadSaysSo) {
  TempFolder folder;
  const std::string pose = folder.file("pose");
  makeFolders(pose);
  writeFile(pose + "/1.png", "x");
  std::filesystem::permissions(folder.path(), std::filesystem::perms::all);
  std::filesystem::permissions(pose, std::filesystem::perms::none);
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  const pid_t child = fork();
  if (child == 0) {
    close(pipeEnds[0]);
    if (getuid() == 0 && setuid(65534) != 0) _exit(3);
    const std::string problem = poseFolderProblem(pose);
    if (write(pipeEnds[1], problem.data(), problem.size()) < 0) _exit(4);
    _exit(0);
  }
  close(pipeEnds[1]);
  std::string problem;
  char buffer[512];
  for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof buffer)) > 0;) problem.append(buffer, n);
  close(pipeEnds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(problem, "the pose folder " + pose +
                         " cannot be read (Permission denied); give the program read access to "
                         "it.");
}

}  // namespace

}  // namespace slscan
