/*
 * Turns the photos of one pose into pairs of camera and projector positions for the board's
 * corners. Loading has two steps, white photo and then patterns, so that a caller can look for the
 * board in between. fitPoseCorners decodes the photos once, then has fitCorner gather the decoded
 * pixels around each corner and square centre, and fitCornerHomography carries that point over to
 * the projector. Loading problems come back as texts and unusable corners as drop reasons.
 * Parallel steps write to slots sized beforehand, and results are collected afterwards in index
 * order.
 */
#include "calibration/scan_corners.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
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

namespace {}  // namespace

// The overload with an error code does not throw: a dataSet folder that is absent or cannot be
// examined simply means that poseDir itself is used.
std::string poseImageFolder(const std::string& poseDir) {
  const fs::path dataSet = fs::path(poseDir) / "reconstruction" / "dataSet";
  std::error_code error;
  return fs::is_directory(dataSet, error) ? dataSet.string() : poseDir;
}

std::string poseFolderProblem(const std::string& poseDir) {
  std::error_code error;
  const fs::file_status status = fs::status(poseDir, error);
  // Tested before error, because a missing path may set error as well and would then get the
  // vaguer message below.
  if (status.type() == fs::file_type::not_found) {
    return "the pose folder " + poseDir + " does not exist; check the path.";
  }
  if (error) return "the pose folder " + poseDir + " cannot be read (" + error.message() + ").";
  if (!fs::is_directory(status)) {
    return poseDir + " is a file, not a folder: give the folder that holds a pose's photos.";
  }
  // Both are checked, as a readable work folder may hold an unreadable dataSet. Without a dataSet
  // the two are the same folder.
  for (const std::string& folder : {poseDir, poseImageFolder(poseDir)}) {
    fs::directory_iterator listing(folder, error);
    // Opening the listing shows that names can be read, but opening the photos also needs search
    // permission on the folder, which X_OK asks for.
    if (!error && access(folder.c_str(), R_OK | X_OK) != 0) {
      error = std::error_code(errno, std::generic_category());
    }
    if (error) {
      return "the pose folder " + folder + " cannot be read (" + error.message() +
             "); give the program read access to it.";
    }
  }
  return "";
}

namespace {

// Indexes count from 0 and file names from 1: photo 0 is 1.png.
std::string photoPath(const PoseScan& scan, int i) {
  return (fs::path(scan.folder) / (std::to_string(i + 1) + ".png")).string();
}

// Why photo i of the pose cannot be read, or empty when it is there.
std::string photoMissing(const PoseScan& scan, int i) {
  std::error_code error;
  const std::string path = photoPath(scan, i);
  // For a file that is plainly absent, exists() returns false and leaves error clear. An error
  // below therefore means that the path could not be examined.
  if (fs::exists(path, error)) return "";
  const int count = static_cast<int>(scan.photos.size());
  if (error) return path + " cannot be read (" + error.message() + ").";
  return path + " is missing: a pose needs the " + std::to_string(count) + " photos 1.png ... " +
         std::to_string(count) +
         ".png of one scan (the projector size in zebConfig.xml sets their number).";
}

}  // namespace

// Checks the folder itself, so it can be called without an earlier poseFolderProblem.
std::string loadPoseWhitePhoto(const std::string& poseDir, int count, PoseScan& scan) {
  const std::string folderProblem = poseFolderProblem(poseDir);
  if (!folderProblem.empty()) return folderProblem;
  scan.name = poseDir;
  scan.folder = poseImageFolder(poseDir);
  // Sized before photoMissing is called, which takes the number of photos for its message from
  // here. It also clears photos of an earlier pose when scan is reused.
  scan.photos.assign(count, cv::Mat());
  const std::string missing = photoMissing(scan, 0);
  if (!missing.empty()) return missing;
  std::string problem;
  if (!readGrayImage(photoPath(scan, 0), scan.photos[0], nullptr, &problem)) {
    return photoPath(scan, 0) + " cannot be read as an image" +
           (problem.empty() ? "" : " (" + problem + ")") + "; scan the pose again.";
  }
  return "";
}

std::string loadPosePatterns(PoseScan& scan) {
  const int count = static_cast<int>(scan.photos.size());
  // Looks for all files before decoding any, so a missing photo is reported at once.
  for (int i = 1; i < count; ++i) {
    const std::string missing = photoMissing(scan, i);
    if (!missing.empty()) return missing;
  }
  // Decoding the PNGs is most of a pose's time: in parallel. A PNG whose
  // header gives another size than 1.png's is refused before memory is taken
  // for its pixels.
  const cv::Size expected = scan.photos[0].size();
  std::vector<std::string> problems(count);
  // Block i handles photo i + 1, because the white photo is already loaded. Each block writes only
  // its own photo and problem text, so no lock is needed.
  runBlocks(count - 1, workerThreadCount(), [&](int i) {
    readGrayImage(photoPath(scan, i + 1), scan.photos[i + 1], nullptr, &problems[i + 1], expected);
  });
  // Checked in file order after all threads are done, so the photo reported does not depend on
  // which thread finished first.
  for (int i = 1; i < count; ++i) {
    // A refused photo is empty, and its header tells why. With 1280 x 960 expected, a header of
    // 640 x 480 becomes size and gives the size message; a header of 1280 x 960 leaves size empty,
    // so the pixels were unreadable.
    const cv::Size header = scan.photos[i].empty() ? pngImageSize(photoPath(scan, i)) : cv::Size();
    const cv::Size size = header.empty() || header == expected ? scan.photos[i].size() : header;
    if (size.empty()) {
      return photoPath(scan, i) + " cannot be read as an image" +
             (problems[i].empty() ? "" : " (" + problems[i] + ")") + "; scan the pose again.";
    }
    if (size != expected) {
      return photoPath(scan, i) + " is " + sizeText(size) + " pixels, but 1.png is " +
             sizeText(expected) + "; all photos of a pose must have the same size.";
    }
  }
  // Equal means are refused too: the white photo has to be strictly brighter on average.
  if (cv::mean(scan.photos[0])[0] <= cv::mean(scan.photos[1])[0]) {
    return "the photos of " + scan.folder +
           " are in the wrong order: 1.png (white) is not brighter than 2.png (black); name "
           "them in the order task 1 takes them.";
  }
  return "";
}

std::string loadPoseScan(const std::string& poseDir, int count, PoseScan& scan) {
  const std::string problem = loadPoseWhitePhoto(poseDir, count, scan);
  return problem.empty() ? loadPosePatterns(scan) : problem;
}

PoseDecoding decodePose(const PoseScan& scan, const ScanCornerOptions& options) {
  DecodingInput input;
  input.photos = scan.photos;  // shares the pixels
  input.layout = PatternLayout::of(options.projSize.width, options.projSize.height);
  // The layout follows from projSize, so photos taken for another projector size stop here instead
  // of being decoded as the wrong patterns.
  CV_Assert(static_cast<int>(scan.photos.size()) == input.layout.numberOfImgs());
  input.projWidth = options.projSize.width;
  input.projHeight = options.projSize.height;
  input.blackThreshold = options.blackThreshold;
  input.whiteThreshold = options.whiteThreshold;
  DecodedMaps maps = GrayCodeDecoder().decode(input, nullptr);  // no progress texts
  const int w = maps.width;
  const int h = maps.height;
  PoseDecoding decoding;
  // The headers only point into the vectors of maps, which go when this function returns. clone()
  // gives the result its own pixels.
  decoding.decoded = cv::Mat(h, w, CV_8U, maps.mask.data()).clone();
  decoding.projX = cv::Mat(h, w, CV_32F, maps.decodedCols.data()).clone();
  decoding.projY = cv::Mat(h, w, CV_32F, maps.decodedRows.data()).clone();
  return decoding;
}

int defaultWindowPx(cv::Size camSize) {
  // One sixtieth of the width, but at least 8: 1280 gives 21, 1600 gives 27, and 300 would give 5
  // and is raised to 8.
  return std::max(8, static_cast<int>(std::lround(camSize.width / 60.0)));
}

// The two lists are paired by index. A dropped fit still carries the counts reached so far, with
// kept false and the reason set.
CornerFit fitCornerHomography(const std::vector<cv::Point2f>& camPixels,
                              const std::vector<cv::Point2f>& projPixels, cv::Point2f corner,
                              int windowArea) {
  CornerFit fit;
  fit.pixels = static_cast<int>(camPixels.size());
  // A window of 43 x 43 has 1849 pixels and needs 463 decoded, a quarter rounded up. For small
  // windows the fixed minimum takes over: 49 pixels would need 13, but 25 are asked for.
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
  // The threshold applies to distances in projector pixels, as those are the target points. The
  // minimum above ensures more than the four pairs a homography needs.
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
  // Selects from all pairs, not from the previous inliers, so a pixel that RANSAC rejected can
  // come back once the fit is better.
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
  // Each pass fits the current inliers, then judges all pixels by the new fit. If inliers run
  // short or a fit fails, the last good h stays, and inCam and inProj still match it for the
  // checks below.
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
  // Both limits count: of 1000 pixels 500 must agree, but of 40 pixels it takes 25, not 20. Past
  // this point the lists are not empty, so the mean below has a divisor.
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
    // Squared distance over both axes: residuals of (0.3, 0.4) throughout add 0.25 each and give
    // an RMS of 0.5, which passes the limit.
    sum += d.dot(d);
  }
  fit.rmsPx = std::sqrt(sum / static_cast<double>(mapped.size()));
  if (fit.rmsPx > kMaxFitRmsPx) {
    fit.dropReason = "poor fit (residual RMS " + std::to_string(fit.rmsPx) + " px)";
    return fit;
  }
  // The corner is the local origin, so this entry alone is its divisor in the projection.
  const double w = h.at<double>(2, 2);
  // Written as a negated comparison so that a NaN is dropped as well.
  if (!(std::fabs(w) > 1e-12)) {
    fit.dropReason = "the fitted homography sends the corner to infinity";
    return fit;
  }
  // Applying h to (0, 0, 1) leaves its third column, which is then divided by w: (1280, 800, 2)
  // gives the pixel (640, 400).
  fit.projPixel = cv::Point2f(static_cast<float>(h.at<double>(0, 2) / w),
                              static_cast<float>(h.at<double>(1, 2) / w));
  fit.kept = true;
  return fit;
}

CornerFit fitCorner(const PoseDecoding& decoding, cv::Point2f corner, int windowPx, int stride) {
  // Rounding only places the window on whole pixels. The fit is still evaluated at the unrounded
  // corner.
  const int cx = static_cast<int>(std::lround(corner.x));
  const int cy = static_cast<int>(std::lround(corner.y));
  // For windowPx 20 this is 41 at stride 1 and 21 at stride 2.
  const int side = 2 * (windowPx / stride) + 1;  // samples along the window's side
  std::vector<cv::Point2f> camPixels, projPixels;
  for (int dy = -windowPx; dy <= windowPx; dy += stride) {
    const int y = cy + dy;
    if (y < 0 || y >= decoding.decoded.rows) continue;
    const std::uint8_t* decoded = decoding.decoded.ptr<std::uint8_t>(y);
    for (int dx = -windowPx; dx <= windowPx; dx += stride) {
      const int x = cx + dx;
      if (x < 0 || x >= decoding.decoded.cols || !decoded[x]) continue;
      camPixels.emplace_back(static_cast<float>(x), static_cast<float>(y));
      projPixels.emplace_back(decoding.projX.at<float>(y, x), decoding.projY.at<float>(y, x));
    }
  }
  // The area is that of the full window even where the image edge cuts it off, so a corner close
  // to the edge is more easily dropped for too few pixels.
  return fitCornerHomography(camPixels, projPixels, corner, side * side);
}

namespace {

// Points inside the board for the flatness check: the centre of every square
// between four corners (the mean of the four, which lies inside it in any
// view), fitted like a corner from every second pixel each way: a quarter of
// the time, and for a check the fit's 0.1 px from a quarter of the pixels
// (twice the corners') is plenty.
void fitCheckPoints(const PoseDecoding& decoding, const std::vector<cv::Point2f>& corners,
                    cv::Size board, int windowPx, CalibrationView& view) {
  std::vector<cv::Point2f> centres;
  // Stops one short each way, since every square needs a right and a lower neighbour: a 9 x 6
  // board has 8 x 5 = 40 centres. The corners must be stored row by row for the index to hold.
  for (int r = 0; r + 1 < board.height; ++r) {
    for (int c = 0; c + 1 < board.width; ++c) {
      const int i = r * board.width + c;
      centres.push_back(0.25f * (corners[i] + corners[i + 1] + corners[i + board.width] +
                                 corners[i + board.width + 1]));
    }
  }
  std::vector<CornerFit> fits(centres.size());
  runBlocks(static_cast<int>(centres.size()), workerThreadCount(),
            [&](int i) { fits[i] = fitCorner(decoding, centres[i], windowPx, 2); });
  for (std::size_t i = 0; i < centres.size(); ++i) {
    // A centre that cannot be fitted is left out without a count or reason; the two check lists
    // stay paired.
    if (!fits[i].kept) continue;
    view.checkCamPixels.push_back(centres[i]);
    view.checkProjPixels.push_back(fits[i].projPixel);
  }
}

}  // namespace

PoseCorners fitPoseCorners(const PoseScan& scan, const std::vector<cv::Point2f>& camCorners,
                           const ScanCornerOptions& options) {
  PoseCorners pose;
  pose.view.name = scan.name;
  pose.boardFound = true;
  pose.camCorners = camCorners;
  const PoseDecoding decoding = decodePose(scan, options);
  const int windowPx =
      options.windowPx > 0 ? options.windowPx : defaultWindowPx(scan.photos[0].size());
  CalibrationView& view = pose.view;
  view.cornersFound = static_cast<int>(pose.camCorners.size());
  // Sized before the threads start, so each one assigns to its own existing element.
  pose.fits.resize(pose.camCorners.size());
  runBlocks(view.cornersFound, workerThreadCount(),
            [&](int i) { pose.fits[i] = fitCorner(decoding, pose.camCorners[i], windowPx); });
  view.camBoardPoints = printedBoardPoints(options.boardSize, options.squareMm);
  // The camera keeps all found corners, since they come from the white photo and do not depend on
  // the decoding.
  view.camPixels = pose.camCorners;
  for (int i = 0; i < view.cornersFound; ++i) {
    if (pose.fits[i].kept) {
      // These three lists grow together, so entry j is one corner on the board, in the projector
      // and in the camera. The stereo solve relies on that pairing.
      view.projBoardPoints.push_back(view.camBoardPoints[i]);
      view.projPixels.push_back(pose.fits[i].projPixel);
      view.projCamPixels.push_back(pose.camCorners[i]);
    } else {
      ++view.cornersDropped;
      // The column and row come from the row-by-row order: on a board 9 wide, corner 20 is column
      // 2, row 2.
      view.dropReasons.push_back("corner " + std::to_string(i) + " (column " +
                                 std::to_string(i % options.boardSize.width) + ", row " +
                                 std::to_string(i / options.boardSize.width) +
                                 "): " + pose.fits[i].dropReason);
    }
  }
  fitCheckPoints(decoding, pose.camCorners, options.boardSize, windowPx, view);
  return pose;
}

PoseCorners findPoseCorners(const PoseScan& scan, const ScanCornerOptions& options) {
  std::vector<cv::Point2f> corners;
  if (!findChessboard(scan.photos[0], options.boardSize, &corners)) {
    // Returns before any decoding, with the name as the only thing filled in.
    PoseCorners pose;
    pose.view.name = scan.name;
    return pose;
  }
  return fitPoseCorners(scan, corners, options);
}

}  // namespace slscan
