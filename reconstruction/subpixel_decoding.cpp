#include "reconstruction/subpixel_decoding.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <iostream>
#include <limits>

#include "reconstruction/reconstructor.h"
#include "reconstruction/worker_threads.h"

namespace {

// Crossings up to this far from a pixel, camera pixels, take part in its fit;
// a side without one reaches on to kFarReach for its nearest.
constexpr double kReach = 3.0;
constexpr double kFarReach = 8.0;
// A fitted coordinate may leave its code's cell by this much, projector
// pixels: a pixel sees about one cell, so near a boundary its code may be the
// neighbour's.
constexpr double kCellMargin = 0.5;
// A crossing farther than this from the fitted line, projector pixels, is
// another surface or a wrong code.
constexpr double kMaxCrossingResidual = 0.35;
// Below this |pattern - inverse| / (white - black) the least significant bit
// of a pixel is not trusted and its code is checked against the pair of cells.
constexpr double kWeakBit = 0.25;
// Neighbours whose white - black differ by more than this ratio straddle a
// reflectance edge, which shifts the zero crossing: skipped.
constexpr double kEdgeRatio = 0.6;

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
  double weight;    // inverse variance of position, relative
};

// The bit that tells the two codes apart at their boundary and the
// boundary's coordinate; false when they are not neighbours, also when only
// their least significant bits may be wrong.
bool boundaryOf(std::int32_t c0, std::int32_t c1, int* bit, double* value) {
  if (std::abs(c1 - c0) == 1) {
    *bit = highestBit(static_cast<std::uint32_t>(gray(c0) ^ gray(c1)));
    *value = std::max(c0, c1) - 0.5;
    return true;
  }
  const std::int32_t h0 = c0 >> 1, h1 = c1 >> 1;
  if (std::abs(h1 - h0) == 1) {
    *bit = highestBit(static_cast<std::uint32_t>(gray(h0) ^ gray(h1))) + 1;
    *value = 2.0 * std::max(h0, h1) - 0.5;
    return true;
  }
  return false;
}

// Weighted least-squares line value = a + b (position - at) through the used
// crossings; false with fewer than two distinct positions.
bool fitLine(const Crossing* crossings, const bool* used, int count, double at, double* a,
             double* b) {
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
  return true;
}

}  // namespace

double estimatePhotoNoise(const std::vector<cv::Mat>& camImgs, int blackThreshold) {
  assert(camImgs.size() >= 4);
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
  for (float& d : deviations) d = static_cast<float>(std::fabs(d - centre));
  // The sum of four photos has twice the noise of one; 1.4826 MAD = sigma.
  return std::max(0.5, 1.4826 * median(deviations) / 2);
}

double preciseShadowThreshold(double noiseSigma, int blackThreshold) {
  return std::min(static_cast<double>(blackThreshold),
                  std::max(2.0, 4 * std::sqrt(2.0) * noiseSigma));
}

void decodeCodeLine(const CodeLine& line, float* coordinates) {
  const int n = line.length;
  auto at = [&](int i) { return line.base + static_cast<std::size_t>(i) * line.stride; };
  std::vector<Crossing> crossings;
  crossings.reserve(n);
  for (int i = 0; i + 1 < n; ++i) {
    const std::size_t i0 = at(i), i1 = at(i + 1);
    const std::int32_t c0 = line.codes[i0], c1 = line.codes[i1];
    if (c0 < 0 || c1 < 0) continue;
    int bit = 0;
    double value = 0;
    if (!boundaryOf(c0, c1, &bit, &value)) continue;
    const double contrast0 = line.white[i0] - line.black[i0];
    const double contrast1 = line.white[i1] - line.black[i1];
    if (std::min(contrast0, contrast1) < kEdgeRatio * std::max(contrast0, contrast1)) continue;
    const double d0 = line.patterns[bit][i0] - line.inverses[bit][i0];
    const double d1 = line.patterns[bit][i1] - line.inverses[bit][i1];
    if (std::fabs(d0 - d1) < line.minJump) continue;
    const double s0 = d0 / contrast0, s1 = d1 / contrast1;
    if (!(s0 * s1 < 0)) continue;  // a tie: no sign change to locate
    const double t = s0 / (s0 - s1);
    const double spread =
        (1 - t) * (1 - t) / (contrast0 * contrast0) + t * t / (contrast1 * contrast1);
    crossings.push_back({i + t, value, (s0 - s1) * (s0 - s1) / spread});
  }

  constexpr int kMaxUsed = 16;
  Crossing near[kMaxUsed];
  bool used[kMaxUsed];
  std::size_t next = 0;  // first crossing right of the pixel
  for (int i = 0; i < n; ++i) {
    coordinates[at(i)] = kNaN;
    while (next < crossings.size() && crossings[next].position <= i) ++next;
    const std::int32_t code = line.codes[at(i)];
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
    double value = 0, slope = 0;
    if (!fitLine(near, used, count, i, &value, &slope)) continue;
    // One crossing off the line is dropped (a wrong code, another surface);
    // a second one drops the pixel.
    bool fits = true;
    for (int round = 0; round < 2 && fits; ++round) {
      int worst = -1;
      double worstResidual = kMaxCrossingResidual;
      for (int j = 0; j < count; ++j) {
        const double residual = std::fabs(near[j].value - (value + slope * (near[j].position - i)));
        if (used[j] && residual > worstResidual) {
          worstResidual = residual;
          worst = j;
        }
      }
      if (worst < 0) break;
      used[worst] = false;
      fits = round == 0 && fitLine(near, used, count, i, &value, &slope);
    }
    if (!fits) continue;
    // The pixel's own code must agree with its neighbourhood.
    const std::size_t k = at(i);
    const double contrast = line.white[k] - line.black[k];
    const bool weakBit =
        contrast <= 0 || std::fabs(line.patterns[0][k] - line.inverses[0][k]) < kWeakBit * contrast;
    const double low = weakBit ? 2.0 * (code >> 1) - 0.5 : code - 0.5;
    const double high = weakBit ? 2.0 * (code >> 1) + 1.5 : code + 0.5;
    if (value < low - kCellMargin || value > high + kCellMargin) continue;
    coordinates[k] = static_cast<float>(value);
  }
}

void decodeSubpixel(Reconstructor& r) {
  const int w = r.cam->width;
  const int h = r.cam->height;
  const std::size_t cells = static_cast<std::size_t>(w) * h;
  const std::vector<cv::Mat>& photos = r.camImgs;
  assert(std::all_of(photos.begin(), photos.end(),
                     [&](const cv::Mat& p) { return p.isContinuous() && p.cols == w; }));
  const std::uint8_t* white = photos[0].ptr<std::uint8_t>();
  const std::uint8_t* black = photos[1].ptr<std::uint8_t>();

  std::cout << "Estimating Shadows..." << std::flush;
  const double noise = estimatePhotoNoise(photos, r.blackThreshold);
  const double threshold = preciseShadowThreshold(noise, r.blackThreshold);
  std::cout << "done! (photo noise " << cv::format("%.2f", noise) << " gray levels, lit above "
            << cv::format("%.1f", threshold) << " of white - black)\n";
  std::cout << "Decoding paterns..." << std::flush;

  // Codes by the sign of pattern - inverse alone.
  std::vector<std::int32_t> colCodes(cells), rowCodes(cells);
  r.mask.assign(cells, 0);
  auto codeAt = [&](std::size_t i, int first, int bits) {
    std::int32_t value = 0, bit = 0;
    for (int k = 0; k < bits; ++k) {
      const std::uint8_t* p = photos[first + 2 * k].ptr<std::uint8_t>();
      const std::uint8_t* q = photos[first + 2 * k + 1].ptr<std::uint8_t>();
      bit ^= p[i] > q[i] ? 1 : 0;
      value = value * 2 + bit;
    }
    return value;
  };
  const int rowFirst = 2 * r.numOfColBits + 2;
  constexpr int kBlockRows = 16;
  runBlocks((h + kBlockRows - 1) / kBlockRows, workerThreadCount(), [&](int b) {
    for (int y = b * kBlockRows; y < std::min(h, (b + 1) * kBlockRows); ++y) {
      for (int x = 0; x < w; ++x) {
        const std::size_t i = static_cast<std::size_t>(y) * w + x;
        colCodes[i] = rowCodes[i] = -1;
        if (white[i] - black[i] <= threshold) continue;
        r.mask[i] = 1;
        const std::int32_t col = codeAt(i, 2, r.numOfColBits);
        const std::int32_t row = codeAt(i, rowFirst, r.numOfRowBits);
        if (col < r.proj->width) colCodes[i] = col;
        if (row < r.proj->height) rowCodes[i] = row;
      }
    }
  });
  r.litMask = r.mask;

  auto lineOf = [&](const std::vector<std::int32_t>& codes, int first, int bits) {
    CodeLine line;
    line.codes = codes.data();
    line.white = white;
    line.black = black;
    for (int k = bits - 1; k >= 0; --k) {  // slot first + 2k holds bit bits - 1 - k
      line.patterns.push_back(photos[first + 2 * k].ptr<std::uint8_t>());
      line.inverses.push_back(photos[first + 2 * k + 1].ptr<std::uint8_t>());
    }
    line.minJump = 6 * noise;  // three standard deviations of a step of pattern - inverse
    return line;
  };
  std::vector<float> cols(cells), rows(cells);
  const CodeLine colLine = lineOf(colCodes, 2, r.numOfColBits);
  const CodeLine rowLine = lineOf(rowCodes, rowFirst, r.numOfRowBits);
  // Columns along the camera rows, rows along the camera columns.
  runBlocks((h + kBlockRows - 1) / kBlockRows, workerThreadCount(), [&](int b) {
    CodeLine line = colLine;
    line.length = w;
    for (int y = b * kBlockRows; y < std::min(h, (b + 1) * kBlockRows); ++y) {
      line.base = static_cast<std::size_t>(y) * w;
      decodeCodeLine(line, cols.data());
    }
  });
  constexpr int kBlockColumns = 16;
  runBlocks((w + kBlockColumns - 1) / kBlockColumns, workerThreadCount(), [&](int b) {
    CodeLine line = rowLine;
    line.length = h;
    line.stride = w;
    for (int x = b * kBlockColumns; x < std::min(w, (b + 1) * kBlockColumns); ++x) {
      line.base = x;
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
