#include "decoding/subpixel_decoding.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <opencv2/imgproc.hpp>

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

// Which neighbouring lines each pixel of a line is averaged over (offsets
// first ... last from the line itself) and the share 1 / count of each.
struct LineWindows {
  const CodeLine* line = nullptr;
  std::vector<std::int8_t> firstLine, lastLine;
  std::vector<float> shares;

  std::size_t at(int i) const { return line->base + static_cast<std::size_t>(i) * line->stride; }
  // The mean of a - b over pixel i's window.
  double mean(const std::uint8_t* a, const std::uint8_t* b, int i) const {
    int sum = 0;
    const std::size_t k = at(i);
    for (int m = firstLine[i]; m <= lastLine[i]; ++m) {
      const std::size_t j = k + static_cast<std::ptrdiff_t>(m) * line->along;
      sum += a[j] - b[j];
    }
    return sum * static_cast<double>(shares[i]);
  }
  // The mean of pattern - inverse of bit at pixel i.
  double bitMean(int bit, int i) const { return mean(line->patterns[bit], line->inverses[bit], i); }
};

// Means over the pixels of the neighbouring lines along the stripes; over
// more of them where the light is weak.
LineWindows windowsOf(const CodeLine& line) {
  const int n = line.length;
  LineWindows windows;
  windows.line = &line;
  windows.firstLine.resize(n);
  windows.lastLine.resize(n);
  windows.shares.resize(n);
  for (int i = 0; i < n; ++i) {
    const std::size_t k = windows.at(i);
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
    windows.firstLine[i] = static_cast<std::int8_t>(first);
    windows.lastLine[i] = static_cast<std::int8_t>(last);
    windows.shares[i] = 1.0f / static_cast<float>(windows.lastLine[i] - windows.firstLine[i] + 1);
  }
  return windows;
}

// Per pixel of a line: its code by the sign of pattern - inverse alone (-1
// where unlit or beyond the projector) and its mean white - black.
struct LineCodes {
  std::vector<std::int32_t> codes;
  std::vector<float> contrasts;
};

LineCodes codesOf(const CodeLine& line, const LineWindows& windows) {
  const int n = line.length;
  const int bits = static_cast<int>(line.patterns.size());
  LineCodes result{std::vector<std::int32_t>(n, -1), std::vector<float>(n, 0)};
  for (int i = 0; i < n; ++i) {
    if (line.lit[windows.at(i)] == 0) continue;
    std::int32_t value = 0, bit = 0;
    for (int b = bits - 1; b >= 0; --b) {  // most significant bit first
      bit ^= windows.bitMean(b, i) > 0 ? 1 : 0;
      value = value * 2 + bit;
    }
    if (value < line.limit) result.codes[i] = value;
    result.contrasts[i] = static_cast<float>(windows.mean(line.white, line.black, i));
  }
  return result;
}

// The zero crossings of (pattern - inverse) / (white - black) of the bit that
// tells neighbouring codes apart, where they can be located: not near a
// reflectance edge, a step above noise, a sign change.
std::vector<Crossing> crossingsOf(const CodeLine& line, const LineWindows& windows,
                                  const LineCodes& codes) {
  const int n = line.length;
  const std::vector<float>& contrasts = codes.contrasts;
  std::vector<Crossing> crossings;
  crossings.reserve(n);
  for (int i = 0; i + 1 < n; ++i) {
    const std::int32_t c0 = codes.codes[i], c1 = codes.codes[i + 1];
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
    const double d0 = windows.bitMean(bit, i);
    const double d1 = windows.bitMean(bit, i + 1);
    const double share = 0.5 * (windows.shares[i] + windows.shares[i + 1]);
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
  return crossings;
}

constexpr int kMaxUsed = 16;

// The crossings that take part in the fit at pixel i, nearest first on the
// left, then the right; next is the first crossing right of the pixel.
int nearCrossings(const std::vector<Crossing>& crossings, std::size_t next, int i, Crossing* near) {
  int count = 0;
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
  return count;
}

// The coordinate at pixel i from the line through its near crossings: one
// crossing off the line is dropped (a wrong code, another surface), a second
// one drops the pixel, as does a standard deviation above the cut. NaN when
// there is no such line.
double fittedCoordinate(const Crossing* near, int count, int i) {
  bool used[kMaxUsed];
  std::fill(used, used + count, true);
  double value = 0, slope = 0, sigma = 0;
  if (!fitLine(near, used, count, i, &value, &slope, &sigma)) return kNaN;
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
  if (!fits || !(sigma <= kMaxCoordinateSigma)) return kNaN;
  return value;
}

// Whether the fitted value agrees with pixel i's own code: within its cell,
// widened to the cell of its coarser bits when its finest bits are weak.
bool withinCell(const LineWindows& windows, const LineCodes& codes, int i, double value) {
  const int bits = static_cast<int>(windows.line->patterns.size());
  int weak = 0;
  while (weak < kMaxDroppedBits && weak < bits &&
         !(std::fabs(windows.bitMean(weak, i)) >= kWeakBit * codes.contrasts[i])) {
    ++weak;
  }
  const std::int32_t code = codes.codes[i];
  const double low = static_cast<double>((code >> weak) << weak) - 0.5;
  const double high = low + (1 << weak);
  return value >= low - kCellMargin && value <= high + kCellMargin;
}
}  // namespace

double estimatePhotoNoise(const std::vector<cv::Mat>& camImgs, int blackThreshold) {
  SLSCAN_CHECK(camImgs.size() >= 4);
  const cv::Mat& white = camImgs[PatternLayout::kWhiteSlot];
  const cv::Mat& black = camImgs[PatternLayout::kBlackSlot];
  const cv::Mat& pattern = camImgs[PatternLayout::kFirstPatternSlot];
  const cv::Mat& inverse = camImgs[PatternLayout::kFirstPatternSlot + 1];
  std::vector<float> deviations;
  for (int y = 0; y < white.rows; y += 3) {
    const std::uint8_t* w = white.ptr<std::uint8_t>(y);
    const std::uint8_t* b = black.ptr<std::uint8_t>(y);
    const std::uint8_t* p = pattern.ptr<std::uint8_t>(y);
    const std::uint8_t* q = inverse.ptr<std::uint8_t>(y);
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
  SLSCAN_CHECK(line.halfWindow < 128 && line.darkHalfWindow < 128);  // held in 8 bits
  const LineWindows windows = windowsOf(line);
  const LineCodes codes = codesOf(line, windows);
  const std::vector<Crossing> crossings = crossingsOf(line, windows, codes);
  Crossing near[kMaxUsed];
  std::size_t next = 0;  // first crossing right of the pixel
  for (int i = 0; i < line.length; ++i) {
    const std::size_t k = windows.at(i);
    coordinates[k] = kNaN;
    while (next < crossings.size() && crossings[next].position <= i) ++next;
    if (codes.codes[i] < 0) continue;
    const int count = nearCrossings(crossings, next, i, near);
    if (count < 2) continue;
    const double value = fittedCoordinate(near, count, i);
    if (std::isnan(value) || !withinCell(windows, codes, i, value)) continue;
    coordinates[k] = static_cast<float>(value);
  }
}

namespace {

// The lit mask of the precise method: white - black averaged over
// kShadowWindow pixels square above threshold.
std::vector<std::uint8_t> preciseLitMask(const cv::Mat& white, const cv::Mat& black,
                                         double threshold) {
  cv::Mat contrast;
  cv::subtract(white, black, contrast, cv::noArray(), CV_32F);
  cv::blur(contrast, contrast, {kShadowWindow, kShadowWindow}, {-1, -1}, cv::BORDER_REPLICATE);
  const std::size_t cells = contrast.total();
  const float* meanContrast = contrast.ptr<float>();
  std::vector<std::uint8_t> mask(cells, 0);
  for (std::size_t i = 0; i < cells; ++i) mask[i] = meanContrast[i] > threshold ? 1 : 0;
  return mask;
}

// The code line of one axis with everything but its position in the image.
CodeLine lineOf(const DecodingInput& input, const std::uint8_t* lit, StripeAxis axis,
                double noise) {
  CodeLine line;
  line.lit = lit;
  line.white = input.photos[PatternLayout::kWhiteSlot].ptr<std::uint8_t>();
  line.black = input.photos[PatternLayout::kBlackSlot].ptr<std::uint8_t>();
  for (int bit = 0; bit < input.layout.bitCount(axis); ++bit) {
    line.patterns.push_back(input.photos[input.layout.patternSlot(axis, bit)].ptr<std::uint8_t>());
    line.inverses.push_back(input.photos[input.layout.inverseSlot(axis, bit)].ptr<std::uint8_t>());
  }
  line.limit = axis == StripeAxis::columns ? input.projWidth : input.projHeight;
  line.noise = noise;
  line.minJump = 2 * noise;  // one standard deviation of a step of pattern - inverse
  return line;
}

// Columns along the camera rows, smoothed down the camera columns; rows along
// the camera columns, smoothed along the camera rows. Both maps row-major.
void decodeLines(const DecodingInput& input, double noise, DecodedMaps& maps) {
  const int w = maps.width;
  const int h = maps.height;
  constexpr int kBlockLines = 16;
  runBlocks((h + kBlockLines - 1) / kBlockLines, workerThreadCount(), [&](int b) {
    CodeLine line = lineOf(input, maps.mask.data(), StripeAxis::columns, noise);
    line.length = w;
    line.along = w;
    line.numOfLines = h;
    for (int y = b * kBlockLines; y < std::min(h, (b + 1) * kBlockLines); ++y) {
      line.base = static_cast<std::size_t>(y) * w;
      line.index = y;
      decodeCodeLine(line, maps.decodedCols.data());
    }
  });
  runBlocks((w + kBlockLines - 1) / kBlockLines, workerThreadCount(), [&](int b) {
    CodeLine line = lineOf(input, maps.mask.data(), StripeAxis::rows, noise);
    line.length = h;
    line.stride = w;
    line.along = 1;
    line.numOfLines = w;
    for (int x = b * kBlockLines; x < std::min(w, (b + 1) * kBlockLines); ++x) {
      line.base = x;
      line.index = x;
      decodeCodeLine(line, maps.decodedRows.data());
    }
  });
}

}  // namespace

DecodedMaps SubpixelDecoder::decode(const DecodingInput& input, std::ostream* progress) const {
  const std::vector<cv::Mat>& photos = input.photos;
  SLSCAN_CHECK(static_cast<int>(photos.size()) == input.layout.numberOfImgs());
  DecodedMaps maps;
  maps.width = photos[0].cols;
  maps.height = photos[0].rows;
  SLSCAN_CHECK(std::all_of(photos.begin(), photos.end(), [&](const cv::Mat& p) {
    return p.isContinuous() && p.cols == maps.width && p.rows == maps.height;
  }));

  if (progress) *progress << "Estimating Shadows..." << std::flush;
  const double noise = estimatePhotoNoise(photos, input.blackThreshold);
  const double threshold = preciseShadowThreshold(noise, input.blackThreshold);
  if (progress) {
    *progress << "done! (photo noise " << cv::format("%.2f", noise) << " gray levels, lit above "
              << cv::format("%.1f", threshold) << " of white - black)\n";
    *progress << "Decoding paterns..." << std::flush;
  }
  maps.mask = preciseLitMask(photos[PatternLayout::kWhiteSlot], photos[PatternLayout::kBlackSlot],
                             threshold);
  maps.litMask = maps.mask;
  const std::size_t cells = maps.mask.size();
  maps.decodedCols.assign(cells, 0);
  maps.decodedRows.assign(cells, 0);
  decodeLines(input, noise, maps);
  // The maps hold a value only where the mask is 1: NaN where lit but not
  // decoded becomes 0 and leaves the mask.
  for (std::size_t i = 0; i < cells; ++i) {
    if (maps.mask[i] == 0) {
      maps.decodedCols[i] = maps.decodedRows[i] = 0;
    } else if (!std::isfinite(maps.decodedCols[i]) || !std::isfinite(maps.decodedRows[i])) {
      maps.mask[i] = 0;
      maps.decodedCols[i] = maps.decodedRows[i] = 0;
    }
  }
  if (progress) *progress << "done!\n";
  return maps;
}

}  // namespace slscan
