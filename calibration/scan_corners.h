#pragma once

// The per-pose work of calibrating from Gray code scans of a chessboard
// (Moreno & Taubin 2012): the board's corners in the white photo, every pixel
// decoded into its projector column and row, and each corner's projector
// position from a homography fitted robustly to the decoded pixels around it.
//
// Pixels are (x, y) = (column, row), pixel centres at whole numbers; a pixel
// decoded as column c and row r sees the projector pixel centred at (c, r).
// Board points in mm on the board's plane z = 0, corner (c, r) of the grid at
// (c * square, r * square, 0).

#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "calibration/stereo_calibration.h"

namespace slscan {

struct ScanCornerOptions {
  cv::Size boardSize;   // inner corners per row x rows, as OpenCV counts them
  double squareMm = 0;  // side of one printed square
  int windowPx = 0;     // half side of a corner's homography window; 0 = scaled to the image
  int blackThreshold = 0;
  int whiteThreshold = 0;
  cv::Size projSize;  // projector image size in pixels
};

// The photos of one pose, in pattern order (white, black, then the bits).
struct PoseScan {
  std::string name;             // the folder as given
  std::string folder;           // where the photos are
  std::vector<cv::Mat> photos;  // 8-bit gray
};

// The folder of a pose's photos: POSE_DIR itself, or its
// reconstruction/dataSet/ when POSE_DIR is a work folder.
std::string poseImageFolder(const std::string& poseDir);

// Why POSE_DIR cannot serve as a pose's folder (it does not exist, is a file,
// or it or its photo folder cannot be read), with what to do; empty when it
// can. Checked for every pose before the work starts.
std::string poseFolderProblem(const std::string& poseDir);

// Loads the pose's white photo 1.png into scan.photos[0] and makes room for
// count photos: the board is found in it before the other photos are read.
// Returns an empty text, or what is wrong and what to do: the folder's
// problem, the photo missing, unreadable or not an image.
std::string loadPoseWhitePhoto(const std::string& poseDir, int count, PoseScan& scan);

// Loads photos 2.png ... count.png of a pose whose white photo is loaded.
// Returns an empty text, or what is wrong with the pose and what to do: a
// photo missing or unreadable, photos of different sizes, or photos in the
// wrong order (the white photo not brighter than the black one).
std::string loadPosePatterns(PoseScan& scan);

// Both: loads photos 1.png ... count.png of the pose.
std::string loadPoseScan(const std::string& poseDir, int count, PoseScan& scan);

// Decoded projector positions of the camera pixels, from the default decoder
// (GrayCodeDecoder) with the thresholds of the options.
struct PoseDecoding {
  cv::Mat decoded;  // CV_8U, 1 where the pixel was lit and decoded
  cv::Mat projX;    // CV_32F projector column of each decoded pixel
  cv::Mat projY;    // CV_32F projector row of each decoded pixel
};
PoseDecoding decodePose(const PoseScan& scan, const ScanCornerOptions& options);

// The default half side of the homography window: grows with the image, about
// 25 px at 1280 to 1600 px wide.
int defaultWindowPx(cv::Size camSize);

// One corner's local homography from camera to projector pixels.
struct CornerFit {
  bool kept = false;
  cv::Point2f projPixel;   // the homography applied to the corner
  int pixels = 0;          // decoded pixels in the window
  int inliers = 0;         // of these, consistent with the fit
  double rmsPx = 0;        // RMS of the inliers' residuals in projector pixels
  std::string dropReason;  // why a corner was dropped
};

// Rules of a usable fit.
inline constexpr double kMinDecodedFraction = 0.25;  // of the window's pixels
inline constexpr int kMinDecodedPixels = 25;
inline constexpr double kRansacThresholdPx = 1.0;
inline constexpr double kMinInlierFraction = 0.5;
// Decoded positions are whole pixels: their rounding alone leaves an RMS of
// 0.41 px over both axes.
inline constexpr double kMaxFitRmsPx = 0.75;

// Fits a homography robustly (RANSAC, then least squares on the inliers) to
// the pairs (camPixels[i], projPixels[i]) and applies it to corner.
CornerFit fitCornerHomography(const std::vector<cv::Point2f>& camPixels,
                              const std::vector<cv::Point2f>& projPixels, cv::Point2f corner,
                              int windowArea);

// The decoded pixels within windowPx of corner (a square window), every
// stride-th each way, fitted.
CornerFit fitCorner(const PoseDecoding& decoding, cv::Point2f corner, int windowPx, int stride = 1);

// One pose's corners: camera corners, their fits and the view for the solve.
struct PoseCorners {
  bool boardFound = false;
  std::vector<cv::Point2f> camCorners;
  std::vector<CornerFit> fits;
  CalibrationView view;
};

// Decodes the pose and fits every corner camCorners (found in the white
// photo), and the check points inside the board's squares; the decoded maps
// go when it returns.
PoseCorners fitPoseCorners(const PoseScan& scan, const std::vector<cv::Point2f>& camCorners,
                           const ScanCornerOptions& options);

// Finds the board in the white photo and fits every corner. When the board is
// not found, boardFound is false and the rest is empty.
PoseCorners findPoseCorners(const PoseScan& scan, const ScanCornerOptions& options);

}  // namespace slscan
