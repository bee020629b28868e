#pragma once

// The ordered stripe patterns of one projector size.
//
// Order of the images: patterns/pattern_layout.h. A pattern pixel is 255 where the bit of g(v) =
// v ^ (v >> 1) is 1, 0 where it is 0; v is the column (vertical stripes) or the
// row (horizontal stripes). Images are 8-bit, one channel, width x height.

#include <array>
#include <cstdint>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace slscan {

class GrayCodes {
 public:
  GrayCodes(int width, int height);

  // Creates numberOfImgs images of undefined content; only while !imgsAllocated.
  void allocImgs();
  void releaseImgs();
  // Allocates when needed, then fills every image.
  void generateGrays();

  // The image at index i, or an empty matrix outside 0 ... numberOfImgs - 1 and
  // before generation. Does not move the cursor.
  cv::Mat getImg(int i) const;
  // The image at the cursor, which then moves on; empty once all were served.
  cv::Mat getNextImg();

  int getNumOfImgs() const { return numberOfImgs; }
  int getNumOfColBits() const { return numOfColBits; }
  int getNumOfRowBits() const { return numOfRowBits; }

  struct WriteFailure {
    std::string path;
    std::string reason;
  };
  // Writes image i to "./gray/frame_<i>.png" (two digits below 10), each file
  // complete or not at all. Returns the files that could not be written, in
  // order; empty on success.
  std::vector<WriteFailure> save() const;

  // The file name of pattern i in the export.
  static std::string frameFileName(int i);

  // Why width x height cannot make a pattern set (not positive, or too large to
  // hold in memory; computed without overflow for any two ints); empty when
  // it can.
  static std::string sizeProblem(int width, int height);

  std::array<cv::Mat, 200> grayCodeImgs;  // empty matrix = no image
  bool imgsAllocated = false;
  int numberOfImgs = 0;
  int numOfRowBits = 0;
  int numOfColBits = 0;
  int currentImgNum = 0;  // projection cursor
  int height = 0;         // projector rows
  int width = 0;          // projector columns
};

// What every task that needs a pattern set says of a configured projector size
// that cannot make one: "Error: cannot make the patterns for a projector of
// W x H pixels (... in zebConfig.xml): <sizeProblem>."; empty when it can.
std::string projectorSizeMessage(int width, int height);

// Checks the projector size (the settings') for a task that builds a pattern
// set. Prints projectorSizeMessage and returns false when no set can be made.
bool projectorSizeUsable(int width, int height);

// ceil(log2(n)) computed as the pattern set does: the smallest k with 2^k >= n.
// 0 for n <= 1.
int grayBitCount(int n);

}  // namespace slscan
