#include "output/diagnostic_images.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "tests/support/file_size_limit.h"
#include "tests/support/test_support.h"

namespace slscan {

using ::testing::HasSubstr;

namespace {

const float kNoValue = std::numeric_limits<float>::quiet_NaN();

// Viridis built here rather than taken from the code under test.
cv::Mat viridis() {
  cv::Mat ramp(256, 1, CV_8UC1);
  for (int i = 0; i < 256; ++i) ramp.at<unsigned char>(i) = static_cast<unsigned char>(i);
  cv::Mat colors;
  cv::applyColorMap(ramp, colors, cv::COLORMAP_VIRIDIS);
  return colors;
}

// The first colour-map entry of the colour, -1 when it is none (black among them).
int entryOf(const cv::Vec3b& color) {
  static const cv::Mat map = viridis();
  for (int i = 0; i < 256; ++i) {
    if (map.at<cv::Vec3b>(i) == color) return i;
  }
  return -1;
}

const cv::Vec3b kBlack(0, 0, 0);

// A small camera, wider than high so that a mix-up of the two layouts shows.
struct Scan {
  int width = 40;
  int height = 30;
  int projWidth = 64;
  int projHeight = 48;
  std::vector<unsigned char> lit, decoded;  // row-major
  std::vector<float> cols, rows;            // row-major
  std::vector<float> depth;                 // column-major

  // Lit everywhere but a shadow at the left edge; decoding rejects a block.
  // The projector lights a plane: columns grow with x, rows with y, and z grows
  // with x, as on a tilted wall.
  Scan() {
    const std::size_t n = static_cast<std::size_t>(width) * height;
    lit.assign(n, 1);
    decoded.assign(n, 1);
    cols.assign(n, kNoValue);
    rows.assign(n, kNoValue);
    depth.assign(n, kNoValue);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const std::size_t r = static_cast<std::size_t>(y) * width + x;
        const std::size_t c = static_cast<std::size_t>(x) * height + y;
        if (x < 3) lit[r] = decoded[r] = 0;
        if (x >= 20 && x < 25 && y >= 20 && y < 25) decoded[r] = 0;
        if (!decoded[r]) continue;
        cols[r] = x * projWidth / float(width);
        rows[r] = y * projHeight / float(height);
        depth[c] = 612.34f + 7 * x + 0.5f * y;
      }
    }
  }
  bool isDecoded(int x, int y) const { return decoded[static_cast<std::size_t>(y) * width + x]; }
  DiagnosticInputs inputs() const {
    return {width,       height,    lit.data(), decoded.data(), cols.data(),
            rows.data(), projWidth, projHeight, depth.data()};
  }
};

}  // namespace

TEST(MakeMaskImage, LitDecodedShadowAndRejected) {
  // (lit, decoded) for the six pixels of a 3 x 2 camera, row-major.
  const std::vector<unsigned char> lit = {1, 1, 0, 0, 1, 1};
  const std::vector<unsigned char> decoded = {1, 0, 0, 0, 0, 1};
  const cv::Mat image = makeMaskImage(3, 2, lit.data(), decoded.data());
  ASSERT_EQ(image.type(), CV_8UC1);
  ASSERT_EQ(image.size(), cv::Size(3, 2));
  const int expected[2][3] = {{255, 128, 0}, {0, 128, 255}};
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) EXPECT_EQ(image.at<unsigned char>(y, x), expected[y][x]) << x << y;
  }
}

TEST(MakeCodeImage, ColumnsAndRowsRiseAcrossALitPlane) {
  const Scan scan;
  const cv::Mat columns =
      makeCodeImage(scan.width, scan.height, scan.decoded.data(), scan.cols.data(), scan.projWidth);
  const cv::Mat rows = makeCodeImage(scan.width, scan.height, scan.decoded.data(), scan.rows.data(),
                                     scan.projHeight);
  for (const cv::Mat* image : {&columns, &rows}) {
    ASSERT_EQ(image->type(), CV_8UC3);
    ASSERT_EQ(image->size(), cv::Size(scan.width, scan.height));
  }
  const cv::Mat map = viridis();
  for (int y = 0; y < scan.height; ++y) {
    for (int x = 0; x < scan.width; ++x) {
      SCOPED_TRACE(testing::Message() << "pixel " << x << ", " << y);
      const cv::Vec3b column = columns.at<cv::Vec3b>(y, x);
      const cv::Vec3b row = rows.at<cv::Vec3b>(y, x);
      if (!scan.isDecoded(x, y)) {
        EXPECT_EQ(column, kBlack);
        EXPECT_EQ(row, kBlack);
        continue;
      }
      // Position in the map: value / projector size over the 256 entries.
      const std::size_t i = static_cast<std::size_t>(y) * scan.width + x;
      const int columnEntry = std::lround(scan.cols[i] * 255.0 / scan.projWidth);
      const int rowEntry = std::lround(scan.rows[i] * 255.0 / scan.projHeight);
      EXPECT_EQ(column, map.at<cv::Vec3b>(columnEntry));
      EXPECT_EQ(row, map.at<cv::Vec3b>(rowEntry));
      // Monotonic: the column image along x, the row image along y.
      if (x > 0 && scan.isDecoded(x - 1, y)) {
        EXPECT_LT(entryOf(columns.at<cv::Vec3b>(y, x - 1)), entryOf(column));
        EXPECT_EQ(rows.at<cv::Vec3b>(y, x - 1), row);
      }
      if (y > 0 && scan.isDecoded(x, y - 1)) {
        EXPECT_LT(entryOf(rows.at<cv::Vec3b>(y - 1, x)), entryOf(row));
        EXPECT_EQ(columns.at<cv::Vec3b>(y - 1, x), column);
      }
    }
  }
}

TEST(MakeCodeImage, ValuesBeyondTheRangeTakeTheEnds) {
  // Decoded rows may lie beyond the projector height.
  const std::vector<unsigned char> decoded = {1, 1, 1};
  const std::vector<float> codes = {-5, 0, 900};  // one column, three rows
  const cv::Mat image = makeCodeImage(1, 3, decoded.data(), codes.data(), 768);
  const cv::Mat map = viridis();
  EXPECT_EQ(image.at<cv::Vec3b>(0, 0), map.at<cv::Vec3b>(0));
  EXPECT_EQ(image.at<cv::Vec3b>(1, 0), map.at<cv::Vec3b>(0));
  EXPECT_EQ(image.at<cv::Vec3b>(2, 0), map.at<cv::Vec3b>(255));
}

TEST(DepthRangeText, OneDecimalInMillimetres) {
  EXPECT_EQ(depthRangeText(612.34, 887.06), "z 612.3 - 887.1 mm");
  EXPECT_EQ(depthRangeText(-5, 1234.56), "z -5.0 - 1234.6 mm");
}

// The band covers the top rows; below it the image is the depth in the map.
TEST(MakeDepthImage, DepthInTheMapAndItsRangeOnABand) {
  const Scan scan;
  const cv::Mat image = makeDepthImage(scan.width, scan.height, scan.depth.data());
  ASSERT_EQ(image.type(), CV_8UC3);
  ASSERT_EQ(image.size(), cv::Size(scan.width, scan.height));

  // The band: rows from the top in which no pixel is a map colour or black.
  int bandRows = 0;
  while (bandRows < scan.height) {
    bool plain = false;
    for (int x = 0; x < scan.width; ++x) {
      const cv::Vec3b pixel = image.at<cv::Vec3b>(bandRows, x);
      plain = plain || pixel == kBlack || entryOf(pixel) >= 0;
    }
    if (plain) break;
    ++bandRows;
  }
  ASSERT_GT(bandRows, 0);
  ASSERT_LT(bandRows, scan.height / 2);
  // Text on the band: bright strokes over the dark ground.
  double low, high;
  cv::Mat gray;
  cv::cvtColor(image(cv::Rect(0, 0, scan.width, bandRows)), gray, cv::COLOR_BGR2GRAY);
  cv::minMaxLoc(gray, &low, &high);
  EXPECT_LT(low, 64);
  EXPECT_GT(high, 160);

  // Below the band: black where no point, z rising with x from entry 0 at the
  // nearest point (x = 3, y = 0: under the band) to 255 at the farthest.
  const double zMin = 612.34 + 7 * 3, zMax = 612.34 + 7 * 39 + 0.5 * 29;
  const cv::Mat map = viridis();
  for (int y = bandRows; y < scan.height; ++y) {
    for (int x = 0; x < scan.width; ++x) {
      SCOPED_TRACE(testing::Message() << "pixel " << x << ", " << y);
      const cv::Vec3b pixel = image.at<cv::Vec3b>(y, x);
      if (!scan.isDecoded(x, y)) {
        EXPECT_EQ(pixel, kBlack);
        continue;
      }
      const float z = 612.34f + 7 * x + 0.5f * y;
      EXPECT_EQ(pixel, map.at<cv::Vec3b>(std::lround((z - zMin) * 255 / (zMax - zMin))));
      if (x > 0 && scan.isDecoded(x - 1, y)) {
        EXPECT_LT(entryOf(image.at<cv::Vec3b>(y, x - 1)), entryOf(pixel));
      }
    }
  }
  EXPECT_EQ(image.at<cv::Vec3b>(scan.height - 1, scan.width - 1), map.at<cv::Vec3b>(255));
}

TEST(MakeDepthImage, NoPointsIsBlackBelowTheBand) {
  const std::vector<float> depth(64 * 48, kNoValue);
  const cv::Mat image = makeDepthImage(64, 48, depth.data());
  ASSERT_EQ(image.size(), cv::Size(64, 48));
  cv::Mat gray;
  cv::cvtColor(image, gray, cv::COLOR_BGR2GRAY);
  EXPECT_GT(cv::countNonZero(gray.rowRange(0, 4)), 0);  // the band
  EXPECT_EQ(cv::countNonZero(gray.rowRange(gray.rows / 2, gray.rows)), 0);
}

TEST(WriteDiagnosticImages, FourPngsOfTheCameraSize) {
  const Scan scan;
  TempFolder folder;
  EXPECT_EQ(writeDiagnosticImages(folder.path(), scan.inputs()), "");
  EXPECT_EQ(listFolder(folder.path()),
            (std::vector<std::string>{"columns.png", "depth.png", "mask.png", "rows.png"}));
  const struct {
    const char* name;
    cv::Mat expected;
  } images[] = {
      {"mask.png", makeMaskImage(scan.width, scan.height, scan.lit.data(), scan.decoded.data())},
      {"columns.png", makeCodeImage(scan.width, scan.height, scan.decoded.data(), scan.cols.data(),
                                    scan.projWidth)},
      {"rows.png", makeCodeImage(scan.width, scan.height, scan.decoded.data(), scan.rows.data(),
                                 scan.projHeight)},
      {"depth.png", makeDepthImage(scan.width, scan.height, scan.depth.data())},
  };
  for (const auto& image : images) {
    SCOPED_TRACE(image.name);
    const cv::Mat read = cv::imread(folder.file(image.name), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(read.size(), cv::Size(scan.width, scan.height));
    ASSERT_EQ(read.type(), image.expected.type());
    EXPECT_EQ(cv::norm(read, image.expected, cv::NORM_INF), 0.0);  // PNG is lossless
  }
}

TEST(WriteDiagnosticImages, FailuresNamedAndEarlierFilesKept) {
  const Scan scan;
  TempFolder folder;
  const std::string out = folder.file("output");

  // Folder missing: every image named with the reason, nothing created.
  const std::string missing = writeDiagnosticImages(out, scan.inputs());
  for (const char* name : {"mask.png", "columns.png", "rows.png", "depth.png"}) {
    EXPECT_NE(missing.find(out + "/" + name + ": the folder " + out + "/ does not exist\n"),
              std::string::npos)
        << missing;
  }
  EXPECT_FALSE(fileExists(out));

  // A folder in place of one image: that one named, the others written.
  makeFolders(out + "/rows.png");
  EXPECT_EQ(writeDiagnosticImages(out + "/", scan.inputs()),
            out + "/rows.png: a folder stands in its place\n");
  EXPECT_EQ(listFolder(out),
            (std::vector<std::string>{"columns.png", "depth.png", "mask.png", "rows.png"}));
  EXPECT_FALSE(cv::imread(out + "/mask.png").empty());

  // Disk full: every earlier image stays byte for byte.
  const std::string earlierMask = readFile(out + "/mask.png");
  const std::string earlierDepth = readFile(out + "/depth.png");
  std::string failures;
  {
    ScopedFileSizeLimit diskFull(16);
    failures = writeDiagnosticImages(out, scan.inputs());
  }
  EXPECT_THAT(failures, HasSubstr(out + "/mask.png: File too large\n")) << failures;
  EXPECT_THAT(failures, HasSubstr(out + "/depth.png: File too large\n")) << failures;
  EXPECT_EQ(readFile(out + "/mask.png"), earlierMask);
  EXPECT_EQ(readFile(out + "/depth.png"), earlierDepth);
  EXPECT_EQ(listFolder(out).size(), 4u);  // no partial files left
}

}  // namespace slscan
