#pragma once

// What lies at the centre of each camera pixel of a virtual rig: the true
// surface point, its surface, and whether and where the projector lights it.
//
// Camera frame, mm; projector pixels (x, y) = (column, row) with pixel centres
// at whole numbers. Arrays are row-major: pixel (x, y) at index y * width + x.
//
// File format ("truth/ground_truth.bin" of a work folder), little-endian:
//   one text line "slscan-rig ground truth 1 <width> <height>\n", then
//   width * height records of 3 float32 x, y, z (NaN where no surface),
//   width * height records of 2 float32 projector x, y (NaN where not lit),
//   width * height bytes surface: 0 none, 1 back plane, 2 sphere, 3 box, 5 solid,
//   width * height bytes lit: 1 lit, 0 not.

#include <cstddef>
#include <cstdint>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "simulation/virtual_rig.h"

namespace slscan {

struct GroundTruth {
  int width = 0;  // camera pixels
  int height = 0;
  std::vector<cv::Vec3f> points;           // mm
  std::vector<cv::Vec2f> projectorPixels;  // projector pixel position
  std::vector<std::uint8_t> surfaces;      // Surface values
  std::vector<std::uint8_t> lit;           // 1 where the projector lights the point

  // Pixels that see a surface the projector lights.
  std::size_t numOfLitPixels() const;
};

GroundTruth computeGroundTruth(const VirtualRig& rig);

// Both return an empty text on success, otherwise the reason.
std::string writeGroundTruth(const std::string& path, const GroundTruth& truth);
std::string readGroundTruth(const std::string& path, GroundTruth* truth);

}  // namespace slscan
