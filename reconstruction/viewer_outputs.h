#pragma once

// What task 2 writes beside the text cloud, for viewers and for the operator:
// reconstruction/output/3DPointCloud.ply (binary, the same points in the same
// order as the text cloud) and the diagnostic images mask.png, columns.png,
// rows.png and depth.png of the camera's size.

#include <string>

#include "reconstruction/run_summary.h"

class Reconstructor;

inline const char* const kOutputFolder = "reconstruction/output/";
inline const char* const kPlyCloudPath = "reconstruction/output/3DPointCloud.ply";

// Writes the PLY cloud and the diagnostic images of a finished run (cloud
// computed, litMask kept) and counts the run into summary. Returns one line
// "<path>: <reason>\n" for each file that could not be written; empty when
// all were. Every file is complete or left as it was. Reads the run only, so
// it may run beside the export of the text cloud.
std::string writeViewerOutputs(const Reconstructor& reconstructor, RunSummary* summary);
