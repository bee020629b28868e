/*
 * Makes scans whose right answer is known: a plane at a set depth, seen by a camera at the origin
 * and lit by a projector showing the Gray code patterns. renderScan finds the projector pixel that
 * lights each camera pixel, keeps these maps as the truth for the tests, and paints one photo per
 * pattern from them. The scan then goes out as a folder of files for the program, or as a
 * Reconstructor filled in memory. Both ways need the rig the scan was rendered from: one changed
 * afterwards no longer describes the photos.
 */
#include "tests/reconstruction/synthetic_scan.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <stdexcept>

#include "config/settings.h"
#include "patterns/gray_codes.h"
#include "triangulation/geometry.h"

namespace slscan {

namespace {

// The rows are the projector's axes in camera coordinates, so the matrix turns camera directions
// into projector ones. Looking straight along z gives the identity. The view must not be parallel
// to the y axis, where the cross product is zero and leaves no x axis.
cv::Matx33d lookAt(const cv::Vec3d& centre, const cv::Vec3d& target) {
  const cv::Vec3d z = cv::normalize(target - centre);
  const cv::Vec3d x = cv::normalize(cv::Vec3d(0, 1, 0).cross(z));
  const cv::Vec3d y = z.cross(x);
  return cv::Matx33d(x[0], x[1], x[2], y[0], y[1], y[2], z[0], z[1], z[2]);
}

// Aims the projector at the point where the camera's axis meets the plane. The translation is
// chosen so that rotation * centre + translation = 0, which puts the projector's centre at its own
// origin.
SyntheticRig posed(SyntheticRig rig, const cv::Vec3d& centre) {
  rig.rotation = lookAt(centre, cv::Vec3d(0, 0, rig.planeDepth));
  rig.translation = -(rig.rotation * centre);
  return rig;
}

// Repeatable noise in -amplitude ... amplitude.
int noiseAt(int amplitude, int photo, int x, int y) {
  if (amplitude == 0) return 0;
  // Mixing in the photo number gives a pixel different noise in each photo. The arithmetic is
  // unsigned, so its overflow wraps in a defined way and the noise repeats from run to run.
  std::uint32_t h = static_cast<std::uint32_t>(photo) * 73856093u ^
                    static_cast<std::uint32_t>(x) * 19349663u ^
                    static_cast<std::uint32_t>(y) * 83492791u;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  // For amplitude 2 the remainder of 5 is 0 to 4, which becomes -2 to 2.
  return static_cast<int>(h % static_cast<std::uint32_t>(2 * amplitude + 1)) - amplitude;
}

// Limits before the cast, which would wrap otherwise: 260 would turn into 4 and make a bright
// pixel nearly black.
std::uint8_t clampLevel(int v) { return static_cast<std::uint8_t>(std::min(255, std::max(0, v))); }

// Creates missing parents and accepts a folder that already exists, so a scan can be written over
// an earlier one.
void makeFolder(const std::string& path) { std::filesystem::create_directories(path); }

void writeText(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path);
}

// Ends the line after every perLine values. Nine significant digits are enough to bring a float
// back unchanged.
std::string numbers(std::initializer_list<double> values, int perLine) {
  std::string text;
  int i = 0;
  char buffer[64];
  for (double v : values) {
    std::snprintf(buffer, sizeof buffer, "%.9g", v);
    text += buffer;
    text += (++i % perLine == 0) ? "\n" : " ";
  }
  return text;
}

}  // namespace

SyntheticRig horizontalRig() { return SyntheticRig{}; }

SyntheticRig obliqueRig() { return posed(SyntheticRig{}, cv::Vec3d(150, 90, -20)); }

SyntheticRig fullSizeRig() {
  SyntheticRig rig;
  rig.camWidth = 1600;
  rig.camHeight = 1200;
  rig.camF = 2000;
  rig.camCx = 800;
  rig.camCy = 600;
  rig.projWidth = 1024;
  rig.projHeight = 768;
  rig.projF = 1280;
  rig.projCx = 512;
  rig.projCy = 384;
  return posed(rig, cv::Vec3d(150, 90, -20));
}

// The channels are in OpenCV's blue, green, red order. Green and red vary with the position, so
// mixed-up pixels show in the colours: with a litLevel of 200, pixel (25, 50) gets 210, 185 and
// 170.
cv::Vec3b litColor(const SyntheticRig& rig, int x, int y) {
  return cv::Vec3b(clampLevel(rig.litLevel + 10), clampLevel(rig.litLevel - 20 + x % 20),
                   clampLevel(rig.litLevel - 40 + y % 40));
}

SyntheticScan renderScan(const SyntheticRig& rig) {
  GrayCodes codes(rig.projWidth, rig.projHeight);
  codes.generateGrays();
  SyntheticScan scan;
  scan.projCol.create(rig.camHeight, rig.camWidth, CV_32S);
  scan.projRow.create(rig.camHeight, rig.camWidth, CV_32S);
  for (int y = 0; y < rig.camHeight; ++y) {
    for (int x = 0; x < rig.camWidth; ++x) {
      // The ray through the pixel has z = 1, so multiplying it by the depth lands exactly on the
      // plane.
      const cv::Vec3d onPlane =
          cv::Vec3d((x - rig.camCx) / rig.camF, (y - rig.camCy) / rig.camF, 1) * rig.planeDepth;
      const cv::Vec3d p = rig.rotation * onPlane + rig.translation;
      int col = -1;
      int row = -1;
      // A point behind the projector would still divide to a plausible pixel, so it has to be left
      // out before the projection.
      if (p[2] > 0) {
        // floor rounds to the nearest pixel below zero too: -0.4 gives column 0, while -0.6 gives
        // -1 and is rejected. A bare cast would pull both to 0.
        col = static_cast<int>(std::floor(rig.projF * p[0] / p[2] + rig.projCx + 0.5));
        row = static_cast<int>(std::floor(rig.projF * p[1] / p[2] + rig.projCy + 0.5));
        // Both are cleared together, so a test of either one tells whether the pixel is lit.
        if (col < 0 || col >= rig.projWidth || row < 0 || row >= rig.projHeight) col = row = -1;
      }
      scan.projCol.at<int>(y, x) = col;
      scan.projRow.at<int>(y, x) = row;
    }
  }
  for (int k = 0; k < codes.numberOfImgs; ++k) {
    const cv::Mat pattern = codes.getImg(k);
    // Made anew for each pattern: push_back copies only the header, so a shared Mat would leave
    // all photos with the last pattern.
    cv::Mat photo(rig.camHeight, rig.camWidth, CV_8UC3);
    for (int y = 0; y < rig.camHeight; ++y) {
      const int* cols = scan.projCol.ptr<int>(y);
      const int* rows = scan.projRow.ptr<int>(y);
      cv::Vec3b* out = photo.ptr<cv::Vec3b>(y);
      for (int x = 0; x < rig.camWidth; ++x) {
        const int n = noiseAt(rig.noise, k, x, y);
        // Comes before the pattern lookup, where -1 would be an index outside the image. These
        // pixels stay dark in all photos, the first included.
        if (cols[x] < 0) {
          const std::uint8_t v = clampLevel(rig.darkLevel + n);
          out[x] = cv::Vec3b(v, v, v);
        } else if (k == 0) {
          const cv::Vec3b c = litColor(rig, x, y);
          out[x] = cv::Vec3b(clampLevel(c[0] + n), clampLevel(c[1] + n), clampLevel(c[2] + n));
        } else {
          const bool lit = pattern.at<std::uint8_t>(rows[x], cols[x]) > 0;
          const std::uint8_t v = clampLevel((lit ? rig.litLevel : rig.darkLevel) + n);
          out[x] = cv::Vec3b(v, v, v);
        }
      }
    }
    scan.photos.push_back(photo);
  }
  return scan;
}

void writeCalibrationFiles(const SyntheticRig& rig, const std::string& folder) {
  const std::string input = folder + "/reconstruction/input/";
  makeFolder(input);
  writeText(input + "cam_matrix.txt",
            numbers({rig.camF, 0, rig.camCx, 0, rig.camF, rig.camCy, 0, 0, 1}, 3));
  writeText(input + "cam_distortion.txt", numbers({0, 0, 0, 0, 0}, 1));
  writeText(input + "proj_matrix.txt",
            numbers({rig.projF, 0, rig.projCx, 0, rig.projF, rig.projCy, 0, 0, 1}, 3));
  const cv::Matx33d& r = rig.rotation;
  writeText(
      input + "proj_rotation_matrix.txt",
      numbers({r(0, 0), r(0, 1), r(0, 2), r(1, 0), r(1, 1), r(1, 2), r(2, 0), r(2, 1), r(2, 2)},
              3));
  const cv::Vec3d& t = rig.translation;
  writeText(input + "proj_trans_vectror.txt", numbers({t[0], t[1], t[2]}, 1));
}

// Photo k of the scan becomes file k + 1, since the files count from 1. PNG keeps the gray levels
// exactly. Without the output folder, a test can see how its absence is handled.
void writeScanFolder(const SyntheticRig& rig, const SyntheticScan& scan, const std::string& folder,
                     bool withOutputFolder) {
  Settings rigSettings = defaultSettings();
  rigSettings.projWidth = rig.projWidth;
  rigSettings.projHeight = rig.projHeight;
  writeText(folder + "/" + kConfigFileName, configDocument(rigSettings));
  writeCalibrationFiles(rig, folder);
  makeFolder(folder + "/reconstruction/dataSet");
  for (std::size_t i = 0; i < scan.photos.size(); ++i) {
    const std::string path = folder + "/reconstruction/dataSet/" + std::to_string(i + 1) + ".png";
    if (!cv::imwrite(path, scan.photos[i])) throw std::runtime_error("cannot write " + path);
  }
  if (withOutputFolder) makeFolder(folder + "/reconstruction/output");
}

// Undoes posed to get the projector's centre back. One column of error shifts the depth by Z * Z /
// (focal length * baseline). The allowance is half a column for rounding plus the columns one
// camera pixel spans: for fullSizeRig 0.5 + 1280 / 2000 = 1.14 columns.
double depthTolerance(const SyntheticRig& rig) {
  const cv::Vec3d centre = -(rig.rotation.t() * rig.translation);
  const double baseline = std::fabs(centre[0]);
  const double perColumn = rig.planeDepth * rig.planeDepth / (rig.projF * baseline);
  return (0.5 + rig.projF / rig.camF) * perColumn;
}

// Fills by hand what loading the calibration and photos would otherwise provide, so decoding and
// triangulation can be tested without any files.
Reconstructor preparedReconstructor(const SyntheticRig& rig, const SyntheticScan& scan) {
  Reconstructor r;
  r.cam = std::make_unique<VirtualCamera>();
  r.cam->fc = {static_cast<float>(rig.camF), static_cast<float>(rig.camF)};
  r.cam->cc = {static_cast<float>(rig.camCx), static_cast<float>(rig.camCy)};
  r.cam->distortion = cv::Mat::zeros(5, 1, CV_32FC1);
  r.cam->width = rig.camWidth;
  r.cam->height = rig.camHeight;
  r.proj = std::make_unique<VirtualCamera>();
  r.proj->fc = {static_cast<float>(rig.projF), static_cast<float>(rig.projF)};
  r.proj->cc = {static_cast<float>(rig.projCx), static_cast<float>(rig.projCy)};
  r.proj->distortion = cv::Mat::zeros(5, 1, CV_32FC1);
  cv::Mat(cv::Matx33f(rig.rotation)).copyTo(r.proj->rotationMatrix);
  cv::Mat(cv::Vec3f(rig.translation)).copyTo(r.proj->translationVector);
  r.proj->width = rig.projWidth;
  r.proj->height = rig.projHeight;
  // The constructor alone sets the counts; the patterns themselves are not needed here.
  const GrayCodes codes(rig.projWidth, rig.projHeight);
  r.numOfColBits = codes.numOfColBits;
  r.numOfRowBits = codes.numOfRowBits;
  r.numberOfImgs = codes.numberOfImgs;
  r.blackThreshold = 40;
  r.whiteThreshold = 5;
  for (const cv::Mat& photo : scan.photos) {
    cv::Mat gray;
    cv::cvtColor(photo, gray, cv::COLOR_BGR2GRAY);
    r.camImgs.push_back(gray);
  }
  // Shares its pixels with the scan's first photo, so writing to one changes the other.
  r.colorImg = scan.photos[0];
  // Comes last because it works from the camera and projector filled in above.
  computeProjCenter(*r.cam, *r.proj);
  return r;
}

}  // namespace slscan
