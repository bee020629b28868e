/*
 * Measures a reconstructed chessboard scan against the printed board by tying the white photo and
 * the point cloud together through camera pixels. The corners found in the photo select cloud
 * points twice: their hull gives the points for the flatness, and a disc around each corner gives
 * those for its 3D position. Both selections go through the same robust plane fit. Projected
 * pixels stay index-aligned with the cloud throughout, and the measurement is filled step by step,
 * so an early return leaves the later fields at their defaults.
 */
#include "tests/reconstruction/board_measurement.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sstream>

namespace slscan {

namespace {

// Reads count numbers separated by any white space, so line breaks carry no meaning, and ignores
// whatever follows them. False when the file cannot be opened or ends too early.
bool readMatrix(const std::string& path, int count, std::vector<double>* values) {
  std::ifstream file(path);
  values->assign(count, 0);
  for (double& v : *values) {
    if (!(file >> v)) return false;
  }
  return true;
}

struct Plane {
  cv::Vec3d normal;   // unit
  double offset = 0;  // normal . x = offset
  double distance(const cv::Vec3d& p) const { return normal.dot(p) - offset; }
};

// Least squares over the points marked in use: the plane goes through their mean, and its normal
// is the direction in which they scatter least.
Plane fitPlane(const std::vector<cv::Vec3d>& points, const std::vector<char>& use) {
  cv::Vec3d mean(0, 0, 0);
  int n = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (use[i]) mean += points[i], ++n;
  }
  mean /= std::max(n, 1);
  cv::Matx33d scatter = cv::Matx33d::zeros();
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (!use[i]) continue;
    const cv::Vec3d d = points[i] - mean;
    scatter += d * d.t();
  }
  cv::Mat values, vectors;
  // The eigenvectors are the rows, in the order of the values, so row 2 belongs to the smallest
  // scatter.
  cv::eigen(cv::Mat(scatter), values, vectors);  // descending
  Plane plane;
  plane.normal =
      cv::Vec3d(vectors.at<double>(2, 0), vectors.at<double>(2, 1), vectors.at<double>(2, 2));
  plane.offset = plane.normal.dot(mean);
  return plane;
}

// Iterated fit; use ends as the inliers.
Plane robustPlane(const std::vector<cv::Vec3d>& points, std::vector<char>* use) {
  // Needs at least one point, as the median below is read without a check; the callers ask for 100
  // and 20.
  use->assign(points.size(), 1);
  Plane plane = fitPlane(points, *use);
  for (int round = 0; round < 8; ++round) {
    std::vector<double> distances;
    for (const cv::Vec3d& p : points) distances.push_back(std::fabs(plane.distance(p)));
    std::vector<double> sorted = distances;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    // 1.4826 times the median absolute distance estimates the standard deviation of normal noise.
    // A median of 1 mm gives a limit of 4.45 mm; one of 0.2 mm would give 0.89, so the floor of 2
    // mm holds.
    const double limit = std::max(3 * 1.4826 * sorted[sorted.size() / 2], 2.0);
    // All points are judged anew each round, so one left out earlier can come back once the plane
    // has moved.
    for (std::size_t i = 0; i < points.size(); ++i) (*use)[i] = distances[i] <= limit;
    plane = fitPlane(points, *use);
  }
  return plane;
}

}  // namespace

std::string measureBoard(const std::string& folder, const PrintedChessboard& printed,
                         BoardMeasurement* m) {
  *m = BoardMeasurement();
  std::vector<double> k, dist;
  if (!readMatrix(folder + "/reconstruction/input/cam_matrix.txt", 9, &k) ||
      !readMatrix(folder + "/reconstruction/input/cam_distortion.txt", 5, &dist)) {
    return "cannot read the camera calibration of " + folder;
  }
  // The nine numbers are the 3x3 matrix row by row.
  const cv::Mat cameraMatrix = cv::Mat(k).reshape(1, 3).clone();
  const cv::Mat distortion = cv::Mat(dist).clone();
  const cv::Mat white = cv::imread(folder + "/reconstruction/dataSet/1.png", cv::IMREAD_GRAYSCALE);
  std::vector<cv::Point2f> found;
  if (white.empty() ||
      !cv::findChessboardCorners(white, printed.corners, found,
                                 cv::CALIB_CB_ADAPTIVE_THRESH | cv::CALIB_CB_NORMALIZE_IMAGE)) {
    return "no " + std::to_string(printed.corners.width) + "x" +
           std::to_string(printed.corners.height) + " chessboard in the white photo of " + folder;
  }
  cv::cornerSubPix(white, found, {5, 5}, {-1, -1},
                   {cv::TermCriteria::EPS + cv::TermCriteria::COUNT, 50, 0.001});

  // Cloud points back to their camera pixels.
  std::ifstream cloudFile(folder + "/reconstruction/output/3DPointCloud.xyzrgb");
  std::vector<cv::Point3d> cloud;
  std::string line;
  while (std::getline(cloudFile, line)) {
    std::istringstream in(line);
    cv::Point3d p;
    // Only the position is taken; the colours after it are ignored, and a line without three
    // numbers is skipped.
    if (in >> p.x >> p.y >> p.z) cloud.push_back(p);
  }
  if (cloud.empty()) return "no cloud in " + folder;
  std::vector<cv::Point2d> pixels;
  // No rotation or translation, because the cloud is already in the camera frame.
  cv::projectPoints(cloud, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0), cameraMatrix, distortion,
                    pixels);
  std::vector<cv::Point2f> hull;
  cv::convexHull(found, hull);
  m->hullPixels = cv::contourArea(hull);
  std::vector<cv::Vec3d> board;
  std::vector<cv::Point2d> boardPixels;
  for (std::size_t i = 0; i < cloud.size(); ++i) {
    if (cv::pointPolygonTest(hull, cv::Point2f(pixels[i]), false) >= 0) {
      board.emplace_back(cloud[i].x, cloud[i].y, cloud[i].z);
      boardPixels.push_back(pixels[i]);
    }
  }
  m->boardPoints = board.size();
  if (board.size() < 100) return "only " + std::to_string(board.size()) + " points on the board";
  std::vector<char> inliers;
  const Plane plane = robustPlane(board, &inliers);
  double sum2 = 0;
  std::size_t numOfInliers = 0;
  for (std::size_t i = 0; i < board.size(); ++i) {
    if (!inliers[i]) continue;
    const double d = plane.distance(board[i]);
    sum2 += d * d;
    ++numOfInliers;
  }
  m->flatnessRmsMm = std::sqrt(sum2 / std::max<std::size_t>(numOfInliers, 1));
  m->inlierPercent = 100.0 * numOfInliers / board.size();

  m->residuals = cv::Mat(white.size(), CV_8U, cv::Scalar(0));
  for (std::size_t i = 0; i < board.size(); ++i) {
    const cv::Point p(cvRound(boardPixels[i].x), cvRound(boardPixels[i].y));
    if (p.inside({0, 0, white.cols, white.rows})) {
      // A point on the plane gives 128 and one at +1 mm 178; beyond about 2.5 mm either way the
      // value saturates.
      m->residuals.at<uchar>(p) = cv::saturate_cast<uchar>(128 + 50 * plane.distance(board[i]));
    }
  }

  // Corners in 3D.
  std::vector<cv::Point2f> normalized;
  // Without a new camera matrix the results are normalized coordinates, the x and y of a ray at
  // depth 1.
  cv::undistortPoints(found, normalized, cameraMatrix, distortion);
  std::vector<double> spacings;
  for (std::size_t c = 0; c + 1 < found.size(); ++c) {
    // Skips the step from the end of one row to the start of the next: with 9 corners a row, that
    // from 8 to 9.
    if ((c + 1) % printed.corners.width != 0) spacings.push_back(cv::norm(found[c + 1] - found[c]));
  }
  std::nth_element(spacings.begin(), spacings.begin() + spacings.size() / 2, spacings.end());
  const double radius = 0.5 * spacings[spacings.size() / 2];
  std::vector<cv::Vec3d> corners3d(found.size());
  std::vector<char> cornerFound(found.size(), 0);
  for (std::size_t c = 0; c < found.size(); ++c) {
    std::vector<cv::Vec3d> local;
    for (std::size_t i = 0; i < cloud.size(); ++i) {
      const cv::Point2d d = pixels[i] - cv::Point2d(found[c]);
      if (d.x * d.x + d.y * d.y <= radius * radius) {
        local.emplace_back(cloud[i].x, cloud[i].y, cloud[i].z);
      }
    }
    // The corner stays marked as not found, which drops its pairs below.
    if (local.size() < 20) continue;
    std::vector<char> use;
    const Plane near = robustPlane(local, &use);
    const cv::Vec3d ray(normalized[c].x, normalized[c].y, 1);
    // Solves normal . (t * ray) = offset for t. Flipping the normal flips the offset too, so its
    // direction does not matter.
    corners3d[c] = ray * (near.offset / near.normal.dot(ray));
    cornerFound[c] = 1;
  }
  double sum = 0, sumSq = 0;
  const int width = printed.corners.width, height = printed.corners.height;
  for (int r = 0; r < height; ++r) {
    for (int c = 0; c < width; ++c) {
      const int i = r * width + c;
      // Looking only right and down visits each pair once: a 9x7 board has 8 * 7 + 9 * 6 = 110.
      for (const int j : {c + 1 < width ? i + 1 : -1, r + 1 < height ? i + width : -1}) {
        if (j < 0 || !cornerFound[i] || !cornerFound[j]) continue;
        // Positive when the corners lie too far apart. Signs cancel in the mean, which shows an
        // error of scale, but not in the RMS.
        const double e = cv::norm(corners3d[i] - corners3d[j]) - printed.squareMm;
        m->pairs.push_back({i, j, e});
        sum += e;
        sumSq += e * e;
      }
    }
  }
  const double pairs = static_cast<double>(m->pairs.size());
  m->spacingMeanErrorMm = pairs > 0 ? sum / pairs : NAN;
  m->spacingRmsErrorMm = pairs > 0 ? std::sqrt(sumSq / pairs) : NAN;
  return "";
}

}  // namespace slscan
