#include "tests/calibration/synthetic_board_scan.h"

#include <filesystem>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <random>

#include "config/settings.h"
#include "patterns/gray_codes.h"
#include "tests/calibration/render_cache.h"
#include "tests/support/test_settings.h"

namespace slscan {

namespace {

constexpr double kPixelsPerMm = 4;  // of the printed board's image

// The homography from board (x, y) mm to the image of a device whose frame
// holds the board at (r, t).
cv::Matx33d boardHomography(const cv::Matx33d& k, const cv::Matx33d& r, const cv::Vec3d& t) {
  const cv::Matx33d columns(r(0, 0), r(0, 1), t[0], r(1, 0), r(1, 1), t[1], r(2, 0), r(2, 1), t[2]);
  return k * columns;
}

// The printed board with a white margin of one square, as reflectance 0-1;
// corner 0 lies two squares in from its top-left, kPixelsPerMm pixels a mm.
cv::Mat printedBoard(const SyntheticBoardRig& rig) {
  const int squares[2] = {rig.boardSize.width + 1, rig.boardSize.height + 1};
  const int squarePx = static_cast<int>(rig.squareMm * kPixelsPerMm);
  cv::Mat board((squares[1] + 2) * squarePx, (squares[0] + 2) * squarePx, CV_32F, cv::Scalar(0.95));
  for (int r = 0; r < squares[1]; ++r) {
    for (int c = 0; c < squares[0]; ++c) {
      if ((r + c) % 2 == 0) {
        board(cv::Rect((c + 1) * squarePx, (r + 1) * squarePx, squarePx, squarePx)) = 0.3;
      }
    }
  }
  return board;
}

}  // namespace

SyntheticPose syntheticPose(const SyntheticBoardRig& rig, int i) {
  const double tilts[8][2] = {{0, 0},   {25, 0},  {-25, 0},  {0, 25},
                              {0, -25}, {18, 18}, {-18, 15}, {15, -18}};
  const double deg = CV_PI / 180;
  cv::Matx33d rx, ry;
  cv::Rodrigues(cv::Vec3d(tilts[i % 8][0] * deg, 0, 0), rx);
  cv::Rodrigues(cv::Vec3d(0, tilts[i % 8][1] * deg, 0), ry);
  const cv::Matx33d r = ry * rx;
  // The board's centre on the camera's axis at 450 to 600 mm.
  const cv::Vec3d centre(rig.squareMm * (rig.boardSize.width - 1) / 2,
                         rig.squareMm * (rig.boardSize.height - 1) / 2, 0);
  const cv::Vec3d t = cv::Vec3d(10.0 * (i % 3 - 1), 0, 450 + 20.0 * i) - r * centre;
  cv::Vec3d rvec;
  cv::Rodrigues(r, rvec);
  return {rvec, t};
}

void writeSyntheticScan(const std::string& folder, const SyntheticBoardRig& rig,
                        const SyntheticPose& pose, unsigned seed) {
  std::filesystem::create_directories(folder);
  cv::Matx33d r, projR;
  cv::Rodrigues(pose.boardRotation, r);
  cv::Rodrigues(rig.projRotation, projR);
  const cv::Matx33d camH = boardHomography(rig.camMatrix, r, pose.boardTranslation);
  const cv::Matx33d projH = boardHomography(rig.projMatrix, projR * r,
                                            projR * pose.boardTranslation + rig.projTranslation);
  // Board mm to the printed image's pixels: shift by one square and scale.
  const double k = kPixelsPerMm;
  const double shift = 2 * rig.squareMm * k - 0.5;
  const cv::Matx33d toPrint(k, 0, shift, 0, k, shift, 0, 0, 1);

  // Blurred by about half a camera pixel first: a point-sampled sharp edge
  // would leave a staircase that moves the detected corners.
  cv::Mat print, reflectance;
  cv::GaussianBlur(printedBoard(rig), print, cv::Size(), 1.2);
  cv::warpPerspective(print, reflectance, toPrint * camH.inv(), rig.camSize,
                      cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT, 0);
  GrayCodes codes(rig.projSize.width, rig.projSize.height);
  codes.generateGrays();
  std::mt19937 random(seed);
  std::normal_distribution<float> noise(0.0f, 1.0f);
  for (int i = 0; i < codes.getNumOfImgs(); ++i) {
    cv::Mat pattern, light;
    codes.getImg(i).convertTo(pattern, CV_32F, 1.0 / 255);
    cv::warpPerspective(pattern, light, projH * camH.inv(), rig.camSize,
                        cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT, 0);
    cv::Mat photo = 15 + 220 * reflectance.mul(light);
    for (auto it = photo.begin<float>(); it != photo.end<float>(); ++it) *it += noise(random);
    cv::Mat gray;
    photo.convertTo(gray, CV_8U);
    cv::imwrite(folder + "/" + std::to_string(i + 1) + ".png", gray);
  }
}

void writeSyntheticConfig(const std::string& path, const SyntheticBoardRig& rig) {
  resetSettings(testSettings);
  testSettings.projWidth = rig.projSize.width;
  testSettings.projHeight = rig.projSize.height;
  testSettings.camWidth = rig.camSize.width;
  testSettings.camHeight = rig.camSize.height;
  FILE* file = std::fopen(path.c_str(), "w");
  const std::string document = configDocument(testSettings);
  std::fwrite(document.data(), 1, document.size(), file);
  std::fclose(file);
  resetSettings(testSettings);
}

std::string sharedSyntheticPoses() {
  return sharedRender("synthetic-poses", [](const std::string& folder) {
    const SyntheticBoardRig rig;
    for (int i = 0; i < kCachedPoses; ++i) {
      writeSyntheticScan(folder + "/pose_" + std::to_string(i), rig, syntheticPose(rig, i),
                         100 + i);
    }
    writeSyntheticConfig(folder + "/zebConfig.xml", rig);
  });
}

}  // namespace slscan
