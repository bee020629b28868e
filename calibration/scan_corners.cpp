#include "calibration/scan_corners.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "calibration/board_plane.h"
#include "calibration/chessboard_corners.h"
#include "decoding/pattern_decoding.h"
#include "output/size_text.h"
#include "platform/image_file.h"
#include "platform/worker_threads.h"

namespace slscan {

namespace fs = std::filesystem;

namespace {


}  // namespace

std::string poseImageFolder(const std::string& poseDir) {
  const fs::path dataSet = fs::path(poseDir) / "reconstruction" / "dataSet";
  std::error_code error;
  return fs::is_directory(dataSet, error) ? dataSet.string() : poseDir;
}

std::string loadPoseScan(const std::string& poseDir, int count, PoseScan& scan) {
  std::error_code error;
  if (!fs::is_directory(poseDir, error)) {
    return "the pose folder " + poseDir + " does not exist; check the path.";
  }
  scan.name = poseDir;
  scan.folder = poseImageFolder(poseDir);
  scan.photos.assign(count, cv::Mat());
  auto pathOf = [&](int i) {
    return (fs::path(scan.folder) / (std::to_string(i + 1) + ".png")).string();
  };
  for (int i = 0; i < count; ++i) {
    if (!fs::exists(pathOf(i), error)) {
      return pathOf(i) + " is missing: a pose needs the " + std::to_string(count) +
             " photos 1.png ... " + std::to_string(count) +
             ".png of one scan (the projector size in zebConfig.xml sets their number).";
    }
  }
  // Decoding the PNGs is most of a pose's time: in parallel. A PNG whose
  // header gives another size than 1.png's is refused before memory is taken
  // for its pixels.
  const cv::Size expected = pngImageSize(pathOf(0));
  std::vector<std::string> problems(count);
  runBlocks(count, workerThreadCount(), [&](int i) {
    readGrayImage(pathOf(i), scan.photos[i], nullptr, &problems[i], expected);
  });
  for (int i = 0; i < count; ++i) {
    const cv::Size header =
        scan.photos[i].empty() && !expected.empty() ? pngImageSize(pathOf(i)) : cv::Size();
    const cv::Size size = header.empty() || header == expected ? scan.photos[i].size() : header;
    if (size.empty()) {
      return pathOf(i) + " cannot be read as an image" +
             (problems[i].empty() ? "" : " (" + problems[i] + ")") + "; scan the pose again.";
    }
    if (size != scan.photos[0].size()) {
      return pathOf(i) + " is " + sizeText(size) + " pixels, but 1.png is " +
             sizeText(scan.photos[0].size()) + "; all photos of a pose must have the same size.";
    }
  }
  if (cv::mean(scan.photos[0])[0] <= cv::mean(scan.photos[1])[0]) {
    return "the photos of " + scan.folder +
           " are in the wrong order: 1.png (white) is not brighter than 2.png (black); name "
           "them in the order task 1 takes them.";
  }
  return "";
}

PoseDecoding decodePose(const PoseScan& scan, const ScanCornerOptions& options) {
  DecodingInput input;
  input.photos = scan.photos;  // shares the pixels
  input.layout = PatternLayout::of(options.projSize.width, options.projSize.height);
  CV_Assert(static_cast<int>(scan.photos.size()) == input.layout.numberOfImgs());
  input.projWidth = options.projSize.width;
  input.projHeight = options.projSize.height;
  input.blackThreshold = options.blackThreshold;
  input.whiteThreshold = options.whiteThreshold;
  DecodedMaps maps = GrayCodeDecoder().decode(input, nullptr);  // no progress texts
  const int w = maps.width;
  const int h = maps.height;
  PoseDecoding decoding;
  decoding.decoded = cv::Mat(h, w, CV_8U, maps.mask.data()).clone();
  decoding.projX = cv::Mat(h, w, CV_32F, maps.decodedCols.data()).clone();
  decoding.projY = cv::Mat(h, w, CV_32F, maps.decodedRows.data()).clone();
  return decoding;
}

int defaultWindowPx(cv::Size camSize) {
  return std::max(8, static_cast<int>(std::lround(camSize.width / 60.0)));
}

CornerFit fitCornerHomography(const std::vector<cv::Point2f>& camPixels,
                              const std::vector<cv::Point2f>& projPixels, cv::Point2f corner,
                              int windowArea) {
  CornerFit fit;
  fit.pixels = static_cast<int>(camPixels.size());
  const int needed =
      std::max(kMinDecodedPixels, static_cast<int>(std::ceil(kMinDecodedFraction * windowArea)));
  if (fit.pixels < needed) {
    fit.dropReason = "too few decoded pixels (" + std::to_string(fit.pixels) + " of " +
                     std::to_string(windowArea) + ")";
    return fit;
  }
  // Camera pixels relative to the corner: the corner maps to H * (0, 0, 1).
  std::vector<cv::Point2f> local(camPixels.size());
  for (std::size_t i = 0; i < camPixels.size(); ++i) local[i] = camPixels[i] - corner;
  std::vector<unsigned char> inlierMask;
  cv::Mat h = cv::findHomography(local, projPixels, cv::RANSAC, kRansacThresholdPx, inlierMask,
                                 2000, 0.999);
  if (h.empty()) {
    fit.dropReason = "no homography fits the decoded pixels";
    return fit;
  }
  // RANSAC's model comes from four rounded positions: the least-squares fit
  // (refined by Levenberg-Marquardt) of its inliers takes the inliers again,
  // twice.
  std::vector<cv::Point2f> inCam, inProj;
  auto selectInliers = [&] {
    inCam.clear();
    inProj.clear();
    for (std::size_t i = 0; i < local.size(); ++i) {
      if (inlierMask[i]) {
        inCam.push_back(local[i]);
        inProj.push_back(projPixels[i]);
      }
    }
  };
  selectInliers();
  for (int pass = 0; pass < 2 && static_cast<int>(inCam.size()) >= kMinDecodedPixels; ++pass) {
    const cv::Mat refined = cv::findHomography(inCam, inProj, 0);
    if (refined.empty()) break;
    h = refined;
    std::vector<cv::Point2f> all;
    cv::perspectiveTransform(local, all, h);
    for (std::size_t i = 0; i < local.size(); ++i) {
      inlierMask[i] = cv::norm(all[i] - projPixels[i]) <= kRansacThresholdPx ? 1 : 0;
    }
    selectInliers();
  }
  fit.inliers = static_cast<int>(inCam.size());
  if (fit.inliers < kMinInlierFraction * fit.pixels || fit.inliers < kMinDecodedPixels) {
    fit.dropReason = "poor fit (" + std::to_string(fit.inliers) + " of " +
                     std::to_string(fit.pixels) + " decoded pixels agree)";
    return fit;
  }
  std::vector<cv::Point2f> mapped;
  cv::perspectiveTransform(inCam, mapped, h);
  double sum = 0;
  for (std::size_t i = 0; i < mapped.size(); ++i) {
    const cv::Point2f d = mapped[i] - inProj[i];
    sum += d.dot(d);
  }
  fit.rmsPx = std::sqrt(sum / static_cast<double>(mapped.size()));
  if (fit.rmsPx > kMaxFitRmsPx) {
    fit.dropReason = "poor fit (residual RMS " + std::to_string(fit.rmsPx) + " px)";
    return fit;
  }
  const double w = h.at<double>(2, 2);
  if (!(std::fabs(w) > 1e-12)) {
    fit.dropReason = "the fitted homography sends the corner to infinity";
    return fit;
  }
  fit.projPixel = cv::Point2f(static_cast<float>(h.at<double>(0, 2) / w),
                              static_cast<float>(h.at<double>(1, 2) / w));
  fit.kept = true;
  return fit;
}

CornerFit fitCorner(const PoseDecoding& decoding, cv::Point2f corner, int windowPx) {
  const int cx = static_cast<int>(std::lround(corner.x));
  const int cy = static_cast<int>(std::lround(corner.y));
  const int side = 2 * windowPx + 1;
  std::vector<cv::Point2f> camPixels, projPixels;
  for (int y = std::max(0, cy - windowPx); y <= std::min(decoding.decoded.rows - 1, cy + windowPx);
       ++y) {
    const std::uint8_t* decoded = decoding.decoded.ptr<std::uint8_t>(y);
    for (int x = std::max(0, cx - windowPx);
         x <= std::min(decoding.decoded.cols - 1, cx + windowPx); ++x) {
      if (!decoded[x]) continue;
      camPixels.emplace_back(static_cast<float>(x), static_cast<float>(y));
      projPixels.emplace_back(decoding.projX.at<float>(y, x), decoding.projY.at<float>(y, x));
    }
  }
  return fitCornerHomography(camPixels, projPixels, corner, side * side);
}

PoseCorners findPoseCorners(const PoseScan& scan, const ScanCornerOptions& options) {
  PoseCorners pose;
  pose.view.name = scan.name;
  if (!findChessboard(scan.photos[0], options.boardSize, &pose.camCorners)) return pose;
  pose.boardFound = true;
  const PoseDecoding decoding = decodePose(scan, options);
  const int windowPx =
      options.windowPx > 0 ? options.windowPx : defaultWindowPx(scan.photos[0].size());
  CalibrationView& view = pose.view;
  view.cornersFound = static_cast<int>(pose.camCorners.size());
  pose.fits.resize(pose.camCorners.size());
  runBlocks(view.cornersFound, workerThreadCount(),
            [&](int i) { pose.fits[i] = fitCorner(decoding, pose.camCorners[i], windowPx); });
  view.camBoardPoints = printedBoardPoints(options.boardSize, options.squareMm);
  view.camPixels = pose.camCorners;
  for (int i = 0; i < view.cornersFound; ++i) {
    if (pose.fits[i].kept) {
      view.projBoardPoints.push_back(view.camBoardPoints[i]);
      view.projPixels.push_back(pose.fits[i].projPixel);
      view.projCamPixels.push_back(pose.camCorners[i]);
    } else {
      ++view.cornersDropped;
    }
  }
  return pose;
}

}  // namespace slscan
