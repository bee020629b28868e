#pragma once

// The photos of one scan checked before they are decoded, for the faults of a
// capture that decoding turns into a poor cloud without a word: a camera that
// returns the previous frame, exposure that drifts, a saturated white photo, a
// projector size in the settings that is not the one that took the photos.
// The findings are values; the caller prints them and writes them beside its
// outputs (scan_check_report.h). The check never changes the photos.
//
// Photos are 8-bit gray, in pattern order (patterns/gray_codes.h): index 0
// white, 1 black, then for each column bit and then each row bit, most
// significant first, the pattern and its inverse. The texts count photos from
// 1, as their files do (photo 1 = index 0). Values are gray levels 0-255.
//
// The figures come from a grid of 20 000 to 60 000 sample pixels, which
// measures shares and means to a few tenths of a percent and keeps the check
// a small part of a reconstruction's time.

#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace slscan {

enum class ScanFault {
  staleFrame,         // a photo repeats the one before it: the camera's previous frame
  notComplementary,   // a pattern and its inverse both lit, or both dark, at most pixels
  whiteNotBrighter,   // photo 1 (white) no brighter than photo 2 (black)
  whiteBlackSwapped,  // photo 2 brighter than photo 1
  exposureDrift,      // the photos' brightness changes over the scan
  saturation,         // much of the white photo at 255
  projectorSize,      // codes at or beyond the projector size of the settings
  photoCount,         // the folder holds more photos than the projector size needs
};

struct ScanFinding {
  ScanFault fault = ScanFault::staleFrame;
  std::vector<int> photos;  // the photo numbers it names (from 1)
  // Gray levels for a drift, else percent of the lit sample pixels; 0 when
  // the finding has no size.
  double size = 0;
  std::string text;  // one line: what, where, the likely cause and the fix
};

struct ScanCheck {
  std::string folder;  // where the photos are, as the texts name it; may be empty
  int numOfPhotos = 0;
  cv::Size projectorSize;  // the settings' projector size the photos were checked against
  int colStep = 1;         // the samples: every colStep-th pixel of every rowStep-th row
  int rowStep = 1;
  int numOfSamples = 0;
  double litPercent = 0;  // of the samples: white - black of at least kLitContrast
  // The figures behind the findings, also when they stay below their warning
  // levels.
  double driftGray = 0;          // range of the pairs' brightness over the scan
  double saturatedPercent = 0;   // lit samples at 255 in the white photo
  double beyondSizePercent = 0;  // lit samples whose code lies at or beyond the projector size
  std::vector<ScanFinding> findings;
};

// Gray levels by which white must exceed black for a pixel to count as lit
// here: about 20 times the noise of a web camera, so that each pixel's
// pattern and inverse tell lit from dark by themselves.
inline constexpr int kLitContrast = 30;
// Warning levels.
inline constexpr double kMaxDriftGray = 5;                 // a few gray levels
inline constexpr double kMaxSaturatedPercent = 2;          // of the lit pixels
inline constexpr double kMaxBeyondSizePercent = 2;         // of the lit pixels
// Of the lit pixels where pattern and inverse are both lit or both dark: a
// true pair has almost none (under 0.1 % on the rig and the real scans), two
// unrelated patterns half.
inline constexpr double kMaxNotComplementaryPercent = 25;

// Checks the photos of a scan for a projector of projectorSize (which sets
// their number and the code ranges). folder is where they came from, for the
// texts; photosInFolder, when not negative, the number of consecutive photos
// 1.png, 2.png ... there (scan_photos.h): more than the projector size needs
// is a finding. The photos must be of one size and as many as a pattern set
// of projectorSize has (a programming error otherwise). Photos of fewer than
// a few hundred pixels are too small to judge: no findings.
ScanCheck checkScan(const std::vector<cv::Mat>& photos, cv::Size projectorSize,
                    const std::string& folder = "", int photosInFolder = -1);

}  // namespace slscan
