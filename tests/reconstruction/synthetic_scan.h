#pragma once

// A synthetic scan for the reconstruction tests: an ideal camera (no
// distortion) looks at the plane z = planeDepth; a projector at a known pose
// lights it with the Gray code pattern set. Each camera pixel's ray meets the
// plane at one point, which falls into one projector pixel (nearest pixel
// centre); the pixel's photo under pattern k shows that projector pixel of
// pattern k. World frame = camera frame, lengths in mm, pixels (x, y) =
// (column, row).

#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "decoding/reconstructor.h"

namespace slscan {

struct SyntheticRig {
  int camWidth = 160;
  int camHeight = 120;
  double camF = 200;  // pixels, fx = fy
  double camCx = 80;
  double camCy = 60;
  int projWidth = 256;
  int projHeight = 128;
  double projF = 320;  // pixels, fx = fy
  double projCx = 128;
  double projCy = 64;
  cv::Matx33d rotation = cv::Matx33d::eye();  // X_proj = R * X_cam + T
  cv::Vec3d translation{-100, 0, 0};
  double planeDepth = 500;  // mm
  int litLevel = 200;       // gray level of a lit stripe
  int darkLevel = 20;       // gray level of a dark stripe and of shadow
  int noise = 0;            // amplitude of repeatable per-pixel noise, gray levels
};

// R = identity, T = (-100, 0, 0): the projector beside the camera on its x
// axis, so every row plane contains the camera centre.
SyntheticRig horizontalRig();
// The projector at (150, 90, -20) looking at the plane's point on the optical
// axis: both plane families meet the rays at usable angles.
SyntheticRig obliqueRig();
// obliqueRig scaled to a 1600 x 1200 camera and a 1024 x 768 projector.
SyntheticRig fullSizeRig();

struct SyntheticScan {
  std::vector<cv::Mat> photos;  // 8-bit BGR, in pattern order; photo 1 is coloured
  cv::Mat projCol;              // CV_32S, projector column per camera pixel, -1 in shadow
  cv::Mat projRow;              // CV_32S, projector row per camera pixel, -1 in shadow
};

SyntheticScan renderScan(const SyntheticRig& rig);

// The colour of photo 1 at a lit camera pixel, as (blue, green, red).
cv::Vec3b litColor(const SyntheticRig& rig, int x, int y);

// Writes a scan work folder: zebConfig.xml (default settings with the rig's
// projector size), reconstruction/input/ (the five calibration files),
// reconstruction/dataSet/ (the photos), and reconstruction/output/ when
// withOutputFolder.
void writeScanFolder(const SyntheticRig& rig, const SyntheticScan& scan, const std::string& folder,
                     bool withOutputFolder = true);

// Writes only the five calibration files into folder/reconstruction/input/.
void writeCalibrationFiles(const SyntheticRig& rig, const std::string& folder);

// How far a triangulated point may lie from the plane, in mm. One projector
// column spans Z^2 / (f_p * B) in depth at depth Z with the baseline B across
// the columns; a point is off by half a column of quantisation plus the jitter
// of up to one camera pixel, which covers f_p / f_c columns.
double depthTolerance(const SyntheticRig& rig);

// A reconstructor holding the rig's calibration (as the files would give it, in
// single precision), the scan's photos in gray, the counts of the pattern set,
// the default thresholds and both optical centres: ready for computeShadows.
Reconstructor preparedReconstructor(const SyntheticRig& rig, const SyntheticScan& scan);

}  // namespace slscan
