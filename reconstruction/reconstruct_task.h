#pragma once

#include <memory>

#include "config/settings.h"
#include "decoding/reconstruction_method.h"

namespace slscan {

// Task 2: turns the photos in reconstruction/dataSet/ and the calibration in
// reconstruction/input/ into reconstruction/output/3DPointCloud.xyzrgb.
// Returns the task's exit status.
// settings: the projector size and the thresholds.
int reconstruct(const Settings& settings,
                ReconstructionMethod method = ReconstructionMethod::standard);

class Reconstructor;

// The first steps of task 2: a Reconstructor with its calibration loaded, its
// photo path set and the thresholds of the settings.
std::unique_ptr<Reconstructor> prepareReconstruction(const Settings& settings);

}  // namespace slscan
