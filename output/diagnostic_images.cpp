/*
 * Turns the per-pixel arrays of one scan (masks, decoded projector coordinates, depths) into 8-bit
 * pictures and writes them as PNG files. The colour pictures share one path: a value is scaled to
 * 0 .. 255, rounded to an entry of a single shared colour map, and painted band by band in
 * parallel, with a negative entry standing for black. Depth needs a pass over all pixels first to
 * find its range, which is then also printed on the picture. Failures travel back as lines of
 * text, which the callers join in a fixed order whatever thread finished first.
 */
#include "output/diagnostic_images.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "platform/check.h"
#include "platform/file_writer.h"
#include "platform/image_file.h"
#include "platform/worker_threads.h"

namespace slscan {

namespace {

// Rows handled together, so that the reads of column-major data (one column
// at a time) and the writes into the band's rows both stay in cache.
constexpr int kBandRows = 64;

// Rounds up, so a partial last band counts: 1000 rows give 16 bands, the last of 40 rows; 0 rows
// give none.
int numOfBands(int height) { return (height + kBandRows - 1) / kBandRows; }

// Fills a colour image: entryOf(x, y) gives the colour-map entry of pixel
// (x, y), or -1 for black.
template <typename EntryOf>
void fillColorImage(cv::Mat& image, EntryOf entryOf) {
  const int width = image.cols;
  const int height = image.rows;
  const cv::Vec3b* map = diagnosticColorMap().ptr<cv::Vec3b>();
  // Bands share no rows, so the threads write the image without locks. entryOf is called from
  // several threads at once and must only read.
  parallelFor(cv::Range(0, numOfBands(height)), [&](const cv::Range& bands) {
    for (int band = bands.start; band < bands.end; ++band) {
      const int y0 = band * kBandRows;
      const int y1 = std::min(height, y0 + kBandRows);
      for (int x = 0; x < width; ++x) {
        for (int y = y0; y < y1; ++y) {
          const int entry = entryOf(x, y);
          image.ptr<cv::Vec3b>(y)[x] = entry < 0 ? cv::Vec3b(0, 0, 0) : map[entry];
        }
      }
    }
  });
}

// The negated comparison also sends NaN to entry 0; converting NaN to int would be undefined. Huge
// values are caught before the conversion for the same reason.
int clampedEntry(double position) {
  // position in 0 .. 255; rounding to the nearest entry
  if (!(position > 0.0)) return 0;
  if (position >= 255.0) return 255;
  return static_cast<int>(position + 0.5);
}

// Starts inverted (+infinity, -infinity), so the first value sets both ends, and merging an empty
// range into another changes nothing.
struct DepthRange {
  float zMin = std::numeric_limits<float>::infinity();
  float zMax = -std::numeric_limits<float>::infinity();
  bool empty() const { return zMin > zMax; }
};

// Smallest and largest finite depth. Each column is scanned in memory order into a range of its
// own, and the ranges are merged on the calling thread, so no lock is needed. Without a finite
// depth the result stays empty.
DepthRange depthRangeOf(int width, int height, const float* depthInCam) {
  std::vector<DepthRange> perColumn(static_cast<std::size_t>(width));
  parallelFor(cv::Range(0, width), [&](const cv::Range& columns) {
    for (int x = columns.start; x < columns.end; ++x) {
      DepthRange range;
      const float* column = depthInCam + static_cast<std::size_t>(x) * height;
      for (int y = 0; y < height; ++y) {
        const float z = column[y];
        // Infinities are skipped as well as NaN: one of them would stretch the range without
        // bound.
        if (!std::isfinite(z)) continue;
        range.zMin = std::min(range.zMin, z);
        range.zMax = std::max(range.zMax, z);
      }
      perColumn[static_cast<std::size_t>(x)] = range;
    }
  });
  DepthRange all;
  for (const DepthRange& range : perColumn) {
    all.zMin = std::min(all.zMin, range.zMin);
    all.zMax = std::max(all.zMax, range.zMax);
  }
  return all;
}

// White text on a dark band across the top, sized with the image and shrunk
// to fit its width.
void drawBand(cv::Mat& image, const std::string& text) {
  const int font = cv::FONT_HERSHEY_SIMPLEX;
  // An image of 2000 rows gets scale 2.0, thickness 4 and margin 20; the lower limits keep the
  // text visible on small images.
  double scale = std::max(0.35, image.rows / 1000.0);
  int thickness = std::max(1, static_cast<int>(std::lround(scale * 2)));
  const int margin = std::max(2, image.rows / 100);
  int baseline = 0;
  cv::Size size = cv::getTextSize(text, font, scale, thickness, &baseline);
  if (size.width > image.cols - 2 * margin && size.width > 0) {
    scale *= static_cast<double>(std::max(1, image.cols - 2 * margin)) / size.width;
    thickness = std::max(1, static_cast<int>(std::lround(scale * 2)));
    // Measured again because the thickness is rounded and does not shrink exactly with the scale.
    size = cv::getTextSize(text, font, scale, thickness, &baseline);
  }
  // Limited to the image's height, since OpenCV rejects a rectangle that reaches outside the
  // image.
  const int bandHeight = std::min(image.rows, size.height + baseline + 2 * margin);
  image(cv::Rect(0, 0, image.cols, bandHeight)).setTo(cv::Scalar(40, 40, 40));
  // putText takes the left end of the baseline, not the top corner, hence the text height added to
  // the margin.
  cv::putText(image, text, cv::Point(margin, margin + size.height), font, scale,
              cv::Scalar(255, 255, 255), thickness, cv::LINE_AA);
}

std::string joinPath(const std::string& folder, const char* name) {
  if (folder.empty() || folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

}  // namespace

const cv::Mat& diagnosticColorMap() {
  // Built on the first call and shared from then on; C++ makes this initialisation safe when
  // several threads arrive together. Row i of the ramp holds i, so row i of the result is the
  // colour of entry i.
  static const cv::Mat map = [] {
    cv::Mat ramp(256, 1, CV_8UC1);
    for (int i = 0; i < 256; ++i) ramp.at<unsigned char>(i) = static_cast<unsigned char>(i);
    cv::Mat colors;
    cv::applyColorMap(ramp, colors, cv::COLORMAP_VIRIDIS);
    return colors;
  }();
  return map;
}

cv::Mat makeMaskImage(int width, int height, const unsigned char* litMask,
                      const unsigned char* decodedMask) {
  SLSCAN_CHECK(width >= 0 && height >= 0 && litMask && decodedMask);
  cv::Mat image(height, width, CV_8UC1);
  parallelFor(cv::Range(0, height), [&](const cv::Range& rows) {
    for (int y = rows.start; y < rows.end; ++y) {
      const std::size_t start = static_cast<std::size_t>(y) * width;
      unsigned char* out = image.ptr<unsigned char>(y);
      for (int x = 0; x < width; ++x) {
        // Decoded wins over lit: a decoded pixel is 255 whatever litMask says.
        out[x] = decodedMask[start + x] ? 255 : litMask[start + x] ? 128 : 0;
      }
    }
  });
  return image;
}

cv::Mat makeCodeImage(int width, int height, const unsigned char* decodedMask, const float* codes,
                      int range) {
  SLSCAN_CHECK(width >= 0 && height >= 0 && decodedMask && codes && range > 0);
  cv::Mat image(height, width, CV_8UC3);
  // With a range of 1920, code 960 lands at 127.5 and takes entry 128.
  const double toEntry = 255.0 / range;
  fillColorImage(image, [&](int x, int y) {
    const std::size_t i = static_cast<std::size_t>(y) * width + x;
    // Tested before codes is read, as codes are valid only where the mask is set.
    if (!decodedMask[i]) return -1;
    return clampedEntry(codes[i] * toEntry);
  });
  return image;
}

cv::Mat makeDepthImage(int width, int height, const float* depthInCam) {
  SLSCAN_CHECK(width >= 0 && height >= 0 && depthInCam);
  cv::Mat image(height, width, CV_8UC3);
  const DepthRange range = depthRangeOf(width, height, depthInCam);
  // A flat scene (zMax = zMin) takes the low end of the map.
  const double span = range.empty() ? 1.0 : std::max(double(range.zMax) - range.zMin, 1e-12);
  // Infinite when the range is empty, but then every pixel returns -1 below before using it.
  const double zMin = range.zMin;
  fillColorImage(image, [&](int x, int y) {
    // Column-major, unlike the row-major index of the code image. For depths of 600 to 900, z =
    // 750 gives 127.5 and so entry 128.
    const float z = depthInCam[static_cast<std::size_t>(x) * height + y];
    if (!std::isfinite(z)) return -1;
    return clampedEntry((z - zMin) * 255.0 / span);
  });
  // An image without pixels has no room for a band or text.
  if (width > 0 && height > 0) {
    drawBand(image,
             range.empty() ? std::string("no points") : depthRangeText(range.zMin, range.zMax));
  }
  return image;
}

std::string depthRangeText(double zMin, double zMax) {
  // Two float depths of the largest size, with signs, need 93 bytes including the terminator;
  // longer text from larger doubles is cut by snprintf, not written past the end.
  char text[96];
  std::snprintf(text, sizeof text, "z %.1f - %.1f mm", zMin, zMax);
  return text;
}

std::string writeDiagnosticImage(const std::string& folder, const char* name,
                                 const cv::Mat& image) {
  std::vector<unsigned char> png;
  std::string reason;
  if (!encodePng(image, png)) {
    reason = "the image could not be encoded as PNG";
  } else {
    reason = writeFileAtomically(joinPath(folder, name), reinterpret_cast<const char*>(png.data()),
                                 png.size());
  }
  // The newline ends each failure line, so callers can simply concatenate the results.
  return reason.empty() ? std::string() : joinPath(folder, name) + ": " + reason + "\n";
}

std::string writeDecodingImages(const std::string& folder, const DiagnosticInputs& inputs) {
  const int w = inputs.width;
  const int h = inputs.height;
  // Encoding dominates; the three run side by side.
  std::array<std::string, 3> failures;
  // Each task writes only its own slot of failures: 0 the mask, 1 the columns, 2 the rows.
  parallelFor(cv::Range(0, 3), [&](const cv::Range& which) {
    for (int i = which.start; i < which.end; ++i) {
      if (i == 0) {
        failures[i] = writeDiagnosticImage(folder, "mask.png",
                                           makeMaskImage(w, h, inputs.litMask, inputs.decodedMask));
      } else {
        const bool rows = i == 2;
        failures[i] = writeDiagnosticImage(
            folder, rows ? "rows.png" : "columns.png",
            makeCodeImage(w, h, inputs.decodedMask, rows ? inputs.decodedRows : inputs.decodedCols,
                          rows ? inputs.projHeight : inputs.projWidth));
      }
    }
  });
  return failures[0] + failures[1] + failures[2];
}

std::string writeDepthImage(const std::string& folder, const DiagnosticInputs& inputs) {
  return writeDiagnosticImage(folder, "depth.png",
                              makeDepthImage(inputs.width, inputs.height, inputs.depthInCam));
}

std::string writeDiagnosticImages(const std::string& folder, const DiagnosticInputs& inputs) {
  std::string depthFailure;
  std::string decodingFailures;
  // The two halves write separate strings, joined only after both are done.
  parallelFor(cv::Range(0, 2), [&](const cv::Range& which) {
    for (int i = which.start; i < which.end; ++i) {
      if (i == 0) decodingFailures = writeDecodingImages(folder, inputs);
      if (i == 1) depthFailure = writeDepthImage(folder, inputs);
    }
  });
  return decodingFailures + depthFailure;
}

}  // namespace slscan
