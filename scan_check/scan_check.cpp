#include "scan_check/scan_check.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "patterns/gray_codes.h"
#include "scan_check/scan_photos.h"

namespace slscan {
namespace {

// Below, a sample's value is read against its own white and black:
// v = (value - black) / (white - black), 0 under black, 1 under white. A
// pattern p and its inverse q then sum to 1 wherever the projector's light
// adds up (also where a blurred stripe leaves both at one half).

// Sample pixels: a quarter of the image, from 20 000 (all of a smaller one)
// up to 60 000: shares to a few tenths of a percent, and the check stays a
// small part of a reconstruction of any size.
constexpr double kMinSamples = 20000;
constexpr double kMaxSamples = 60000;
// Fewer lit samples than this and the scan has no light to judge.
constexpr int kMinLitSamples = 200;
// |p + q - 1| beyond this: pattern and inverse both lit or both dark. A
// camera with a gamma of 2.2 leaves a fully blurred stripe at p = q = 0.73,
// 0.46 from 1: well inside.
constexpr double kGrossComplementError = 0.6;
// A stale photo differs from the one before it by noise alone: a mean
// |difference| below this, in units of white - black (noise of 2 gray levels
// at the lowest contrast of kLitContrast gives about 0.09)...
constexpr double kMaxStaleDifference = 0.12;
// ... and at most this share of its pair's complement error: "far better".
constexpr double kStaleRatio = 1.0 / 3;
// ... while its pair is far from complementary: a true pair leaves a mean
// |p + q - 1| of a few hundredths (0.03 on the real kamino410 scans, also at
// their blurred finest bits), a stale one 0.5 to 1, or 0.3 when its inverse
// is blurred to an even gray.
constexpr double kMinStaleComplementError = 0.15;
// ... and the photo before it shows stripes (values near black or white at
// half of the pixels): a finest bit blurred to an even gray looks the same
// under any pattern, stale or not.
constexpr double kMinSharpShare = 0.5;
constexpr double kSharpMargin = 0.25;  // within this of 0 or 1 counts as sharp
// A sample where |p - q| exceeds this is clearly lit in one photo and dark in
// the other: there p + q measures the pair's exposure, whatever the camera's
// response curve.
constexpr double kExposureContrast = 0.6;
// Pairs with fewer such samples (a share of the contrast samples) are not
// used for the drift.
constexpr double kMinExposureShare = 0.02;

std::string percentText(double percent) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %%", percent);
  return text;
}

std::string grayText(double gray) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", gray);
  return text;
}

std::string sizeText(cv::Size size) {
  return std::to_string(size.width) + " x " + std::to_string(size.height);
}

// The sample pixels: every colStep-th pixel of every rowStep-th row.
struct SampleGrid {
  int colStep = 1;
  int rowStep = 1;
  std::vector<cv::Point> pixels;
};

SampleGrid sampleGrid(cv::Size size) {
  SampleGrid grid;
  // Reading a row costs its whole length whatever is sampled in it: rows are
  // sampled about four times more sparsely than columns.
  const double area = size.area();
  const double target = std::min(kMaxSamples, std::max(kMinSamples, area / 4));
  const double step = std::sqrt(area / target);
  grid.colStep = std::max(1, static_cast<int>(step / 2));
  grid.rowStep = std::max(1, static_cast<int>(std::lround(area / grid.colStep / target)));
  const int rows = (size.height + grid.rowStep - 1) / grid.rowStep;
  const int firstRow = (size.height - 1 - (rows - 1) * grid.rowStep) / 2;  // centred
  for (int y = firstRow; y < size.height; y += grid.rowStep) {
    for (int x = 0; x < size.width; x += grid.colStep) grid.pixels.emplace_back(x, y);
  }
  return grid;
}

// Photos first ... last - 1 at the pixels: values[photo - first][j].
std::vector<std::vector<std::uint8_t>> valuesAt(const std::vector<cv::Mat>& photos, int first,
                                                int last, const std::vector<cv::Point>& pixels) {
  std::vector<std::vector<std::uint8_t>> values(last - first);
  std::vector<std::size_t> offsets(pixels.size());
  std::size_t rowBytes = 0;
  for (int n = first; n < last; ++n) {
    const cv::Mat& photo = photos[n];
    if (photo.step[0] != rowBytes) {
      rowBytes = photo.step[0];
      for (std::size_t j = 0; j < pixels.size(); ++j) {
        offsets[j] = pixels[j].y * rowBytes + pixels[j].x;
      }
    }
    std::vector<std::uint8_t>& out = values[n - first];
    out.resize(pixels.size());
    for (std::size_t j = 0; j < pixels.size(); ++j) out[j] = photo.data[offsets[j]];
  }
  return values;
}

// The samples where white exceeds black by kLitContrast, each photo's values
// there as one row, so that OpenCV's vectorised array operations do the work.
struct ContrastSamples {
  int count = 0;
  std::vector<cv::Mat> values;  // per photo, 1 x count, 8-bit
  cv::Mat whitePlusBlack;       // W + B, 16-bit signed
  cv::Mat contrast;             // W - B, 16-bit signed
  double contrastSum = 0;       // of W - B
  // Fractions of W - B, rounded: kGrossComplementError (16-bit signed),
  // kExposureContrast (8-bit) and the margin of a sharp value (16-bit signed).
  cv::Mat grossLimit, exposureLimit, sharpLimit;
};

ContrastSamples contrastSamples(const std::vector<cv::Mat>& photos,
                                const std::vector<cv::Point>& pixels) {
  ContrastSamples s;
  s.count = static_cast<int>(pixels.size());
  for (std::vector<std::uint8_t>& values :
       valuesAt(photos, 0, static_cast<int>(photos.size()), pixels)) {
    s.values.push_back(cv::Mat(values, true).reshape(1, 1));
  }
  cv::add(s.values[0], s.values[1], s.whitePlusBlack, cv::noArray(), CV_16S);
  cv::subtract(s.values[0], s.values[1], s.contrast, cv::noArray(), CV_16S);
  s.contrastSum = cv::sum(s.contrast)[0];
  s.contrast.convertTo(s.grossLimit, CV_16S, kGrossComplementError);
  s.contrast.convertTo(s.exposureLimit, CV_8U, kExposureContrast);
  // |v - 1/2| > 1/2 - margin, with v = (V - B) / (W - B): |2 V - W - B| > (1 - 2 margin) (W - B)
  s.contrast.convertTo(s.sharpLimit, CV_16S, 1 - 2 * kSharpMargin);
  return s;
}

// Photo numbers (from 1) of pair k: its pattern and its inverse.
int patternPhoto(int k) { return 2 * k + 3; }
int inversePhoto(int k) { return 2 * k + 4; }

// A pair's figures. Means of v, p, q are weighted by white - black (sums of
// gray levels over the sum of W - B), which needs no division per pixel.
struct PairFigures {
  double complementError = 0;  // mean |p + q - 1|
  double grossShare = 0;       // share with |p + q - 1| > kGrossComplementError
  double patternStep = 0;      // mean |p - v| of the photo before the pattern
  double inverseStep = 0;      // mean |q - p|
  double sharpBeforePattern = 0;
  double sharpPattern = 0;
  double brightnessGray = 0;  // mean (P + I - W - B) / 2 where the pair is clear-cut
  int brightnessSamples = 0;
  bool staleCandidate(bool inverse) const {
    const double step = inverse ? inverseStep : patternStep;
    const double sharp = inverse ? sharpPattern : sharpBeforePattern;
    return step < kMaxStaleDifference && complementError > kMinStaleComplementError &&
           step < kStaleRatio * complementError && sharp >= kMinSharpShare;
  }
};

// The share of the samples where photo n lies within kSharpMargin of black or
// white.
double sharpShare(const ContrastSamples& s, int n) {
  cv::Mat twice, offCentre;
  cv::add(s.values[n], s.values[n], twice, cv::noArray(), CV_16S);
  cv::absdiff(twice, s.whitePlusBlack, offCentre);
  return static_cast<double>(cv::countNonZero(offCentre > s.sharpLimit)) / s.count;
}

PairFigures pairFigures(const ContrastSamples& s, int k) {
  const cv::Mat& before = s.values[2 * k + 1];
  const cv::Mat& pattern = s.values[2 * k + 2];
  const cv::Mat& inverse = s.values[2 * k + 3];
  cv::Mat sum, offset, error, apart;
  cv::add(pattern, inverse, sum, cv::noArray(), CV_16S);
  cv::subtract(sum, s.whitePlusBlack, offset);  // P + I - W - B
  error = cv::abs(offset);
  cv::absdiff(pattern, inverse, apart);
  const cv::Mat clearCut = apart > s.exposureLimit;
  PairFigures f;
  f.complementError = cv::sum(error)[0] / s.contrastSum;
  f.grossShare = static_cast<double>(cv::countNonZero(error > s.grossLimit)) / s.count;
  f.patternStep = cv::norm(pattern, before, cv::NORM_L1) / s.contrastSum;
  f.inverseStep = cv::norm(apart, cv::NORM_L1) / s.contrastSum;
  // Only a photo close to the one before it needs them.
  if (f.patternStep < kMaxStaleDifference) f.sharpBeforePattern = sharpShare(s, 2 * k + 1);
  if (f.inverseStep < kMaxStaleDifference) f.sharpPattern = sharpShare(s, 2 * k + 2);
  f.brightnessSamples = cv::countNonZero(clearCut);
  if (f.brightnessSamples > 0) f.brightnessGray = cv::mean(offset, clearCut)[0] / 2;
  return f;
}

ScanFinding finding(ScanFault fault, std::vector<int> photos, double size, std::string text) {
  return {fault, std::move(photos), size, std::move(text)};
}

ScanFinding staleFinding(int photo) {
  return finding(ScanFault::staleFrame, {photo, photo - 1}, 0,
                 "photo " + std::to_string(photo) + " looks like photo " +
                     std::to_string(photo - 1) +
                     ": the camera returned the previous pattern's frame. Give the camera more "
                     "time after each pattern change (its frame buffer or auto exposure lags), "
                     "or lock its exposure, and scan again.");
}

// Photo 1 against photo 2 on the lit samples. Adds a finding and returns
// false when they cannot serve as white and black.
// first holds photos 1 and 2, and 3 and 4 when there are pairs.
bool checkWhiteAndBlack(const std::vector<std::vector<std::uint8_t>>& first,
                        const std::vector<int>& lit, std::vector<ScanFinding>* findings) {
  const std::vector<std::uint8_t>& white = first[0];
  const std::vector<std::uint8_t>& black = first[1];
  int brighter = 0, darker = 0;
  double difference = 0, blackAboveDark = 0, stripes = 0;
  for (const int i : lit) {
    const int d = white[i] - black[i];
    brighter += d >= kLitContrast;
    darker += d <= -kLitContrast;
    difference += std::abs(d);
    if (first.size() >= 4) {
      // The first pair lights every lit pixel in one of its two photos.
      const int p = first[2][i], q = first[3][i];
      stripes += std::abs(p - q);
      blackAboveDark += black[i] - std::min(p, q);
    }
  }
  const double n = static_cast<double>(lit.size());
  if (darker > n / 2) {
    findings->push_back(finding(
        ScanFault::whiteBlackSwapped, {1, 2}, 100.0 * darker / n,
        "photo 2 (black) is brighter than photo 1 (white) at " + percentText(100.0 * darker / n) +
            " of the lit pixels: photos 1 and 2 are swapped. Rename them in the order task 1 "
            "takes them (1.png under white, 2.png under black)."));
    return false;
  }
  if (brighter > n / 2) return true;
  // Photo 2 as bright as photo 1 while the first pair shows the projector's
  // light: photo 2 is the white frame again.
  if (stripes > 0 && difference < 0.25 * stripes && blackAboveDark > 0.5 * stripes) {
    findings->push_back(staleFinding(2));
    return false;
  }
  findings->push_back(finding(
      ScanFault::whiteNotBrighter, {1, 2}, 100.0 * (n - brighter) / n,
      "photo 1 (white) is not brighter than photo 2 (black) at " +
          percentText(100.0 * (n - brighter) / n) +
          " of the pixels the projector lights: photo 1 was not taken under the white pattern "
          "(the projector showed something else, or the camera lagged). Check the projector and "
          "scan again."));
  return false;
}

// Stale photos among the pairs; marks their pairs as explained.
void findStalePhotos(const std::vector<PairFigures>& pairs, std::vector<bool>* explained,
                     std::vector<ScanFinding>* findings) {
  for (int k = 0; k < static_cast<int>(pairs.size()); ++k) {
    for (const bool inverse : {false, true}) {
      if (!pairs[k].staleCandidate(inverse)) continue;
      findings->push_back(staleFinding(inverse ? inversePhoto(k) : patternPhoto(k)));
      (*explained)[k] = true;
    }
  }
}

// One finding for all pairs not explained otherwise whose pattern and inverse
// are both lit or both dark at too many pixels; marks them as explained.
void findPairsNotComplementary(const std::vector<PairFigures>& pairs, std::vector<bool>* explained,
                               std::vector<ScanFinding>* findings) {
  std::vector<int> photos;
  std::string pairList;
  double worst = 0;
  for (int k = 0; k < static_cast<int>(pairs.size()); ++k) {
    if ((*explained)[k] || 100 * pairs[k].grossShare <= kMaxNotComplementaryPercent) continue;
    (*explained)[k] = true;
    photos.insert(photos.end(), {patternPhoto(k), inversePhoto(k)});
    pairList += (pairList.empty() ? "" : ", ") + std::to_string(patternPhoto(k)) + "/" +
                std::to_string(inversePhoto(k));
    worst = std::max(worst, 100 * pairs[k].grossShare);
  }
  if (photos.empty()) return;
  findings->push_back(finding(
      ScanFault::notComplementary, photos, worst,
      "pattern and inverse are not complementary in photos " + pairList +
          " (both lit or both dark at up to " + percentText(worst) +
          " of the lit pixels): the projector did not show those patterns when they were taken, "
          "the camera lagged, or the photos are not in pattern order. Check their numbering and "
          "scan again."));
}

// The spread of the pairs' brightness against photos 1 and 2, over the pairs
// not explained otherwise that have enough clear-cut samples.
void findExposureDrift(const std::vector<PairFigures>& pairs, const std::vector<bool>& explained,
                       int numOfContrast, ScanCheck* check) {
  int lowest = -1, highest = -1;
  for (int k = 0; k < static_cast<int>(pairs.size()); ++k) {
    if (explained[k] || pairs[k].brightnessSamples < kMinExposureShare * numOfContrast) continue;
    if (lowest < 0 || pairs[k].brightnessGray < pairs[lowest].brightnessGray) lowest = k;
    if (highest < 0 || pairs[k].brightnessGray > pairs[highest].brightnessGray) highest = k;
  }
  if (lowest < 0) return;
  check->driftGray = pairs[highest].brightnessGray - pairs[lowest].brightnessGray;
  if (check->driftGray <= kMaxDriftGray) return;
  auto pairText = [&](int k) {
    return "photos " + std::to_string(patternPhoto(k)) + "/" + std::to_string(inversePhoto(k)) +
           " (" + grayText(pairs[k].brightnessGray) + ")";
  };
  const int earlier = std::min(lowest, highest), later = std::max(lowest, highest);
  check->findings.push_back(finding(
      ScanFault::exposureDrift,
      {patternPhoto(earlier), inversePhoto(earlier), patternPhoto(later), inversePhoto(later)},
      check->driftGray,
      "the exposure drifts by " + grayText(check->driftGray) +
          " gray levels over the scan (the mean of pattern and inverse, against photos 1 and 2, "
          "over the lit pixels: " +
          pairText(earlier) + " to " + pairText(later) +
          "): auto exposure or a changing light. Lock the camera's exposure and white balance, "
          "keep other lights steady, and scan again."));
}

void checkSaturation(const std::vector<std::uint8_t>& white, const std::vector<int>& lit,
                     ScanCheck* check) {
  int saturated = 0;
  for (const int i : lit) saturated += white[i] == 255;
  check->saturatedPercent = 100.0 * saturated / static_cast<double>(lit.size());
  if (check->saturatedPercent <= kMaxSaturatedPercent) return;
  check->findings.push_back(finding(
      ScanFault::saturation, {1}, check->saturatedPercent,
      percentText(check->saturatedPercent) + " of the lit pixels (" + std::to_string(saturated) +
          " of " + std::to_string(lit.size()) +
          " sampled) are at 255 in photo 1 (white): the "
          "exposure is too high or the surface is shiny, and the stripes' edges there are "
          "misplaced. Lower the camera's exposure or the projector's brightness until the white "
          "photo stays below 255."));
}

// The decoded codes of one axis (bits first ... first + bits - 1 of the
// pairs) at the samples, as the default method reads them (bit = pattern
// brighter than inverse).
std::vector<std::uint32_t> sampleCodes(const ContrastSamples& s, int first, int bits) {
  std::vector<std::uint32_t> codes(s.count, 0);
  for (int k = first; k < first + bits; ++k) {
    const std::uint8_t* pattern = s.values[2 * k + 2].ptr<std::uint8_t>();
    const std::uint8_t* inverse = s.values[2 * k + 3].ptr<std::uint8_t>();
    for (int j = 0; j < s.count; ++j) {
      // Gray to binary: each binary bit is the one before it XOR the Gray bit.
      const std::uint32_t previous = codes[j] & 1u;
      const std::uint32_t grayBit = pattern[j] > inverse[j];
      codes[j] = (codes[j] << 1) | (previous ^ grayBit);
    }
  }
  return codes;
}

void checkProjectorSize(const ContrastSamples& samples, const GrayCodes& codes,
                        cv::Size projectorSize, ScanCheck* check) {
  const std::vector<std::uint32_t> cols = sampleCodes(samples, 0, codes.numOfColBits);
  const std::vector<std::uint32_t> rows =
      sampleCodes(samples, codes.numOfColBits, codes.numOfRowBits);
  int beyond = 0;
  std::uint32_t widest = 0, highest = 0;
  for (int s = 0; s < samples.count; ++s) {
    const bool outside = cols[s] >= static_cast<std::uint32_t>(projectorSize.width) ||
                         rows[s] >= static_cast<std::uint32_t>(projectorSize.height);
    beyond += outside;
    widest = std::max(widest, cols[s]);
    highest = std::max(highest, rows[s]);
  }
  check->beyondSizePercent = 100.0 * beyond / samples.count;
  if (check->beyondSizePercent <= kMaxBeyondSizePercent) return;
  check->findings.push_back(finding(
      ScanFault::projectorSize, {}, check->beyondSizePercent,
      percentText(check->beyondSizePercent) +
          " of the lit pixels decode to a projector column or row at or beyond the projector "
          "size in zebConfig.xml, " +
          sizeText(projectorSize) + " (columns up to " + std::to_string(widest) + ", rows up to " +
          std::to_string(highest) +
          " seen): the photos come from a projector of another size, and those pixels are "
          "lost or misplaced. Set \"Projector\" Width and Height in zebConfig.xml to the "
          "resolution of the projector that took them."));
}

}  // namespace

ScanCheck checkScan(const std::vector<cv::Mat>& photos, cv::Size projectorSize,
                    const std::string& folder, int photosInFolder) {
  const GrayCodes codes(projectorSize.width, projectorSize.height);  // counts only
  CV_Assert(static_cast<int>(photos.size()) == codes.numberOfImgs && !photos.empty());
  for (const cv::Mat& photo : photos) {
    CV_Assert(photo.type() == CV_8UC1 && photo.size() == photos[0].size());
  }
  ScanCheck check;
  check.folder = folder;
  check.numOfPhotos = codes.numberOfImgs;
  check.projectorSize = projectorSize;
  if (photosInFolder > codes.numberOfImgs) {
    std::string text = photoCountText(projectorSize, codes.numberOfImgs, photosInFolder, folder);
    text[0] = 't';  // "The projector size ..." within a warning line
    check.findings.push_back(
        finding(ScanFault::photoCount, {codes.numberOfImgs + 1}, 0, std::move(text)));
  }
  const SampleGrid grid = sampleGrid(photos[0].size());
  check.colStep = grid.colStep;
  check.rowStep = grid.rowStep;
  check.numOfSamples = static_cast<int>(grid.pixels.size());
  if (check.numOfSamples < kMinLitSamples) return check;  // too small to judge

  // Lit: white above black, or the first pair's two photos apart (which
  // keeps the lit pixels when photo 1 or 2 is at fault).
  const bool hasPairs = codes.numberOfImgs >= 4;
  const std::vector<std::vector<std::uint8_t>> first =
      valuesAt(photos, 0, hasPairs ? 4 : 2, grid.pixels);
  std::vector<int> lit;
  std::vector<cv::Point> contrast;
  for (int i = 0; i < check.numOfSamples; ++i) {
    const int d = first[0][i] - first[1][i];
    if (d >= kLitContrast) contrast.push_back(grid.pixels[i]);
    if (d >= kLitContrast || (hasPairs && std::abs(first[2][i] - first[3][i]) >= kLitContrast)) {
      lit.push_back(i);
    }
  }
  check.litPercent = 100.0 * contrast.size() / check.numOfSamples;
  if (static_cast<int>(lit.size()) < kMinLitSamples) {
    check.findings.push_back(finding(
        ScanFault::whiteNotBrighter, {1, 2}, 100,
        "photo 1 (white) is nowhere brighter than photo 2 (black) by " +
            std::to_string(kLitContrast) +
            " gray levels: the projector's light does not reach the camera. Check that the "
            "projector is on and shows the patterns on the object in the camera's view, and that "
            "the exposure is not too low."));
    return check;
  }
  if (!checkWhiteAndBlack(first, lit, &check.findings)) return check;
  checkSaturation(first[0], lit, &check);
  if (!hasPairs) return check;

  const ContrastSamples samples = contrastSamples(photos, contrast);
  std::vector<PairFigures> pairs;
  for (int k = 0; k < codes.numOfColBits + codes.numOfRowBits; ++k) {
    pairs.push_back(pairFigures(samples, k));
  }
  std::vector<bool> explained(pairs.size(), false);
  findStalePhotos(pairs, &explained, &check.findings);
  findPairsNotComplementary(pairs, &explained, &check.findings);
  findExposureDrift(pairs, explained, samples.count, &check);
  // Codes read through a faulty pair would be blamed on the projector size.
  if (std::find(explained.begin(), explained.end(), true) == explained.end()) {
    checkProjectorSize(samples, codes, projectorSize, &check);
  }
  return check;
}

}  // namespace slscan
