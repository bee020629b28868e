// Accuracy of a reconstructed chessboard scan: how flat the board is and how
// far apart its corners are.
// Usage: board_measure FOLDER [--corners CxR] [--square MM] [--verbose]
//                      [--residuals IMAGE.png]
// FOLDER is a reconstructed work folder (reconstruction/output/3DPointCloud.xyzrgb,
// the white photo reconstruction/dataSet/1.png and the camera calibration in
// reconstruction/input/). Defaults: 9x7 inner corners, 75 mm squares.
//
// - board points: cloud points whose camera pixel lies inside the convex hull
//   of the printed corners found in the white photo;
// - flatness: a plane fitted to them by iterated least squares, points
//   beyond 3 robust standard deviations (and beyond 2 mm) left out; RMS of the
//   inliers' distances and the inliers' share;
// - corner spacing: each corner's 3D position is the camera ray through the
//   corner met with a plane fitted to the board points within half a square
//   of it (in the photo: half the median distance of neighbouring corners);
//   the distance of each pair of neighbouring corners against the square.
// Camera frame, mm; pixel centres at whole numbers.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace {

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
  cv::eigen(cv::Mat(scatter), values, vectors);  // descending
  Plane plane;
  plane.normal =
      cv::Vec3d(vectors.at<double>(2, 0), vectors.at<double>(2, 1), vectors.at<double>(2, 2));
  plane.offset = plane.normal.dot(mean);
  return plane;
}

// Iterated fit; use ends as the inliers.
Plane robustPlane(const std::vector<cv::Vec3d>& points, std::vector<char>* use) {
  use->assign(points.size(), 1);
  Plane plane = fitPlane(points, *use);
  for (int round = 0; round < 8; ++round) {
    std::vector<double> distances;
    for (const cv::Vec3d& p : points) distances.push_back(std::fabs(plane.distance(p)));
    std::vector<double> sorted = distances;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    const double limit = std::max(3 * 1.4826 * sorted[sorted.size() / 2], 2.0);
    for (std::size_t i = 0; i < points.size(); ++i) (*use)[i] = distances[i] <= limit;
    plane = fitPlane(points, *use);
  }
  return plane;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "Usage: board_measure FOLDER [--corners CxR] [--square MM]\n";
    return 2;
  }
  const std::string folder = argv[1];
  cv::Size corners(9, 7);
  double square = 75;
  bool verbose = false;
  std::string residualImage;  // distance from the plane per pixel, 128 + 50 per mm
  for (int i = 2; i < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--verbose") {
      verbose = true;
      --i;
      continue;
    }
    if (i + 1 >= argc) break;
    if (option == "--residuals") residualImage = argv[i + 1];
    if (option == "--corners") {
      std::sscanf(argv[i + 1], "%dx%d", &corners.width, &corners.height);
    } else if (option == "--square") {
      square = std::atof(argv[i + 1]);
    }
  }
  std::vector<double> k, dist;
  if (!readMatrix(folder + "/reconstruction/input/cam_matrix.txt", 9, &k) ||
      !readMatrix(folder + "/reconstruction/input/cam_distortion.txt", 5, &dist)) {
    std::cerr << "board_measure: cannot read the camera calibration of " << folder << "\n";
    return 1;
  }
  const cv::Mat cameraMatrix = cv::Mat(k).reshape(1, 3).clone();
  const cv::Mat distortion = cv::Mat(dist).clone();
  const cv::Mat white = cv::imread(folder + "/reconstruction/dataSet/1.png", cv::IMREAD_GRAYSCALE);
  std::vector<cv::Point2f> found;
  if (white.empty() ||
      !cv::findChessboardCorners(white, corners, found,
                                 cv::CALIB_CB_ADAPTIVE_THRESH | cv::CALIB_CB_NORMALIZE_IMAGE)) {
    std::cerr << "board_measure: no " << corners.width << "x" << corners.height
              << " chessboard in the white photo of " << folder << "\n";
    return 1;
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
    if (in >> p.x >> p.y >> p.z) cloud.push_back(p);
  }
  if (cloud.empty()) {
    std::cerr << "board_measure: no cloud in " << folder << "\n";
    return 1;
  }
  std::vector<cv::Point2d> pixels;
  cv::projectPoints(cloud, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0), cameraMatrix, distortion,
                    pixels);
  std::vector<cv::Point2f> hull;
  cv::convexHull(found, hull);
  std::vector<cv::Vec3d> board;
  std::vector<cv::Point2d> boardPixels;
  for (std::size_t i = 0; i < cloud.size(); ++i) {
    if (cv::pointPolygonTest(hull, cv::Point2f(pixels[i]), false) >= 0) {
      board.emplace_back(cloud[i].x, cloud[i].y, cloud[i].z);
      boardPixels.push_back(pixels[i]);
    }
  }
  if (board.size() < 100) {
    std::cerr << "board_measure: only " << board.size() << " points on the board\n";
    return 1;
  }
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

  if (!residualImage.empty()) {
    cv::Mat image(white.size(), CV_8U, cv::Scalar(0));
    for (std::size_t i = 0; i < board.size(); ++i) {
      const cv::Point p(cvRound(boardPixels[i].x), cvRound(boardPixels[i].y));
      if (p.inside({0, 0, image.cols, image.rows})) {
        image.at<uchar>(p) = cv::saturate_cast<uchar>(128 + 50 * plane.distance(board[i]));
      }
    }
    cv::imwrite(residualImage, image);
  }

  // Corners in 3D.
  std::vector<cv::Point2f> normalized;
  cv::undistortPoints(found, normalized, cameraMatrix, distortion);
  std::vector<double> spacings;
  for (std::size_t c = 0; c + 1 < found.size(); ++c) {
    if ((c + 1) % corners.width != 0) spacings.push_back(cv::norm(found[c + 1] - found[c]));
  }
  std::nth_element(spacings.begin(), spacings.begin() + spacings.size() / 2, spacings.end());
  const double radius = 0.5 * spacings[spacings.size() / 2];
  std::vector<cv::Vec3d> corners3d(found.size());
  std::vector<char> cornerFound(found.size(), 0);
  for (std::size_t c = 0; c < found.size(); ++c) {
    std::vector<cv::Vec3d> local;
    for (std::size_t i = 0; i < board.size(); ++i) {
      const cv::Point2d d = boardPixels[i] - cv::Point2d(found[c]);
      if (d.x * d.x + d.y * d.y <= radius * radius) local.push_back(board[i]);
    }
    if (local.size() < 20) continue;
    std::vector<char> use;
    const Plane near = robustPlane(local, &use);
    const cv::Vec3d ray(normalized[c].x, normalized[c].y, 1);
    corners3d[c] = ray * (near.offset / near.normal.dot(ray));
    cornerFound[c] = 1;
  }
  double sum = 0, sumSq = 0;
  int pairs = 0;
  for (int r = 0; r < corners.height; ++r) {
    for (int c = 0; c < corners.width; ++c) {
      const int i = r * corners.width + c;
      for (const int j :
           {c + 1 < corners.width ? i + 1 : -1, r + 1 < corners.height ? i + corners.width : -1}) {
        if (j < 0 || !cornerFound[i] || !cornerFound[j]) continue;
        const double e = cv::norm(corners3d[i] - corners3d[j]) - square;
        if (verbose) std::printf("pair %d-%d: %+.3f mm\n", i, j, e);
        sum += e;
        sumSq += e * e;
        ++pairs;
      }
    }
  }
  std::printf("hull_pixels: %.0f\n", cv::contourArea(hull));
  std::printf("board_points: %zu\n", board.size());
  std::printf("flatness_rms_mm: %.3f\n", std::sqrt(sum2 / std::max<std::size_t>(numOfInliers, 1)));
  std::printf("inlier_percent: %.1f\n", 100.0 * numOfInliers / board.size());
  std::printf("corner_pairs: %d\n", pairs);
  std::printf("spacing_mean_error_mm: %.3f\n", pairs ? sum / pairs : NAN);
  std::printf("spacing_rms_error_mm: %.3f\n", pairs ? std::sqrt(sumSq / pairs) : NAN);
  return 0;
}
