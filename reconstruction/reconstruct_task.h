#pragma once

#include <memory>

#include "config/settings.h"
#include "platform/input_failure.h"
#include "decoding/reconstruction_method.h"

namespace slscan {

// Task 2: turns the photos in reconstruction/dataSet/ and the calibration in
// reconstruction/input/ into reconstruction/output/3DPointCloud.xyzrgb.
// Returns the task's exit status (0, or 1 when an output could not be
// written), or the input failure (status -1) that stopped it before it wrote
// anything, for the shell to report.
// settings: the projector size and the thresholds.
TaskResult reconstruct(const Settings& settings,
                       ReconstructionMethod method = ReconstructionMethod::standard);

class Reconstructor;

// The first steps of task 2: a Reconstructor with its calibration loaded, its
// photo path set and the thresholds of the settings.
std::unique_ptr<Reconstructor> prepareReconstruction(const Settings& settings);

}  // namespace slscan
