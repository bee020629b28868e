#pragma once

// Writing a calibration as the files task 2 reads: the five of
// reconstruction/input/ plus proj_distortion.txt, the projector's own lens.
// Every value is rounded to single precision, the precision the reader keeps,
// and written in the shortest text that reads back to exactly that float.

#include <string>
#include <vector>

#include "calibration/file_set.h"
#include "calibration/stereo_calibration.h"

namespace slscan {

inline const char* const kProjDistortionFileName = "proj_distortion.txt";
inline const char* const kCalibrationReportFileName = "calibration_report.txt";

// The file names in folder, in the order they are written.
struct CalibrationFilePaths {
  std::string camMatrix, camDistortion, projMatrix, projRotation, projTranslation, projDistortion;
};
CalibrationFilePaths calibrationFilePaths(const std::string& folder);
// The same six paths as a list.
std::vector<std::string> calibrationFileList(const std::string& folder);

// A matrix of doubles as the calibration text format: one line per row,
// numbers separated by a blank.
std::string calibrationMatrixText(const cv::Mat& matrix);

// The files of a written calibration that are not the six: its report.
struct CalibrationReportFile {
  std::string path;  // empty: no report
  std::string text;
};

// The six files of calibration, with their texts, in the order they are written.
std::vector<slscan::FileSetChange::File> calibrationFiles(const std::string& folder,
                                                          const StereoCalibration& calibration);

// Writes the six files of calibration and the report into folder (created
// when missing, along with its parents) as one set, all or none (file_set.h):
// every file is first written whole beside its target, and only when all are
// complete are they swapped in; a failure puts the earlier files back. An
// earlier calibration_report.txt in folder goes with the earlier set when the
// report goes elsewhere. outcome.failure names a path and the reason.
slscan::FileSetOutcome writeCalibrationFiles(
    const std::string& folder, const StereoCalibration& calibration,
    const CalibrationReportFile& report = {},
    const slscan::FileSetOperations& operations = slscan::systemFileOperations());

// Whether two paths name one place (symbolic links and "." resolved; the
// files need not exist).
bool samePath(const std::string& a, const std::string& b);

// Where the report of a calibration too poor to be written goes, beside the
// report's place, so that it is not taken for the report of the files there:
// calibration_report.txt -> calibration_report_unusable.txt.
std::string unusableReportPath(const std::string& reportPath);

// Every file an earlier run may have left temporaries beside: the six, the
// default report, the report at reportPath (empty: none) and their unusable
// reports.
std::vector<std::string> calibrationSetNames(const std::string& folder,
                                             const std::string& reportPath);

}  // namespace slscan
