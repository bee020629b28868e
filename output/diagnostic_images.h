#pragma once

// Images an operator looks at first when a scan goes wrong, each of the
// camera's size W x H and written as PNG into the output folder:
//   mask.png     lit and decoded 255, lit but rejected by decoding 128, shadow 0
//   columns.png  decoded projector column in a colour map over 0 .. projector width
//   rows.png     decoded projector row in a colour map over 0 .. projector height
//   depth.png    camera-frame z of the points in a colour map, its range written on top
// Black in the three colour images means no value.
//
// Pixels are (x, y) = (column, row). Masks are W * H bytes, 0 or 1, and decoded
// maps W * H floats, row-major (index y * W + x), as decoding makes them
// (decoding/decoded_maps.h). The depth is W * H floats column-major (index
// x * H + y), the order of the cloud's cells. Depth is in calibration
// units (mm), NaN where the pixel has no point.

#include <opencv2/core.hpp>
#include <string>

namespace slscan {

struct DiagnosticInputs {
  int width = 0;                               // camera image width W, pixels
  int height = 0;                              // camera image height H, pixels
  const unsigned char* litMask = nullptr;      // shadow estimate, before decoding
  const unsigned char* decodedMask = nullptr;  // after decoding
  const float* decodedCols = nullptr;          // valid where decodedMask is 1
  const float* decodedRows = nullptr;          // valid where decodedMask is 1
  int projWidth = 0;                           // projector columns, pixels
  int projHeight = 0;                          // projector rows, pixels
  const float* depthInCam = nullptr;           // z of each pixel's point, NaN where none
};

// The colour map of the three colour images: 256 x 1 blue-green-red entries,
// entry 0 for the low end of the range. None of them is black.
const cv::Mat& diagnosticColorMap();

// H x W, 8-bit, one channel.
cv::Mat makeMaskImage(int width, int height, const unsigned char* litMask,
                      const unsigned char* decodedMask);

// H x W, 8-bit blue-green-red: value v at colour-map entry round(v * 255 / range),
// clamped to the map; black where decodedMask is 0.
cv::Mat makeCodeImage(int width, int height, const unsigned char* decodedMask, const float* codes,
                      int range);

// H x W, 8-bit blue-green-red: z from its smallest to its largest value over the
// colour map, black where z is not finite, and a dark band at the top with
// depthRangeText (or "no points").
cv::Mat makeDepthImage(int width, int height, const float* depthInCam);

// "z 612.3 - 887.1 mm"
std::string depthRangeText(double zMin, double zMax);

// Writes the four images into folder (which must exist), each file complete
// or not at all, an earlier file kept when its write fails. Returns an empty
// text on success, otherwise one line "<path>: <reason>" per image not written.
std::string writeDiagnosticImages(const std::string& folder, const DiagnosticInputs& inputs);

// The same in two parts: mask.png, columns.png and rows.png need the decoding
// only (depthInCam unused), depth.png the points only.
std::string writeDecodingImages(const std::string& folder, const DiagnosticInputs& inputs);
std::string writeDepthImage(const std::string& folder, const DiagnosticInputs& inputs);

// One image as "<folder>/<name>", complete or not at all; "" or the failure line.
std::string writeDiagnosticImage(const std::string& folder, const char* name, const cv::Mat& image);

}  // namespace slscan
