/*
 * Checks the stripe images that encode each projector column and row in Gray code. Image 0 is
 * white and image 1 black; then come the column bits from the most significant, each pattern
 * followed by its inverse, and the row bits in the same way. decodeAt turns pixels back into a
 * coordinate, and OpenCV's own generator serves as a second reference. Images exist only between
 * generateGrays and releaseImgs.
 */
#include "patterns/gray_codes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <opencv2/structured_light.hpp>

namespace slscan {

using ::testing::HasSubstr;

namespace {

// Reads the column (or row) of a pixel back from its pattern/inverse pairs.
int decodeAt(const GrayCodes& codes, int x, int y, bool row) {
  const int bits = row ? codes.getNumOfRowBits() : codes.getNumOfColBits();
  // Row images start after the white and black ones and two per column bit, so at 22 for 10 column
  // bits.
  const int first = row ? 2 + 2 * codes.getNumOfColBits() : 2;
  int gray = 0;
  for (int k = 0; k < bits; ++k) {
    const uchar p = codes.getImg(first + 2 * k).at<uchar>(y, x);
    const uchar q = codes.getImg(first + 2 * k + 1).at<uchar>(y, x);
    EXPECT_EQ(int(p) + int(q), 255) << "pattern and inverse must be complementary";
    // A pattern brighter than its inverse is a 1, and the most significant bit comes first, so
    // earlier bits move left.
    gray = (gray << 1) | (p > q ? 1 : 0);
  }
  int value = 0;
  // Gray code becomes binary by XOR of all its right shifts: 6 gives 6 ^ 3 ^ 1 = 4.
  for (int shift = gray; shift != 0; shift >>= 1) value ^= shift;
  return value;
}

}  // namespace

TEST(GrayCodes, CountsFollowTheProjectorSize) {
  struct Case {
    int width, height, colBits, rowBits, images;
  };
  // The bits are the fewest that number every column or row, and the images are 2 + 2 * (column
  // bits + row bits). Width 1280 lies between 1024 and 2048 and needs 11, so with 10 row bits
  // there are 44 images. A side of 1 needs no bits.
  const Case cases[] = {{1024, 768, 10, 10, 42}, {1280, 800, 11, 10, 44}, {1920, 1080, 11, 11, 46},
                        {1, 768, 0, 10, 22},     {800, 600, 10, 10, 42},  {2, 1, 1, 0, 4}};
  for (const Case& c : cases) {
    const GrayCodes codes(c.width, c.height);
    EXPECT_EQ(codes.getNumOfColBits(), c.colBits) << c.width;
    EXPECT_EQ(codes.getNumOfRowBits(), c.rowBits) << c.height;
    EXPECT_EQ(codes.getNumOfImgs(), c.images) << c.width << " x " << c.height;
    EXPECT_TRUE(codes.getImg(0).empty()) << "no image before generation";
  }
}

TEST(GrayCodes, EveryColumnAndRowDecodesBack) {
  GrayCodes codes(100, 37);  // not powers of two
  codes.generateGrays();
  // Counting the pixels that differ from 255 and expecting none proves the whole image white.
  EXPECT_EQ(cv::countNonZero(codes.getImg(0) != 255), 0);
  EXPECT_EQ(cv::countNonZero(codes.getImg(1)), 0);
  for (int x = 0; x < codes.width; ++x) EXPECT_EQ(decodeAt(codes, x, 5, false), x);
  for (int y = 0; y < codes.height; ++y) EXPECT_EQ(decodeAt(codes, 7, y, true), y);
  // Vertical stripes do not change down a column, horizontal ones not along a row.
  for (int k = 2; k < 2 + 2 * codes.getNumOfColBits(); ++k) {
    cv::Mat img = codes.getImg(k);
    for (int y = 1; y < codes.height; ++y) EXPECT_EQ(cv::norm(img.row(y), img.row(0)), 0.0);
  }
}

TEST(GrayCodes, NeighbouringColumnsDifferInExactlyOneBit) {
  // Four rows are enough, because column stripes look the same in each row.
  GrayCodes codes(1024, 4);
  codes.generateGrays();
  for (int x = 0; x + 1 < codes.width; ++x) {
    int differing = 0;
    for (int k = 0; k < codes.getNumOfColBits(); ++k) {
      // Steps of two skip the inverses, which would count each change twice.
      const cv::Mat img = codes.getImg(2 + 2 * k);
      differing += img.at<uchar>(0, x) != img.at<uchar>(0, x + 1);
    }
    // This is why Gray code is used: a pixel misread on a stripe edge shifts the result by one
    // column, not by many.
    EXPECT_EQ(differing, 1) << "columns " << x << " and " << x + 1;
  }
}

TEST(GrayCodes, DefaultSizeLayout) {
  GrayCodes codes(1024, 768);
  codes.generateGrays();
  const cv::Mat msb = codes.getImg(2);
  EXPECT_EQ(cv::countNonZero(msb.colRange(0, 512)), 0);
  EXPECT_EQ(cv::countNonZero(msb.colRange(512, 1024) != 255), 0);
  EXPECT_EQ(cv::countNonZero(codes.getImg(3).colRange(0, 512) != 255), 0);
  // Ten column bits take images 2 to 21, so this is the first row pattern. Its white part has only
  // 256 rows, since the projector ends at 768.
  const cv::Mat rowMsb = codes.getImg(22);
  EXPECT_EQ(cv::countNonZero(rowMsb.rowRange(0, 512)), 0);
  EXPECT_EQ(cv::countNonZero(rowMsb.rowRange(512, 768) != 255), 0);
  // Least significant column bit: black, white, white, black, repeating.
  const cv::Mat lsb = codes.getImg(20);
  for (int x = 0; x < 16; ++x) {
    const int phase = x % 4;
    // The lowest bit of x ^ (x >> 1) for x = 0, 1, 2, 3 is 0, 1, 1, 0.
    EXPECT_EQ(lsb.at<uchar>(100, x), (phase == 1 || phase == 2) ? 255 : 0) << x;
  }
  // Column 0 and row 0 have Gray code 0: black in every pattern, white in every inverse.
  for (int k = 2; k < codes.getNumOfImgs(); ++k) {
    EXPECT_EQ(codes.getImg(k).at<uchar>(0, 0), k % 2 == 0 ? 0 : 255) << k;
  }
}

TEST(GrayCodes, SameImagesAsIndependentGrayCodePattern) {
  // Different sides, neither a power of two, so that swapped dimensions or a wrong bit count would
  // show.
  const int width = 96, height = 40;
  GrayCodes codes(width, height);
  codes.generateGrays();
  cv::structured_light::GrayCodePattern::Params params;
  params.width = width;
  params.height = height;
  cv::Ptr<cv::structured_light::GrayCodePattern> reference =
      cv::structured_light::GrayCodePattern::create(params);
  std::vector<cv::Mat> theirs;
  reference->generate(theirs);
  // Theirs: column bits from the most significant, each pattern then its
  // inverse, then the rows; without the white and black images.
  ASSERT_EQ(static_cast<int>(theirs.size()) + 2, codes.getNumOfImgs());
  for (std::size_t i = 0; i < theirs.size(); ++i) {
    // NORM_INF is the largest difference of a single pixel, so 0 means identical images.
    EXPECT_EQ(cv::norm(theirs[i], codes.getImg(static_cast<int>(i) + 2), cv::NORM_INF), 0.0)
        << "image " << i + 2;
  }
}

TEST(GrayCodes, AccessorsStayInRange) {
  GrayCodes codes(8, 4);
  codes.generateGrays();
  EXPECT_TRUE(codes.getImg(-1).empty());
  EXPECT_TRUE(codes.getImg(codes.getNumOfImgs()).empty());
  for (int i = 0; i < codes.getNumOfImgs(); ++i) {
    const cv::Mat next = codes.getNextImg();
    ASSERT_FALSE(next.empty());
    // Equal data pointers show that both accessors hand out the same pixels and not copies.
    EXPECT_EQ(next.data, codes.getImg(i).data);
  }
  EXPECT_TRUE(codes.getNextImg().empty());
  // The call past the end returned an empty image and did not move the position further.
  EXPECT_EQ(codes.currentImgNum, codes.getNumOfImgs());

  codes.releaseImgs();
  EXPECT_FALSE(codes.imgsAllocated);
  EXPECT_TRUE(codes.getImg(0).empty());
  codes.generateGrays();  // generating again gives the same images
  EXPECT_EQ(codes.getImg(2).at<uchar>(0, 7), 255);
}

TEST(GrayCodes, SizeProblemRefusesWhatCannotBeBuilt) {
  struct Case {
    int width;
    int height;
    const char* problem;  // empty: a set can be made
  };
  // The negative pair is there because its product is positive, so a check on the area alone would
  // accept it. At one byte per pixel, 65536 x 65536 takes 4096 MB per image, and 66 images take
  // 270336 MB.
  const Case cases[] = {
      {1024, 768, ""},
      {1, 1, ""},
      {0, 768, "the projector size must be positive"},
      {1024, -1, "the projector size must be positive"},
      {-2147483647 - 1, -2147483647 - 1, "the projector size must be positive"},
      {2147483647, 768,
       "the 84 pattern images would need 132120575 MB, more than the 4096 MB "
       "allowed"},
      // Their 64-bit byte count wraps to a few hundred MB.
      {134217728, 1164736894, "pattern images would need"},
      {2147483647, 2147483647, "pattern images would need"},
      {65536, 65536, "the 66 pattern images would need 270336 MB"},
  };
  // For 134217728 x 1164736894 there are 118 images, and the exact byte count is 2^64 + 20 * 2^27.
  // Kept in 64 bits it would leave 2560 MB, which is under the limit, so the size must be judged
  // without wrapping.
  for (const Case& c : cases) {
    const std::string problem = GrayCodes::sizeProblem(c.width, c.height);
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    // Compared for equality because HasSubstr with an empty text matches any message.
    if (*c.problem == '\0') {
      EXPECT_EQ(problem, "");
    } else {
      EXPECT_THAT(problem, HasSubstr(c.problem));
    }
  }
}

TEST(GrayCodes, OneMessageForEveryTaskThatNeedsAPatternSet) {
  EXPECT_EQ(projectorSizeMessage(1024, 768), "");
  // The message repeats the size as a configuration entry and embeds the reason from sizeProblem,
  // so the two texts cannot drift apart.
  EXPECT_EQ(projectorSizeMessage(134217728, 1164736894),
            "Error: cannot make the patterns for a projector of 134217728 x 1164736894 pixels "
            "(\"Projector\" -> \"Width\" = 134217728, \"Height\" = 1164736894 in "
            "zebConfig.xml): " +
                GrayCodes::sizeProblem(134217728, 1164736894) + ".");
}

}  // namespace slscan
