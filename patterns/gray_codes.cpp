/*
 * Builds the black and white stripe images that number projector columns and rows in Gray code,
 * and serves or saves them. The constructor only derives the counts from PatternLayout;
 * generateGrays allocates and fills the images, and must run before getImg, getNextImg or save
 * have anything to deliver. The slots come from the same layout, so image order and count agree.
 * sizeProblem should be asked before a set is built, as the constructor and generateGrays do not
 * check the size themselves.
 */
#include "patterns/gray_codes.h"

#include <cmath>
#include <iostream>

#include "config/settings.h"
#include "patterns/pattern_layout.h"
#include "platform/file_writer.h"
#include "platform/image_file.h"

namespace slscan {

namespace {

// All images of one set together must fit comfortably in memory.
constexpr std::uint64_t kMaxPatternBytes = std::uint64_t{4} << 30;

// For v = 5, 101 ^ 010 = 111, and for v = 6, 110 ^ 011 = 101: neighbouring numbers differ in one
// bit only, so a misread at a stripe edge shifts the number by one at most.
bool grayBit(int v, int bit) {
  const unsigned u = static_cast<unsigned>(v);
  return (((u ^ (u >> 1)) >> bit) & 1u) != 0;
}

}  // namespace

int grayBitCount(int n) {
  if (n <= 1) return 0;
  // For 1600 the logarithm is about 10.64, giving 11 bits; 1200 gives about 10.23 and also 11.
  return static_cast<int>(std::ceil(std::log(static_cast<double>(n)) / std::log(2.0)));
}

// Leaves the images empty. Two int sides need at most 31 bits each, so 2 * 62 + 2 = 126 images,
// which fit the 200 entries of grayCodeImgs.
GrayCodes::GrayCodes(int width, int height) : height(height), width(width) {
  const PatternLayout layout = PatternLayout::of(width, height);
  numOfColBits = layout.numOfColBits;
  numOfRowBits = layout.numOfRowBits;
  numberOfImgs = layout.numberOfImgs();
}

std::string GrayCodes::sizeProblem(int width, int height) {
  if (width <= 0 || height <= 0) {
    return "the projector size must be positive";
  }
  const std::uint64_t images = PatternLayout::of(width, height).numberOfImgs();
  // Below 2^31 * 2^31 * 2^7: 128 bits hold the product of any two ints and
  // the image count, where 64 bits wrap to a small number.
  __extension__ using Bytes = unsigned __int128;
  // One byte per pixel: 1600 x 1200 with 46 images takes 88,320,000 bytes.
  const Bytes bytes = static_cast<Bytes>(width) * static_cast<Bytes>(height) * images;
  if (bytes > kMaxPatternBytes) {
    // The shift comes before the cast, because std::to_string takes no 128-bit number: a product
    // below 2^69 is below 2^49 afterwards and fits 64 bits.
    return "the " + std::to_string(images) + " pattern images would need " +
           std::to_string(static_cast<std::uint64_t>(bytes >> 20)) + " MB, more than the " +
           std::to_string(kMaxPatternBytes >> 20) + " MB allowed";
  }
  return {};
}

std::string projectorSizeMessage(int width, int height) {
  const std::string problem = GrayCodes::sizeProblem(width, height);
  if (problem.empty()) return {};
  const std::string w = std::to_string(width);
  const std::string h = std::to_string(height);
  return "Error: cannot make the patterns for a projector of " + w + " x " + h +
         " pixels (\"Projector\" -> \"Width\" = " + w + ", \"Height\" = " + h + " in " +
         kConfigFileName + "): " + problem + ".";
}

bool projectorSizeUsable(int width, int height) {
  const std::string message = projectorSizeMessage(width, height);
  if (message.empty()) return true;
  std::cout << message << "\n";
  return false;
}

void GrayCodes::allocImgs() {
  // create takes rows before columns, hence height first.
  for (int i = 0; i < numberOfImgs; ++i) grayCodeImgs[i].create(height, width, CV_8UC1);
  imgsAllocated = true;
}

void GrayCodes::releaseImgs() {
  for (int i = 0; i < numberOfImgs; ++i) grayCodeImgs[i].release();
  imgsAllocated = false;
}

void GrayCodes::generateGrays() {
  if (!imgsAllocated) allocImgs();
  const PatternLayout layout{numOfColBits, numOfRowBits};
  grayCodeImgs[PatternLayout::kWhiteSlot].setTo(255);
  grayCodeImgs[PatternLayout::kBlackSlot].setTo(0);

  // Column patterns: one row per bit, repeated down the image.
  for (int b = 0; b < numOfColBits; ++b) {
    // With 11 column bits, bit 10 lands in slot 2 and bit 0 in slot 22, its inverse in 23; the row
    // patterns go on from slot 24.
    cv::Mat& pattern = grayCodeImgs[layout.patternSlot(StripeAxis::columns, b)];
    cv::Mat& inverse = grayCodeImgs[layout.inverseSlot(StripeAxis::columns, b)];
    std::uint8_t* first = pattern.ptr<std::uint8_t>(0);
    std::uint8_t* firstInv = inverse.ptr<std::uint8_t>(0);
    for (int x = 0; x < width; ++x) {
      first[x] = grayBit(x, b) ? 255 : 0;
      // Derived from the pattern pixel, so the two images are exact opposites.
      firstInv[x] = first[x] > 0 ? 0 : 255;
    }
    for (int y = 1; y < height; ++y) {
      pattern.row(0).copyTo(pattern.row(y));
      inverse.row(0).copyTo(inverse.row(y));
    }
  }
  // Row patterns: whole rows of one value.
  for (int b = 0; b < numOfRowBits; ++b) {
    cv::Mat& pattern = grayCodeImgs[layout.patternSlot(StripeAxis::rows, b)];
    cv::Mat& inverse = grayCodeImgs[layout.inverseSlot(StripeAxis::rows, b)];
    for (int y = 0; y < height; ++y) {
      const std::uint8_t v = grayBit(y, b) ? 255 : 0;
      pattern.row(y).setTo(v);
      inverse.row(y).setTo(v > 0 ? 0 : 255);
    }
  }
}

cv::Mat GrayCodes::getImg(int i) const {
  if (i < 0 || i >= numberOfImgs) return cv::Mat();
  // A copied cv::Mat shares its pixels, so drawing into the result would change the stored
  // pattern; clone it first.
  return grayCodeImgs[i];
}

cv::Mat GrayCodes::getNextImg() {
  if (currentImgNum >= numberOfImgs) return cv::Mat();
  // Generating or releasing images leaves the cursor where it is; a second pass needs
  // currentImgNum set back to 0.
  return grayCodeImgs[currentImgNum++];
}

std::string GrayCodes::frameFileName(int i) {
  return (i < 10 ? "./gray/frame_0" : "./gray/frame_") + std::to_string(i) + ".png";
}

std::vector<GrayCodes::WriteFailure> GrayCodes::save() const {
  std::vector<WriteFailure> failures;
  for (int i = 0; i < numberOfImgs; ++i) {
    const std::string path = frameFileName(i);
    std::vector<uchar> png;
    std::string error;
    // The empty test comes first, so an image that was not generated is reported as a failure
    // without reaching the encoder. A failure does not stop the loop; the remaining images are
    // still tried.
    if (grayCodeImgs[i].empty() || !encodePng(grayCodeImgs[i], png)) {
      error = "the image could not be encoded";
    } else {
      error = writeFileAtomically(path, reinterpret_cast<const char*>(png.data()), png.size());
    }
    if (!error.empty()) failures.push_back({path, error});
  }
  return failures;
}

}  // namespace slscan
