#pragma once

// Faults of a real capture that the rig can put into the photos of a scan, so
// that the checks of a scan can be tried on them: a camera that returns the
// previous frame, exposure that drifts over the scan, a white photo that
// saturates. Photos are numbered from 1 (photo k under pattern k - 1).

namespace slscan {

struct CaptureFaults {
  // Photo K (from 2) shows the pattern of photo K - 1, with noise of its own:
  // the frame the camera had before the pattern changed. 0: none.
  int stalePhoto = 0;
  // Gray levels added to every photo, growing evenly from 0 at photo 1 to
  // driftGray at the last one (a lamp warming up, auto exposure).
  double driftGray = 0;
  // Every photo exposed kSaturatingGain times too long.
  bool saturate = false;
};

// Enough that the lit parts of the default scene's white photo run into 255.
inline constexpr double kSaturatingGain = 2.5;

// The index of the pattern photo number photo shows, of count photos.
int shownPattern(const CaptureFaults& faults, int photo);

// A photo's gray levels v become v * gain + offset (rounded, 0 to 255).
struct PhotoExposure {
  double gain = 1;
  double offset = 0;  // gray levels
};
PhotoExposure photoExposure(const CaptureFaults& faults, int photo, int count);

}  // namespace slscan
