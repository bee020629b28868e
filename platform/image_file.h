#pragma once

// Image files, read and written as OpenCV's image codecs read and write them:
// PNG here (plain 8-bit files inflated with libdeflate, the rest through
// libpng), any other format through OpenCV's codecs, opened on first use as
// the module slscan-imgcodecs.so (see runtime_module.h). The codecs pull in a
// hundred libraries; a program that meets only PNG files never loads them.
// Images are 8-bit BGR or gray, as cv::Mat holds them.

#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace slscan {

// What the readers refuse beyond what the codecs refuse: anything but a
// regular file (a folder, a named pipe, a device; refused without waiting on
// it), a JPEG file cut off before its end marker (which the codecs decode
// into a partly gray image without a word) and an image larger than
// kMaxImagePixels. A PNG file's header is judged before any memory is taken
// for its pixels, and memory follows the bytes the file really holds: a
// header claiming more pixels than its bytes can inflate to, or a chunk
// claiming more bytes than the file holds, is refused at once. problem, when given, says why a file
// was refused when there is more to say than "not an image" (the reasons above, a file that cannot
// be opened, the codec module missing, memory running out); it stays empty otherwise. The readers
// throw nothing.

// The largest image read: 200 megapixels (600 MB in colour). PNG files are
// also held to libpng's 1,000,000 pixels a side, as the codecs hold them.
inline constexpr long long kMaxImagePixels = 200'000'000;

// The image in the file as 8-bit BGR, as cv::imread(path, cv::IMREAD_COLOR)
// gives it (the format by content, not by name); empty when the file cannot be
// read as an image.
cv::Mat readColorImage(const std::string& path, std::string* problem = nullptr);

// The image in the file in gray levels 0-255, the same pixels as
// cv::cvtColor(readColorImage(path), gray, cv::COLOR_BGR2GRAY); its colours
// too when color is given. False when the file cannot be read as an image.
// A PNG file goes to gray row by row and needs no colour image. A PNG whose
// header gives another size than expectedSize (when that is not empty) is
// refused before its pixels are read.
bool readGrayImage(const std::string& path, cv::Mat& gray, cv::Mat* color = nullptr,
                   std::string* problem = nullptr, cv::Size expectedSize = cv::Size());

// The size of the image in a PNG file by its header, read without its
// pixels: what readGrayImage(path, ...) gives when it reads the file. Empty
// for any other file, for a header the readers refuse (too large, or more
// than the file's bytes can hold), for a file cut off and for a PNG with an
// orientation tag (which may turn the image).
cv::Size pngImageSize(const std::string& path);

// The PNG file of an image with 1 (gray), 3 (BGR) or 4 (BGRA) channels, the
// same bytes as cv::imencode(".png", image, bytes) makes (the codecs' fast
// settings: Sub filter, zlib level 1, run-length strategy; 16-bit samples
// kept, other depths saturated to 8 bits). False, with bytes empty, for any
// other image.
bool encodePng(const cv::Mat& image, std::vector<unsigned char>& bytes);

// The name of the module with OpenCV's image codecs and its entry: a
// function with the signature of cv::imread(path, flags) writing into image.
inline constexpr const char* kImageCodecsModule = "slscan-imgcodecs.so";
inline constexpr const char* kImageCodecsEntry = "slscanReadImage";
using ReadImageFunction = void (*)(const std::string& path, int flags, cv::Mat& image);

}  // namespace slscan
