#pragma once

namespace slscan {

// How task 2 decodes and triangulates.
enum class ReconstructionMethod {
  standard,  // whole projector pixels, the photos' bits against whiteThreshold
  precise,   // sub-pixel projector coordinates, each device's own lens
};

}  // namespace slscan
