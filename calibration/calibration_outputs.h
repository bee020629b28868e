#pragma once

// The end of every calibration method: the report on the console, the six
// calibration files and calibration_report.txt beside them.

#include <string>
#include <utility>
#include <vector>

#include "calibration/stereo_calibration.h"
#include "config/settings.h"

namespace slscan {

// Exit statuses of slscan-calibrate.
inline constexpr int kCalibrationMade = 0;
inline constexpr int kCalibrationFailed = 1;
inline constexpr int kUsageError = 2;

// Where the pictures of the views go, in the working folder.
inline const char* const kCalibrationPictureFolder = "calibration";

// Loads the working folder's zebConfig.xml into settings, or the defaults
// when there is none (with a note saying so). Empty text, or why the file
// cannot be used and what to do, for reportCalibrationFailure.
std::string loadCalibrationSettings(Settings& settings, std::vector<std::string>& notes);

// What every method checks first: the settings load and the output folder
// can be written. Empty text, or the message for reportCalibrationFailure.
std::string calibrationStartProblem(const std::string& outFolder, Settings& settings,
                                    std::vector<std::string>& notes);

// Prints "Error: " and message, and that nothing was written. Returns
// kCalibrationFailed.
int reportCalibrationFailure(const std::string& message);

// Writes each picture (a file name and its PNG bytes) into
// kCalibrationPictureFolder, warning about any that cannot be written.
void writeCalibrationPictures(
    const std::vector<std::pair<std::string, std::vector<unsigned char>>>& pictures);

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

}  // namespace slscan
