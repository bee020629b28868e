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

// The image in the file as 8-bit BGR, as cv::imread(path, cv::IMREAD_COLOR)
// gives it (the format by content, not by name); empty when the file cannot be
// read as an image. problem, when given, says why a file that is not PNG
// could not be tried (the codec module is missing); it stays empty otherwise.
cv::Mat readColorImage(const std::string& path, std::string* problem = nullptr);

// The image in the file in gray levels 0-255, the same pixels as
// cv::cvtColor(readColorImage(path), gray, cv::COLOR_BGR2GRAY); its colours
// too when color is given. False when the file cannot be read as an image.
// A PNG file goes to gray row by row and needs no colour image.
bool readGrayImage(const std::string& path, cv::Mat& gray, cv::Mat* color = nullptr,
                   std::string* problem = nullptr);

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
