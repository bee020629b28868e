#include "calibration/chessboard_corners.h"

#include <algorithm>
#include <cmath>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

namespace slscan {

namespace {

constexpr double kCornerBlurSigma = 1.5;  // px

// Half side of the corner fit's window: 0.4 of the shortest step between
// neighbouring corners, 2 to 20 px.
int cornerWindow(cv::Size patternSize, const std::vector<cv::Point2f>& corners) {
  const int cols = patternSize.width;
  double shortest = 1e30;
  for (int r = 0; r < patternSize.height; ++r) {
    for (int c = 0; c < cols; ++c) {
      const cv::Point2f p = corners[r * cols + c];
      if (c + 1 < cols) shortest = std::min(shortest, cv::norm(corners[r * cols + c + 1] - p));
      if (r + 1 < patternSize.height) {
        shortest = std::min(shortest, cv::norm(corners[(r + 1) * cols + c] - p));
      }
    }
  }
  return std::clamp(static_cast<int>(0.4 * shortest), 2, 20);
}

// Mean gray level of a small patch centred at p (replicated beyond the border).
double patchMean(const cv::Mat& gray, cv::Point2f p, float side) {
  const int size = std::max(3, static_cast<int>(side));
  cv::Mat patch;
  cv::getRectSubPix(gray, cv::Size(size, size), p, patch, CV_32F);
  return cv::mean(patch)[0];
}

// The grid turned a quarter turn: new (c, r) = old (r, n - 1 - c), n = cols = rows.
void turnSquareGrid(int n, std::vector<cv::Point2f>& corners) {
  std::vector<cv::Point2f> turned(corners.size());
  for (int r = 0; r < n; ++r) {
    for (int c = 0; c < n; ++c) turned[r * n + c] = corners[(n - 1 - c) * n + r];
  }
  corners.swap(turned);
}

// False when the found corners are not a whole board as it should be: the
// detector also returns part of a larger board (a 9 x 6 inside a 7 x 12), and
// a board whose outer squares are cut off (a projected board running off the
// edge of the calibration board), with its last corners on the cut. Outside
// the corners lies the board's outer ring of squares, alternating as strongly
// as the ring just inside them; beyond a whole board comes its white border,
// beyond part of a larger one a second ring in the first ring's colours
// swapped.
bool boardIsWhole(const cv::Mat& gray, cv::Size patternSize,
                  const std::vector<cv::Point2f>& corners) {
  const int cols = patternSize.width;
  const int rows = patternSize.height;
  auto at = [&](int c, int r) { return corners[r * cols + c]; };
  const float side = 0.3f * static_cast<float>(cv::norm(at(1, 0) - at(0, 0)));
  // Each side: its corners and the neighbours one step inwards.
  struct Side {
    std::vector<cv::Point2f> edge, inner;
  };
  std::vector<Side> sides(4);
  for (int c = 0; c < cols; ++c) {
    sides[0].edge.push_back(at(c, 0));
    sides[0].inner.push_back(at(c, 1));
    sides[1].edge.push_back(at(c, rows - 1));
    sides[1].inner.push_back(at(c, rows - 2));
  }
  for (int r = 0; r < rows; ++r) {
    sides[2].edge.push_back(at(0, r));
    sides[2].inner.push_back(at(1, r));
    sides[3].edge.push_back(at(cols - 1, r));
    sides[3].inner.push_back(at(cols - 2, r));
  }
  auto alternation = [](const std::vector<double>& ring) {
    double sum = 0;
    for (std::size_t i = 0; i + 1 < ring.size(); ++i) sum += std::abs(ring[i + 1] - ring[i]);
    return sum / std::max<std::size_t>(1, ring.size() - 1);
  };
  for (const Side& s : sides) {
    std::vector<double> inside, first, second;
    for (std::size_t i = 0; i + 1 < s.edge.size(); ++i) {
      const cv::Point2f mid = 0.5f * (s.edge[i] + s.edge[i + 1]);
      const cv::Point2f out = 0.5f * ((s.edge[i] - s.inner[i]) + (s.edge[i + 1] - s.inner[i + 1]));
      inside.push_back(patchMean(gray, mid - 0.5f * out, side));
      first.push_back(patchMean(gray, mid + 0.5f * out, side));
      second.push_back(patchMean(gray, mid + 1.5f * out, side));
    }
    // Continued squares are the first ring's colours swapped, one by one; a
    // white border, or another board that happens to lie there, is not.
    const double meanFirst = cv::mean(first)[0];
    const double meanSecond = cv::mean(second)[0];
    const auto [low, high] = std::minmax_element(first.begin(), first.end());
    const double contrast = *high - *low;
    // Cut-off outer squares alternate less than the squares just inside them
    // (under the same light, so a gradient across the board does not count).
    if (alternation(first) < 0.7 * alternation(inside)) return false;
    bool swapped = contrast > 0;
    for (std::size_t i = 0; i < first.size() && swapped; ++i) {
      swapped = std::abs((second[i] - meanSecond) + (first[i] - meanFirst)) < 0.25 * contrast;
    }
    if (swapped) return false;
  }
  return true;
}

}  // namespace

void orientChessboard(const cv::Mat& gray, cv::Size patternSize,
                      std::vector<cv::Point2f>& corners) {
  const int cols = patternSize.width;
  const int rows = patternSize.height;
  CV_Assert(static_cast<int>(corners.size()) == cols * rows && cols >= 2 && rows >= 2);
  auto at = [&](int c, int r) { return corners[r * cols + c]; };

  const cv::Point2f alongRow = at(cols - 1, 0) - at(0, 0);
  const cv::Point2f downRows = at(0, rows - 1) - at(0, 0);
  if (alongRow.cross(downRows) < 0) {
    for (int r = 0; r < rows; ++r) {
      std::reverse(corners.begin() + r * cols, corners.begin() + (r + 1) * cols);
    }
  }

  if ((cols + rows) % 2 != 0) {
    // The outer corner squares at the two ends: half a step beyond each end.
    const cv::Point2f firstStep = (at(1, 0) - at(0, 0)) + (at(0, 1) - at(0, 0));
    const cv::Point2f lastStep = (at(cols - 1, rows - 1) - at(cols - 2, rows - 1)) +
                                 (at(cols - 1, rows - 1) - at(cols - 1, rows - 2));
    const float side = 0.3f * static_cast<float>(cv::norm(at(1, 0) - at(0, 0)));
    const double first = patchMean(gray, at(0, 0) - 0.5f * firstStep, side);
    const double last = patchMean(gray, at(cols - 1, rows - 1) + 0.5f * lastStep, side);
    if (first > last) std::reverse(corners.begin(), corners.end());
    return;
  }
  auto topLeftness = [](cv::Point2f p) { return p.x + p.y; };
  if (cols != rows) {
    if (topLeftness(corners.back()) < topLeftness(corners.front())) {
      std::reverse(corners.begin(), corners.end());
    }
    return;
  }
  for (int turn = 0; turn < 4; ++turn) {
    const float first = topLeftness(corners.front());
    if (first <= topLeftness(at(cols - 1, 0)) && first <= topLeftness(at(0, rows - 1)) &&
        first <= topLeftness(corners.back())) {
      return;
    }
    turnSquareGrid(cols, corners);
  }
}

bool findChessboard(const cv::Mat& gray, cv::Size patternSize, std::vector<cv::Point2f>* corners,
                    ChessboardSearch search) {
  CV_Assert(gray.type() == CV_8UC1);
  std::vector<cv::Point2f> found;
  // Equalizing helps a dim, low-contrast photo, but on a bright board against
  // a dark background it can hide a board that is plain in the photo as taken
  // (a tilted projected board near the board's edge): then the photo as taken.
  // The detector's super-resolution (CALIB_CB_ACCURACY) works on the image
  // doubled each way, which costs four times the memory (2.2 GB for a 4K
  // photo) and three times the time; the gradient fit below sets the corners
  // to within 1e-4 px of where they come from with it, so it serves only as
  // the last resort for a board not found otherwise.
  const int flags = cv::CALIB_CB_EXHAUSTIVE;
  bool detected = false;
  for (const int extra : {0, static_cast<int>(cv::CALIB_CB_ACCURACY)}) {
    if (extra != 0 && search == ChessboardSearch::kQuick) break;
    detected = cv::findChessboardCornersSB(gray, patternSize, found,
                                           flags | extra | cv::CALIB_CB_NORMALIZE_IMAGE) ||
               cv::findChessboardCornersSB(gray, patternSize, found, flags | extra);
    if (detected) break;
  }
  if (!detected) return false;
  if (!boardIsWhole(gray, patternSize, found)) return false;
  // The gradient fit weighs pixel centres by the gradient between neighbours;
  // across an edge that is sharp to the pixel those are one or two pixels, so
  // the fit follows the pixel grid and lands several hundredths of a pixel off
  // the corner. A slight blur (symmetric: it moves no edge) spreads every edge
  // over a few pixels and the fit settles on the corner itself.
  cv::Mat smooth;
  gray.convertTo(smooth, CV_32F);
  cv::GaussianBlur(smooth, smooth, cv::Size(), kCornerBlurSigma);
  // The window reaches as far towards the neighbouring corners as it can
  // without taking them in: 0.4 of the shortest step between corners.
  cv::cornerSubPix(smooth, found, cv::Size(1, 1) * cornerWindow(patternSize, found),
                   cv::Size(-1, -1),
                   cv::TermCriteria(cv::TermCriteria::EPS + cv::TermCriteria::COUNT, 50, 1e-4));
  orientChessboard(gray, patternSize, found);
  *corners = std::move(found);
  return true;
}

}  // namespace slscan
