// Fuzz target: the PNG reader against the library's reader, the reference.
// The input is a PNG file (given the signature when it does not start with
// it), tried as it is and with every chunk's CRC made right, so that changes
// inside chunks reach the pixel data instead of a CRC check. For every file
// both accept it or both refuse it, and an accepted one reads to the same
// pixels: the colour image as cv::imdecode gives it, the
// gray one as that image turned gray with cv::cvtColor, whether the colours
// are asked for too or not. Beyond the library the reader refuses images of
// more than kMaxImagePixels; their files are not handed to the library,
// which would take the memory their header claims.

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "platform/image_file.h"
#include "tests/fuzz/scratch_folder.h"

namespace slscan {

namespace {

const char kSignature[] = "\x89PNG\r\n\x1a\n";

[[noreturn]] void disagree(const char* what) {
  std::fprintf(stderr, "the reader and the library disagree: %s\n", what);
  std::abort();
}

std::uint32_t bigEndian32(const std::string& s, std::size_t at) {
  return std::uint32_t{static_cast<unsigned char>(s[at])} << 24 |
         std::uint32_t{static_cast<unsigned char>(s[at + 1])} << 16 |
         std::uint32_t{static_cast<unsigned char>(s[at + 2])} << 8 |
         static_cast<unsigned char>(s[at + 3]);
}

// The pixels the first IHDR chunk claims (libpng takes the first, and
// refuses another), 0 without one.
std::uint64_t claimedPixels(const std::string& file) {
  for (std::size_t at = 8; at + 12 <= file.size();) {
    const std::uint32_t length = bigEndian32(file, at);
    if (file.compare(at + 4, 4, "IHDR") == 0) {
      if (length < 8 || at + 16 > file.size()) return 0;
      return std::uint64_t{bigEndian32(file, at + 8)} * bigEndian32(file, at + 12);
    }
    if (length > file.size() - at - 12) return 0;
    at += 12 + std::size_t{length};
  }
  return 0;
}

// file with the CRC of every whole chunk made right.
std::string withRightCrcs(std::string file) {
  for (std::size_t at = 8; at + 12 <= file.size();) {
    const std::uint32_t length = bigEndian32(file, at);
    if (length > file.size() - at - 12) break;
    const std::uint32_t crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(&file[at + 4]), length + 4));
    for (int k = 0; k < 4; ++k) file[at + 8 + length + k] = static_cast<char>(crc >> (24 - 8 * k));
    at += 12 + std::size_t{length};
  }
  return file;
}

bool same(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() &&
         (a.empty() || cv::norm(a, b, cv::NORM_INF) == 0);
}

void compareReaders(const std::string& file) {
  {
    std::ofstream out("photo.png", std::ios::binary | std::ios::trunc);
    out.write(file.data(), static_cast<std::streamsize>(file.size()));
  }
  cv::Mat gray, color, grayOnly;
  std::string problem;
  const bool read = readGrayImage("photo.png", gray, &color, &problem);
  const bool readGrayOnly = readGrayImage("photo.png", grayOnly);
  const cv::Mat colorOnly = readColorImage("photo.png");
  if (read != readGrayOnly || read != !colorOnly.empty()) disagree("the reader with itself");
  if (claimedPixels(file) > static_cast<std::uint64_t>(kMaxImagePixels)) {
    if (read) disagree("an image over the limit was read");
    return;
  }
  cv::Mat expected;
  try {
    expected = cv::imdecode(std::vector<unsigned char>(file.begin(), file.end()), cv::IMREAD_COLOR);
  } catch (const cv::Exception&) {
    expected.release();
  }
  if (expected.empty()) {
    if (read) disagree("the library refuses the file, the reader reads it");
    return;
  }
  if (!read) disagree(("the library reads the file, the reader refuses it: " + problem).c_str());
  cv::Mat expectedGray;
  cv::cvtColor(expected, expectedGray, cv::COLOR_BGR2GRAY);
  if (!same(color, expected) || !same(colorOnly, expected)) disagree("colours");
  if (!same(gray, expectedGray) || !same(grayOnly, expectedGray)) disagree("gray levels");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = [] {
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    return true;
  }();
  (void)quiet;
  enterScratchFolder("slscan-png-fuzz");
  std::string file(reinterpret_cast<const char*>(data), size);
  if (file.compare(0, 8, std::string(kSignature, 8)) != 0) file = std::string(kSignature, 8) + file;
  compareReaders(file);
  const std::string repaired = withRightCrcs(file);
  if (repaired != file) compareReaders(repaired);
  return 0;
}

}  // namespace slscan
