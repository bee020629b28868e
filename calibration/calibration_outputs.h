#pragma once

// The end of every calibration method: the report on the console, the six
// calibration files and calibration_report.txt beside them, and the pictures
// of the views.

#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "calibration/stereo_calibration.h"
#include "config/settings.h"

namespace slscan {

// Exit statuses of slscan-calibrate.
inline constexpr int kCalibrationMade = 0;
inline constexpr int kCalibrationFailed = 1;
inline constexpr int kUsageError = 2;

// Where the pictures of the views go for the calibration files of outFolder:
// calibration/ of the work folder when outFolder is its reconstruction/input/
// (so ./calibration/ for the default), otherwise outFolder/calibration/.
std::string calibrationPictureFolder(const std::string& outFolder);

// Loads the working folder's zebConfig.xml into settings, or the defaults
// when there is none (with a note saying so). Empty text, or why the file
// cannot be used and what to do, for reportCalibrationFailure.
std::string loadCalibrationSettings(Settings& settings, std::vector<std::string>& notes);

// What every method checks first: the settings load, the output folder and
// the report's place can be written. Also completes or undoes what an
// interrupted earlier run left in the output folder, and says so on the
// console. Empty text, or the message for reportCalibrationFailure.
std::string calibrationStartProblem(const std::string& outFolder, const std::string& reportPath,
                                    Settings& settings, std::vector<std::string>& notes);

// Prints "Error: " and message, and that nothing was written. Returns
// kCalibrationFailed.
int reportCalibrationFailure(const std::string& message);

// Why the report cannot be written to reportPath (empty: the default place in
// outFolder, checked with it): a folder in its place, or a folder that is
// missing, a file or not writable. Empty when it can.
std::string reportPathProblem(const std::string& reportPath, const std::string& outFolder);

// Prints the report and writes the files into outFolder with the report at
// reportPath (empty: calibration_report.txt in outFolder), as one set. When
// the calibration failed, says why and writes nothing; when the report calls
// it unusable, writes only the report, as <report>_unusable.txt. Returns the
// exit status.
int publishCalibration(const std::vector<CalibrationView>& views,
                       const StereoCalibration& calibration, const std::vector<std::string>& notes,
                       const std::string& outFolder, const std::string& reportPath);

// A picture as PNG bytes: a whole set of them is held until the calibration
// is written, a tenth of the raw images' memory.
std::vector<unsigned char> encodePicture(const cv::Mat& picture);

// Writes one picture's PNG bytes into folder (made when missing), warning on
// the console when it cannot. Returns whether it was written.
bool writeCalibrationPicture(const std::string& folder, const std::string& name,
                             const std::vector<unsigned char>& png);

// Removes the pictures prefix<K>.png of an earlier run from folder that are
// not among kept (file names), so that every picture there is of this run.
void removeStalePictures(const std::string& folder, const std::string& prefix,
                         const std::vector<std::string>& kept);

}  // namespace slscan
