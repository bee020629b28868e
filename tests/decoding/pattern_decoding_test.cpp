/*
 * Checks the decoding of Gray code photos step by step: bits to a number, the shadow mask, one
 * pixel's projector position, then whole rendered scans. The photos sit in camImgs as white,
 * black, then a pattern and its inverse for the column bits and after them the row bits, most
 * significant first. Small cases fill these slots by hand, while the last two tests use a
 * synthetic rig whose true projector pixels are known. There computeShadows has to run before
 * decodePatterns, which then removes unreliable pixels from the mask.
 */
#include "decoding/pattern_decoding.h"

#include <gtest/gtest.h>

#include "decoding/reconstructor.h"
#include "fixtures/synthetic_scan.h"
#include "patterns/gray_codes.h"
#include "tests/support/capture.h"

namespace slscan {

namespace {

// A one-pixel camera whose photos hold the given (pattern, inverse) value
// pairs for the column bits and then the row bits.
Reconstructor onePixel(int projWidth, int projHeight,
                       const std::vector<std::pair<int, int>>& pairs) {
  Reconstructor r;
  r.cam = std::make_unique<VirtualCamera>();
  r.cam->width = 1;
  r.cam->height = 1;
  r.proj = std::make_unique<VirtualCamera>();
  r.proj->width = projWidth;
  r.proj->height = projHeight;
  const GrayCodes codes(projWidth, projHeight);
  r.numOfColBits = codes.numOfColBits;
  r.numOfRowBits = codes.numOfRowBits;
  r.numberOfImgs = codes.numberOfImgs;
  r.whiteThreshold = 5;
  r.blackThreshold = 40;
  // White 200 and black 10 differ by 190, well over blackThreshold, so the pixel counts as lit.
  r.camImgs.push_back(cv::Mat(1, 1, CV_8UC1, cv::Scalar(200)));
  r.camImgs.push_back(cv::Mat(1, 1, CV_8UC1, cv::Scalar(10)));
  for (const auto& [p, q] : pairs) {
    r.camImgs.push_back(cv::Mat(1, 1, CV_8UC1, cv::Scalar(p)));
    r.camImgs.push_back(cv::Mat(1, 1, CV_8UC1, cv::Scalar(q)));
  }
  // Catches a pair list of the wrong length: 10 column and 10 row bits need 2 + 2 * 20 = 42
  // photos. EXPECT is used because ASSERT cannot return from a function that has a result.
  EXPECT_EQ(static_cast<int>(r.camImgs.size()), r.numberOfImgs);
  return r;
}

// Pairs that spell the Gray code of value in bits bits, most significant first.
std::vector<std::pair<int, int>> grayPairs(int value, int bits) {
  std::vector<std::pair<int, int>> pairs;
  // For example, value 2 in 3 bits has the Gray code 2 ^ 1 = 3, or 011, which gives the pairs (30,
  // 180), (180, 30), (180, 30). The difference of 150 keeps each bit far from the reliability
  // threshold.
  const int gray = value ^ (value >> 1);
  for (int k = bits - 1; k >= 0; --k) {
    pairs.push_back((gray >> k) & 1 ? std::pair{180, 30} : std::pair{30, 180});
  }
  return pairs;
}

std::vector<std::pair<int, int>> concat(std::vector<std::pair<int, int>> a,
                                        const std::vector<std::pair<int, int>>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

TEST(GrayToDec, ConvertsMostSignificantBitFirst) {
  struct Case {
    std::vector<std::uint8_t> bits;
    int value;
  };
  // A binary bit is the XOR of the Gray bits from the top down to it. So 110 becomes 100, which is
  // 4, and a leading 1 followed by nine 0s turns every bit on, which is 1023. No bits at all give
  // 0.
  for (const Case& c : {Case{{1, 1, 0}, 4}, Case{{0, 1, 1}, 2}, Case{{1}, 1}, Case{{0}, 0},
                        Case{{}, 0}, Case{{1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1023}}) {
    EXPECT_EQ(grayToDec(c.bits.data(), static_cast<int>(c.bits.size())), c.value);
  }
  // Round trip over all 10-bit values, with bits[0] taking bit 9 so that the most significant
  // comes first.
  for (int v = 0; v < 1024; ++v) {
    const int g = v ^ (v >> 1);
    std::uint8_t bits[10];
    for (int k = 0; k < 10; ++k) bits[k] = (g >> (9 - k)) & 1;
    ASSERT_EQ(grayToDec(bits, 10), v);
  }
}

TEST(ComputeShadows, LitOnlyWhenWhiteExceedsBlackByMoreThanTheThreshold) {
  Reconstructor r;
  r.cam = std::make_unique<VirtualCamera>();
  r.cam->width = 4;
  r.cam->height = 1;
  r.blackThreshold = 40;
  r.camImgs.push_back((cv::Mat_<std::uint8_t>(1, 4) << 140, 141, 10, 255));  // white
  r.camImgs.push_back((cv::Mat_<std::uint8_t>(1, 4) << 100, 100, 60, 0));    // black
  CapturedOutput out;
  r.computeShadows();
  EXPECT_EQ(out.text(), "Estimating Shadows...done!\n");
  // The differences are 40, 41, -50 and 255. Exactly 40 is still shadow. The third needs signed
  // arithmetic: wrapped to 8 bits, -50 would be 206 and pass as lit.
  EXPECT_EQ(r.decoded.mask, (std::vector<std::uint8_t>{0, 1, 0, 1}));
}

TEST(GetProjPixel, DecodesColumnAndRow) {
  Reconstructor r = onePixel(1024, 768, concat(grayPairs(613, 10), grayPairs(383, 10)));
  // Starts as true, so the false expected below must have been written by getProjPixel.
  bool error = true;
  const Point2D p = r.getProjPixel(0, 0, error);
  EXPECT_FALSE(error);
  EXPECT_EQ(p.x, 613);
  EXPECT_EQ(p.y, 383);
}

TEST(GetProjPixel, ReliabilityAtTheThreshold) {
  struct Case {
    int p;
    int q;
    int whiteThreshold;
    bool error;
    int bit;
  };
  const Case cases[] = {
      {100, 100, 5, true, 0},   // equal: bit 0, unreliable
      {100, 100, 0, false, 0},  // ... but reliable without a threshold
      {105, 100, 5, false, 1},  // a difference of exactly the threshold is reliable
      {104, 100, 5, true, 1},   // one less is not
      {100, 105, 5, false, 0},
  };
  for (const Case& c : cases) {
    // The case's pair is the most significant column bit; all others are clear 0s.
    auto pairs = concat(grayPairs(0, 10), grayPairs(0, 10));
    // Setting just the top Gray bit decodes to 1023 and clearing it to 0, so p.x reveals how this
    // one pair was read. Both columns are in range for a width of 1024, which leaves the threshold
    // as the sole cause of an error.
    pairs[0] = {c.p, c.q};
    Reconstructor r = onePixel(1024, 768, pairs);
    r.whiteThreshold = c.whiteThreshold;
    bool error = false;
    const Point2D p = r.getProjPixel(0, 0, error);
    EXPECT_EQ(error, c.error) << c.p << " " << c.q << " " << c.whiteThreshold;
    EXPECT_EQ(p.x, c.bit ? 1023 : 0);
  }
}

TEST(GetProjPixel, UnreliableLeastSignificantRowBitRejects) {
  auto pairs = concat(grayPairs(10, 10), grayPairs(20, 10));
  // A difference of 2 is below the threshold of 5. One weak pair is enough to flag the pixel, even
  // in the very last bit.
  pairs.back() = {90, 88};
  Reconstructor r = onePixel(1024, 768, pairs);
  bool error = false;
  const Point2D p = r.getProjPixel(0, 0, error);
  EXPECT_TRUE(error);
  EXPECT_EQ(p.x, 10);  // still returned
}

TEST(GetProjPixel, ColumnRangeForAWidthThatIsNotAPowerOfTwo) {
  // Width 800 needs 10 bits, which can spell columns up to 1023, so codes beyond the projector are
  // possible. The comparison lets 800 through and flags 801.
  for (const auto& [column, error] : {std::pair{799, false}, std::pair{800, false},
                                      std::pair{801, true}, std::pair{1023, true}}) {
    Reconstructor r = onePixel(800, 768, concat(grayPairs(column, 10), grayPairs(767, 10)));
    // Preset to the opposite of the expected result, so a call that left the flag untouched would
    // fail.
    bool flagged = !error;
    EXPECT_EQ(r.getProjPixel(0, 0, flagged).x, column);
    EXPECT_EQ(flagged, error) << column;
  }
  // Rows have no range test: row 1000 of a 768-row projector passes.
  Reconstructor r = onePixel(1024, 768, concat(grayPairs(5, 10), grayPairs(1000, 10)));
  bool flagged = true;
  EXPECT_EQ(r.getProjPixel(0, 0, flagged).y, 1000);
  EXPECT_FALSE(flagged);
}

TEST(DecodePatterns, RecoversTheProjectorPixelOfEveryLitPixel) {
  for (const SyntheticRig& rig : {obliqueRig(), horizontalRig()}) {
    const SyntheticScan scan = renderScan(rig);
    Reconstructor r = preparedReconstructor(rig, scan);
    CapturedOutput out;
    r.computeShadows();
    r.decodePatterns();
    int lit = 0;
    for (int x = 0; x < rig.camWidth; ++x) {
      for (int y = 0; y < rig.camHeight; ++y) {
        // A negative column in the rendered truth marks a camera pixel in shadow. The matrices are
        // indexed (y, x), the decoded vectors row by row.
        const int col = scan.projCol.at<int>(y, x);
        const std::uint8_t m = r.decoded.mask[y * rig.camWidth + x];
        ASSERT_EQ(m, col >= 0 ? 1 : 0) << x << ", " << y;
        if (m == 0) continue;
        ++lit;
        EXPECT_EQ(r.decoded.decodedCols[y * rig.camWidth + x], col);
        EXPECT_EQ(r.decoded.decodedRows[y * rig.camWidth + x], scan.projRow.at<int>(y, x));
      }
    }
    // Guards against a nearly empty mask, with which the comparisons above would prove little.
    EXPECT_GT(lit, rig.camWidth * rig.camHeight / 5);
    EXPECT_LT(lit, rig.camWidth * rig.camHeight);  // some pixels lie in shadow
  }
}

TEST(DecodePatterns, UnreliablePixelsLeaveTheMask) {
  const SyntheticRig rig = obliqueRig();
  const SyntheticScan scan = renderScan(rig);
  Reconstructor r = preparedReconstructor(rig, scan);
  // Pixel (70, 50): make its third row bit's pair equal.
  ASSERT_GE(scan.projCol.at<int>(50, 70), 0);
  // Two photos for white and black, then two per bit, with the third row bit at index numOfColBits
  // + 2. With 10 column bits this is slot 26, its inverse 27.
  const int slot = 2 * (r.numOfColBits + 2) + 2;
  r.camImgs[slot].at<std::uint8_t>(50, 70) = 99;
  r.camImgs[slot + 1].at<std::uint8_t>(50, 70) = 99;
  CapturedOutput out;
  r.computeShadows();
  // Still lit at this point, so the 0 found later is the work of decodePatterns and not of the
  // shadow test.
  EXPECT_EQ(r.decoded.mask[50 * rig.camWidth + 70], 1);
  r.decodePatterns();
  EXPECT_EQ(out.text(), "Estimating Shadows...done!\n");  // decoding itself prints nothing
  EXPECT_EQ(r.decoded.mask[50 * rig.camWidth + 70], 0);
  // The neighbour keeps its place: rejection is decided pixel by pixel.
  EXPECT_EQ(r.decoded.mask[50 * rig.camWidth + 71], 1);
}

}  // namespace slscan
