#include "decoding/subpixel_decoding.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <opencv2/imgproc.hpp>

#include "decoding/reconstructor.h"
#include "platform/check.h"
#include "platform/worker_threads.h"

namespace slscan {

namespace {

// Crossings up to this far from a pixel, camera pixels, take part in its fit;
// a side without one reaches on to kFarReach for its nearest.
constexpr double kReach = 3.0;
constexpr double kFarReach = 24.0;
// A fitted coordinate may leave its code's cell by this much, projector
// pixels: a pixel sees about one cell, so near a boundary its code may be the
// neighbour's.
constexpr double kCellMargin = 0.5;
// A crossing farther than this from the fitted line, projector pixels, is
// another surface or a wrong code.
constexpr double kMaxCrossingResidual = 0.35;
// A pixel whose fitted coordinate has a larger standard deviation, projector
// pixels, is left out: noise would dominate its point.
constexpr double kMaxCoordinateSigma = 0.27;
// Below this |pattern - inverse| / (white - black) a fine bit of a pixel is
// not trusted, and its code is checked against the wider cell of its coarser
// bits; the finest kMaxDroppedBits may be dropped so.
constexpr double kWeakBit = 0.25;
constexpr int kMaxDroppedBits = 4;
// Pixels whose white - black is below this many noise standard deviations are
// averaged over CodeLine::darkHalfWindow lines.
constexpr double kDarkContrast = 12;
// A crossing near a reflectance edge is shifted towards the brighter side
// (the camera's blur weighs the stripes by the surface's brightness): skipped
// when white - black varies by more than this ratio within kEdgeReach pixels
// of it.
constexpr double kEdgeRatio = 0.6;
constexpr int kEdgeReach = 2;
// The mean along the stripes stops before a pixel whose white - black differs
// from the centre's by more than this ratio: a strong reflectance edge.
constexpr double kWindowEdgeRatio = 0.45;

// A pixel is lit when white - black, averaged over this many pixels square
// around it, stands out of the noise.
constexpr int kShadowWindow = 5;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

std::int32_t gray(std::int32_t v) { return v ^ (v >> 1); }

int highestBit(std::uint32_t v) {
  int bit = -1;
  while (v != 0) {
    v >>= 1;
    ++bit;
  }
  return bit;
}

struct Crossing {
  double position;  // along the line, pixels
  double value;     // projector coordinate of the boundary
  double weight;    // inverse variance of position, 1 / pixels^2
  double sigma;     // standard deviation of position, pixels
};

// The bit that tells the two codes apart at their boundary and the
// boundary's coordinate; false when they are not neighbours. Codes whose
// finest bits are noise (dark texture, blurred stripes) still meet at a
// boundary of their coarser bits: dropped levels 1 ... kMaxDroppedBits look
// for it, finest first.
bool boundaryOf(std::int32_t c0, std::int32_t c1, int* bit, double* value) {
  for (int dropped = 0; dropped <= kMaxDroppedBits; ++dropped) {
    const std::int32_t h0 = c0 >> dropped, h1 = c1 >> dropped;
    if (h0 == h1) return false;
    if (std::abs(h1 - h0) != 1) continue;
    *bit = highestBit(static_cast<std::uint32_t>(gray(h0) ^ gray(h1))) + dropped;
    *value = static_cast<double>(std::max(h0, h1) << dropped) - 0.5;
    return true;
  }
  return false;
}

// Weighted least-squares line value = a + b (position - at) through the used
// crossings; false with fewer than two distinct positions.
bool fitLine(const Crossing* crossings, const bool* used, int count, double at, double* a,
             double* b, double* sigmaOfA) {
  double sw = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (int i = 0; i < count; ++i) {
    if (!used[i]) continue;
    const double w = crossings[i].weight;
    const double x = crossings[i].position - at;
    sw += w;
    sx += w * x;
    sy += w * crossings[i].value;
    sxx += w * x * x;
    sxy += w * x * crossings[i].value;
  }
  const double det = sw * sxx - sx * sx;
  if (!(sw > 0) || !(det > 1e-9 * sw * sw)) return false;
  *a = (sxx * sy - sx * sxy) / det;
  *b = (sw * sxy - sx * sy) / det;
  *sigmaOfA = std::sqrt(sxx / det);  // the weights are inverse variances
  return true;
}

}  // namespace

double estimatePhotoNoise(const std::vector<cv::Mat>& camImgs, int blackThreshold) {
  SLSCAN_CHECK(camImgs.size() >= 4);
  const cv::Mat& white = camImgs[0];
  const cv::Mat& black = camImgs[1];
  std::vector<float> deviations;
  for (int y = 0; y < white.rows; y += 3) {
    const std::uint8_t* w = white.ptr<std::uint8_t>(y);
    const std::uint8_t* b = black.ptr<std::uint8_t>(y);
    const std::uint8_t* p = camImgs[2].ptr<std::uint8_t>(y);
    const std::uint8_t* q = camImgs[3].ptr<std::uint8_t>(y);
    for (int x = 0; x < white.cols; x += 3) {
      // Saturated pixels would hide the noise.
      if (w[x] - b[x] <= blackThreshold || w[x] >= 250 || p[x] >= 250 || q[x] >= 250) continue;
      deviations.push_back(static_cast<float>(p[x] + q[x] - w[x] - b[x]));
    }
  }
  if (deviations.size() < 100) return 1.0;
  auto median = [](std::vector<float>& v) {
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return static_cast<double>(v[v.size() / 2]);
  };
  const double centre = median(deviations);
  std::vector<float> spread(deviations.size());
  for (std::size_t i = 0; i < spread.size(); ++i) spread[i] = std::fabs(deviations[i] - centre);
  // The sum of four photos has twice the noise of one; 1.4826 MAD = sigma. The
  // photos' whole gray levels make the MAD coarse: the RMS within four of its
  // sigmas refines it.
  const double rough = std::max(0.5, 1.4826 * median(spread));
  double sum = 0;
  std::size_t count = 0;
  for (float d : deviations) {
    if (std::fabs(d - centre) > 4 * rough) continue;
    sum += (d - centre) * (d - centre);
    ++count;
  }
  return std::max(0.5, std::sqrt(sum / count) / 2);
}

double preciseShadowThreshold(double noiseSigma, int blackThreshold) {
  // white - black of one pixel has sqrt(2) times the noise of a photo, its
  // mean over the window kShadowWindow^2 times less variance.
  return std::min(static_cast<double>(blackThreshold),
                  std::max(1.0, 4 * std::sqrt(2.0) * noiseSigma / kShadowWindow));
}

void decodeCodeLine(const CodeLine& line, float* coordinates) {
  const int n = line.length;
  const int bits = static_cast<int>(line.patterns.size());
  SLSCAN_CHECK(line.halfWindow < 128 && line.darkHalfWindow < 128);  // held in 8 bits
  auto at = [&](int i) { return line.base + static_cast<std::size_t>(i) * line.stride; };
  // Means over the pixels of the neighbouring lines along the stripes; over
  // more of them where the light is weak.
  std::vector<std::int8_t> firstLine(n), lastLine(n);
  std::vector<float> shares(n);
  for (int i = 0; i < n; ++i) {
    const std::size_t k = at(i);
    const double own = line.white[k] - line.black[k];
    const int half = own < kDarkContrast * line.noise ? line.darkHalfWindow : line.halfWindow;
    // The window stops before a line of another brightness (a reflectance
    // edge along the stripes), whose crossings lie elsewhere.
    auto similar = [&](int m) {
      const std::size_t j = k + static_cast<std::ptrdiff_t>(m) * line.along;
      const double other = line.white[j] - line.black[j];
      return std::min(own, other) >= kWindowEdgeRatio * std::max(own, other);
    };
    int first = 0, last = 0;
    while (first > std::max(-half, -line.index) && similar(first - 1)) --first;
    while (last < std::min(half, line.numOfLines - 1 - line.index) && similar(last + 1)) ++last;
    // A band of its own brightness only one or two pixels wide has too few
    // pixels to stand alone: it is read with its surroundings.
    if (last - first < 2) {
      first = std::max(-half, -line.index);
      last = std::min(half, line.numOfLines - 1 - line.index);
    }
    firstLine[i] = static_cast<std::int8_t>(first);
    lastLine[i] = static_cast<std::int8_t>(last);
    shares[i] = 1.0f / static_cast<float>(lastLine[i] - firstLine[i] + 1);
  }
  auto mean = [&](const std::uint8_t* a, const std::uint8_t* b, int i) {
    int sum = 0;
    const std::size_t k = at(i);
    for (int m = firstLine[i]; m <= lastLine[i]; ++m) {
      const std::size_t j = k + static_cast<std::ptrdiff_t>(m) * line.along;
      sum += a[j] - b[j];
    }
    return sum * static_cast<double>(shares[i]);
  };

  // Codes by the sign of pattern - inverse alone, most significant bit first.
  std::vector<std::int32_t> codes(n, -1);
  std::vector<float> contrasts(n, 0);
  for (int i = 0; i < n; ++i) {
    if (line.lit[at(i)] == 0) continue;
    std::int32_t value = 0, bit = 0;
    for (int b = bits - 1; b >= 0; --b) {
      bit ^= mean(line.patterns[b], line.inverses[b], i) > 0 ? 1 : 0;
      value = value * 2 + bit;
    }
    if (value < line.limit) codes[i] = value;
    contrasts[i] = static_cast<float>(mean(line.white, line.black, i));
  }

  std::vector<Crossing> crossings;
  crossings.reserve(n);
  for (int i = 0; i + 1 < n; ++i) {
    const std::int32_t c0 = codes[i], c1 = codes[i + 1];
    if (c0 < 0 || c1 < 0) continue;
    int bit = 0;
    double value = 0;
    if (!boundaryOf(c0, c1, &bit, &value)) continue;
    const double contrast0 = contrasts[i];
    const double contrast1 = contrasts[i + 1];
    const auto [low, high] =
        std::minmax_element(contrasts.begin() + std::max(0, i - kEdgeReach + 1),
                            contrasts.begin() + std::min(n, i + 1 + kEdgeReach));
    if (!(*low >= kEdgeRatio * *high)) continue;
    const double d0 = mean(line.patterns[bit], line.inverses[bit], i);
    const double d1 = mean(line.patterns[bit], line.inverses[bit], i + 1);
    const double share = 0.5 * (shares[i] + shares[i + 1]);
    if (std::fabs(d0 - d1) < line.minJump * std::sqrt(share)) continue;
    const double s0 = d0 / contrast0, s1 = d1 / contrast1;
    if (!(s0 * s1 < 0)) continue;  // a tie: no sign change to locate
    const double t = s0 / (s0 - s1);
    const double spread =
        (1 - t) * (1 - t) / (contrast0 * contrast0) + t * t / (contrast1 * contrast1);
    // Standard deviation of the position, pixels: the noise of a mean of
    // pattern - inverse carried through the interpolation.
    const double sigma = line.noise * std::sqrt(2 * share * spread) / std::fabs(s0 - s1);
    crossings.push_back({i + t, value, 1 / (sigma * sigma), sigma});
  }

  constexpr int kMaxUsed = 16;
  Crossing near[kMaxUsed];
  bool used[kMaxUsed];
  std::size_t next = 0;  // first crossing right of the pixel
  for (int i = 0; i < n; ++i) {
    coordinates[at(i)] = kNaN;
    while (next < crossings.size() && crossings[next].position <= i) ++next;
    const std::int32_t code = codes[i];
    if (code < 0) continue;
    int count = 0;
    // Left side, nearest first, then the right side.
    for (std::size_t j = next; j-- > 0 && count < kMaxUsed / 2;) {
      const double distance = i - crossings[j].position;
      if (distance > kFarReach || (distance > kReach && count > 0)) break;
      near[count++] = crossings[j];
    }
    const int left = count;
    for (std::size_t j = next; j < crossings.size() && count < kMaxUsed; ++j) {
      const double distance = crossings[j].position - i;
      if (distance > kFarReach || (distance > kReach && count > left)) break;
      near[count++] = crossings[j];
    }
    if (count < 2) continue;
    std::fill(used, used + count, true);
    double value = 0, slope = 0, sigma = 0;
    if (!fitLine(near, used, count, i, &value, &slope, &sigma)) continue;
    // One crossing off the line is dropped (a wrong code, another surface);
    // a second one drops the pixel.
    bool fits = true;
    for (int round = 0; round < 2 && fits; ++round) {
      int worst = -1;
      double worstExcess = 1;
      for (int j = 0; j < count; ++j) {
        const double residual = std::fabs(near[j].value - (value + slope * (near[j].position - i)));
        const double limit = std::max(kMaxCrossingResidual, 3 * near[j].sigma * std::fabs(slope));
        if (used[j] && residual > worstExcess * limit) {
          worstExcess = residual / limit;
          worst = j;
        }
      }
      if (worst < 0) break;
      used[worst] = false;
      fits = round == 0 && fitLine(near, used, count, i, &value, &slope, &sigma);
    }
    if (!fits || !(sigma <= kMaxCoordinateSigma)) continue;
    // The pixel's own code must agree with its neighbourhood.
    const std::size_t k = at(i);
    int weak = 0;
    while (weak < kMaxDroppedBits && weak < bits &&
           !(std::fabs(mean(line.patterns[weak], line.inverses[weak], i)) >=
             kWeakBit * contrasts[i])) {
      ++weak;
    }
    const double low = static_cast<double>((code >> weak) << weak) - 0.5;
    const double high = low + (1 << weak);
    if (value < low - kCellMargin || value > high + kCellMargin) continue;
    coordinates[k] = static_cast<float>(value);
  }
}

void decodeSubpixel(Reconstructor& r) {
  const int w = r.cam->width;
  const int h = r.cam->height;
  const std::size_t cells = static_cast<std::size_t>(w) * h;
  const std::vector<cv::Mat>& photos = r.camImgs;
  SLSCAN_CHECK(std::all_of(photos.begin(), photos.end(),
                           [&](const cv::Mat& p) { return p.isContinuous() && p.cols == w; }));
  const std::uint8_t* white = photos[0].ptr<std::uint8_t>();
  const std::uint8_t* black = photos[1].ptr<std::uint8_t>();

  std::cout << "Estimating Shadows..." << std::flush;
  const double noise = estimatePhotoNoise(photos, r.blackThreshold);
  const double threshold = preciseShadowThreshold(noise, r.blackThreshold);
  std::cout << "done! (photo noise " << cv::format("%.2f", noise) << " gray levels, lit above "
            << cv::format("%.1f", threshold) << " of white - black)\n";
  std::cout << "Decoding paterns..." << std::flush;

  r.mask.assign(cells, 0);
  cv::Mat contrast;
  cv::subtract(photos[0], photos[1], contrast, cv::noArray(), CV_32F);
  cv::blur(contrast, contrast, {kShadowWindow, kShadowWindow}, {-1, -1}, cv::BORDER_REPLICATE);
  const float* meanContrast = contrast.ptr<float>();
  for (std::size_t i = 0; i < cells; ++i) r.mask[i] = meanContrast[i] > threshold ? 1 : 0;
  r.litMask = r.mask;
  contrast.release();

  const int rowFirst = 2 * r.numOfColBits + 2;
  auto lineOf = [&](int first, int bits, int limit) {
    CodeLine line;
    line.lit = r.mask.data();
    line.white = white;
    line.black = black;
    for (int k = bits - 1; k >= 0; --k) {  // slot first + 2k holds bit bits - 1 - k
      line.patterns.push_back(photos[first + 2 * k].ptr<std::uint8_t>());
      line.inverses.push_back(photos[first + 2 * k + 1].ptr<std::uint8_t>());
    }
    line.limit = limit;
    line.noise = noise;
    line.minJump = 2 * noise;  // one standard deviation of a step of pattern - inverse
    return line;
  };
  std::vector<float> cols(cells), rows(cells);
  // Columns along the camera rows, smoothed down the camera columns; rows
  // along the camera columns, smoothed along the camera rows.
  constexpr int kBlockLines = 16;
  runBlocks((h + kBlockLines - 1) / kBlockLines, workerThreadCount(), [&](int b) {
    CodeLine line = lineOf(2, r.numOfColBits, r.proj->width);
    line.length = w;
    line.along = w;
    line.numOfLines = h;
    for (int y = b * kBlockLines; y < std::min(h, (b + 1) * kBlockLines); ++y) {
      line.base = static_cast<std::size_t>(y) * w;
      line.index = y;
      decodeCodeLine(line, cols.data());
    }
  });
  runBlocks((w + kBlockLines - 1) / kBlockLines, workerThreadCount(), [&](int b) {
    CodeLine line = lineOf(rowFirst, r.numOfRowBits, r.proj->height);
    line.length = h;
    line.stride = w;
    line.along = 1;
    line.numOfLines = w;
    for (int x = b * kBlockLines; x < std::min(w, (b + 1) * kBlockLines); ++x) {
      line.base = x;
      line.index = x;
      decodeCodeLine(line, rows.data());
    }
  });

  r.decodedCols.assign(cells, 0);
  r.decodedRows.assign(cells, 0);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * w + x;
      if (r.mask[i] == 0) continue;
      if (!std::isfinite(cols[i]) || !std::isfinite(rows[i])) {
        r.mask[i] = 0;
        continue;
      }
      const std::size_t cell = static_cast<std::size_t>(x) * h + y;
      r.decodedCols[cell] = cols[i];
      r.decodedRows[cell] = rows[i];
    }
  }
  std::cout << "done!\n";
}

}  // namespace slscan
