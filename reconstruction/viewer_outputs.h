#pragma once

// What task 2 writes beside the text cloud, for viewers and for the operator:
// reconstruction/output/3DPointCloud.ply (binary, the same points in the same
// order as the text cloud) and the diagnostic images mask.png, columns.png,
// rows.png and depth.png of the camera's size. Each file is complete or left
// as it was; each function returns one line "<path>: <reason>\n" per file not
// written, empty when all were. They only read the run, so they may run beside
// its later steps.

#include <future>
#include <string>

#include "output/run_summary.h"

namespace slscan {

class Reconstructor;

inline const char* const kOutputFolder = "reconstruction/output/";
inline const char* const kPlyCloudPath = "reconstruction/output/3DPointCloud.ply";

// mask.png, columns.png and rows.png, in the background: they need only the
// decoding (litMask, mask, decoded maps), which nothing changes afterwards.
std::future<std::string> startDecodingImages(const Reconstructor& reconstructor);

// The PLY cloud and depth.png of a computed cloud, and the counts of the run.
std::string writeCloudOutputs(const Reconstructor& reconstructor, RunSummary* summary);

}  // namespace slscan
