#pragma once

// The steps of task 2 that the precise method does its own way: the
// projector's own lens, sub-pixel decoding and triangulation with both lens
// models. Loading, the checks of the inputs and the outputs are task 2's.

#include <functional>
#include <string>

namespace slscan {

class Reconstructor;

inline const char* const kProjDistortionPath = "reconstruction/input/proj_distortion.txt";

// Reads kProjDistortionPath into proj->distortion when the file is there; a
// file that cannot be used (or holds coefficients no lens has) is noted in
// calibrationErrors like the other calibration files. Without it the
// projector keeps the camera's coefficients, and the console says so.
void loadProjectorDistortion(Reconstructor& reconstructor);

// For the default method's console, after its summary: one line for each
// part of the calibration that it leaves out and the precise method uses, a
// kProjDistortionPath with any coefficient other than 0 and a camera k3
// other than 0. Empty when there is none.
std::string preciseMethodNotes(const Reconstructor& reconstructor);

// Decoding, release of the photos and the cloud, after the photos are loaded
// and the projector's centre is known. afterDecoding (when set) runs once the
// mask and the decoded maps are final, after the cloud.
void runPreciseSteps(Reconstructor& reconstructor, const std::function<void()>& afterDecoding);

// Triangulates every pixel left in the mask into camPointCloud and clears the
// mask of those whose row disagrees with their column. Parallel over blocks of
// columns; the cloud is the same for any thread count.
void computePreciseCloud(Reconstructor& reconstructor);

}  // namespace slscan
