#pragma once

// slscan-model's work: the steps of MultiViewModel with progress on the
// console, then every output file written at once, or none.

#include <ostream>
#include <string>
#include <vector>

#include "model/model_files.h"
#include "model/model_options.h"
#include "model/multi_view_model.h"

namespace slscan {

// Exit statuses of slscan-model.
inline constexpr int kModelMade = 0;
inline constexpr int kModelFailed = 1;
inline constexpr int kModelUsageError = 2;

// The names of the files in the output folder.
inline const char* const kModelMeshFile = "model.ply";
inline const char* const kModelStlFile = "model.stl";
inline const char* const kModelOpenFile = "model_open.ply";
inline const char* const kModelMergedFile = "merged.ply";
inline const char* const kModelPosesFile = "poses.txt";
inline const char* const kModelReportFile = "model_report.txt";
inline const char* const kModelPictureFile = "model.png";

// The files of a made model, with their paths (options.outFolder and
// options.reportPath).
std::vector<OutputFile> modelOutputFiles(const MultiViewModel& model);

// Makes the model of options.views (the options must pass check()), printing
// each step and the warnings to out. Returns kModelMade, or kModelFailed
// after printing why ("Error: ..."), with nothing written.
int makeModel(const ModelOptions& options, std::ostream& out);

}  // namespace slscan
