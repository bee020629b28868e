/*
 * Turns the chosen faults into each photo's pattern index and exposure.
 */
#include "simulation/capture_faults.h"

namespace slscan {

int shownPattern(const CaptureFaults& faults, int photo) {
  return photo == faults.stalePhoto && photo >= 2 ? photo - 2 : photo - 1;
}

PhotoExposure photoExposure(const CaptureFaults& faults, int photo, int count) {
  PhotoExposure exposure;
  if (faults.saturate) exposure.gain = kSaturatingGain;
  // A single photo would divide by zero; photo 3 of 5 at drift 8 gets 4.
  if (count > 1) exposure.offset = faults.driftGray * (photo - 1) / (count - 1);
  return exposure;
}

}  // namespace slscan
