#pragma once

// The end of every calibration method: the report on the console, the six
// calibration files and calibration_report.txt beside them.

#include <string>
#include <vector>

#include "calibration/stereo_calibration.h"

// Exit statuses of slscan-calibrate.
inline constexpr int kCalibrationMade = 0;
inline constexpr int kCalibrationFailed = 1;
inline constexpr int kUsageError = 2;

// Why files cannot be written into folder (it, or the nearest folder above it
// that exists, is not a writable folder); empty when they can. Checked before
// the work starts, so that a calibration is not made in vain.
std::string outputFolderProblem(const std::string& folder);

// Prints the report and writes the files into outFolder and the report to
// reportPath (empty: calibration_report.txt in outFolder). When the
// calibration failed, says why and writes nothing. Returns the exit status.
int publishCalibration(const std::vector<CalibrationView>& views,
                       const StereoCalibration& calibration, const std::vector<std::string>& notes,
                       const std::string& outFolder, const std::string& reportPath);
