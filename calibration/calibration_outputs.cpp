/*
 * Runs the checks before a calibration and puts its results on disk. calibrationStartProblem comes
 * first: it loads the settings, tests both output places and repairs an interrupted earlier write.
 * After the solve, publishCalibration prints the report and either swaps in the whole set of files
 * or leaves the earlier one alone. Problems travel as text, where an empty string means success,
 * and the last step turns them into an exit status. The picture functions stand apart from that
 * set, so a picture that cannot be written gives a warning and does not fail the calibration.
 */
#include "calibration/calibration_outputs.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <opencv2/imgcodecs.hpp>

#include "calibration/calibration_files_writer.h"
#include "calibration/calibration_report.h"
#include "calibration/file_set.h"
#include "config/settings.h"
#include "platform/file_writer.h"

namespace slscan {

namespace fs = std::filesystem;

namespace {

std::string defaultReportPath(const std::string& outFolder) {
  return (fs::path(outFolder) / kCalibrationReportFileName).string();
}

}  // namespace

std::string calibrationPictureFolder(const std::string& outFolder) {
  // The comparison is on the path's text alone, and the folder need not exist. For example,
  // work/reconstruction/input/ gives work/calibration, the bare reconstruction/input gives
  // calibration in the working folder, and out gives out/calibration.
  fs::path folder = fs::path(outFolder).lexically_normal();
  if (folder.filename().empty()) folder = folder.parent_path();  // a trailing slash
  if (folder.filename() == "input" && folder.parent_path().filename() == "reconstruction") {
    return (folder.parent_path().parent_path() / "calibration").string();
  }
  return (folder / "calibration").string();
}

std::string loadCalibrationSettings(Settings& settings, std::vector<std::string>& notes) {
  // Comes before the file is looked for, because the return without a file relies on the defaults
  // being in place already.
  resetSettings(settings);
  std::error_code error;
  if (!fs::exists(kConfigFileName, error)) {
    notes.push_back(std::string("No ") + kConfigFileName +
                    " in the working folder: the default projector size and thresholds were "
                    "used.");
    return "";
  }
  try {
    if (!loadConfigFile(settings))
      return std::string(kConfigFileName) + " cannot be opened; fix or remove it.";
  } catch (const ConfigFileError& e) {
    return std::string(kConfigFileName) + " cannot be read: " + e.what() + "; fix or remove it.";
  }
  return "";
}

std::string calibrationStartProblem(const std::string& outFolder, const std::string& reportPath,
                                    Settings& settings, std::vector<std::string>& notes) {
  const std::string settingsProblem = loadCalibrationSettings(settings, notes);
  if (!settingsProblem.empty()) return settingsProblem;
  const std::string outProblem = writableFolderProblem(outFolder);
  if (!outProblem.empty()) {
    return "the output folder " + outFolder + " cannot be written: " + outProblem +
           "; choose another with --out.";
  }
  const std::string reportProblem = reportPathProblem(reportPath, outFolder);
  if (!reportProblem.empty()) {
    return "the report cannot be written to " + reportPath + ": " + reportProblem +
           "; choose another with --report.";
  }
  // Recovery can change files, so it runs only after every check above has passed. An output
  // folder that does not exist yet has nothing to recover. The report's path is passed along
  // because a report placed elsewhere belongs to the same set.
  std::error_code error;
  if (fs::is_directory(outFolder, error)) {
    const slscan::FileSetRecovery recovery =
        slscan::recoverFileSet(outFolder, calibrationSetNames(outFolder, reportPath));
    if (!recovery.problem.empty()) return recovery.problem + ".";
    if (!recovery.note.empty()) std::cout << recovery.note << std::endl;
  }
  return "";
}

int reportCalibrationFailure(const std::string& message) {
  std::cout << "Error: " << message << "\nNothing was written." << std::endl;
  return kCalibrationFailed;
}

std::string reportPathProblem(const std::string& reportPath, const std::string& outFolder) {
  if (reportPath.empty()) return "";
  std::error_code error;
  if (fs::is_directory(reportPath, error)) return "a folder stands in its place";
  fs::path folder = fs::path(reportPath).parent_path();
  // A bare file name such as report.txt has an empty parent path, which stands for the working
  // folder.
  if (folder.empty()) folder = ".";
  // The output folder is made when missing; any other must be there.
  if (samePath(folder.string(), outFolder)) return "";
  const fs::file_status status = fs::status(folder, error);
  if (!fs::exists(status)) return "the folder " + folder.string() + " does not exist";
  if (!fs::is_directory(status)) return folder.string() + " is a file, not a folder";
  // The folder's permission is what counts, since new files are written beside their targets and
  // then swapped in.
  if (access(folder.c_str(), W_OK) != 0)
    return "the folder " + folder.string() + " is not writable";
  return "";
}

int publishCalibration(const std::vector<CalibrationView>& views,
                       const StereoCalibration& calibration, const std::vector<std::string>& notes,
                       const std::string& outFolder, const std::string& reportPath) {
  if (!calibration.failure.empty()) {
    std::cout << "Error: no calibration could be made: " << calibration.failure
              << ".\nThe files in " << outFolder << " were left as they were." << std::endl;
    return kCalibrationFailed;
  }
  const std::string report = formatCalibrationReport(views, calibration, notes);
  // Printed before any file is written, so the console still holds the report when a later write
  // fails.
  std::cout << "\n" << report << std::flush;
  const std::string reportFile = reportPath.empty() ? defaultReportPath(outFolder) : reportPath;
  const std::string unusable = unusableCalibrationReason(calibration);
  if (!unusable.empty()) {
    // The separate name keeps the report of the earlier, still valid files from being overwritten.
    const std::string path = unusableReportPath(reportFile);
    const std::string failure = writeFileAtomically(path, report);
    std::cout << "Error: the calibration is unusable: " << unusable << "; to get a usable one, "
              << kUnusableCalibrationAdvice << ".\nIt was not written; the files in " << outFolder
              << " were left as they were.\n";
    if (failure.empty()) {
      std::cout << "Its report is in " << path << "." << std::endl;
    } else {
      std::cout << "Its report could not be written to " << path << ": " << failure
                << "; the console above holds it." << std::endl;
    }
    return kCalibrationFailed;
  }
  const slscan::FileSetOutcome outcome =
      writeCalibrationFiles(outFolder, calibration, {reportFile, report});
  if (!outcome.replaced) {
    std::cout << "Error: the calibration files cannot be written: " << outcome.failure << ".\n"
              << outcome.onDisk << " Choose another folder with --out." << std::endl;
    return kCalibrationFailed;
  }
  std::cout << "\nThe calibration files are in " << outFolder << ".\nThe report is in "
            << reportFile << "." << std::endl;
  // The new set is in place by now, so leftovers only warn and the status stays kCalibrationMade.
  if (!outcome.leftovers.empty()) std::cout << "Warning: " << outcome.leftovers << std::endl;
  return kCalibrationMade;
}

std::vector<unsigned char> encodePicture(const cv::Mat& picture) {
  std::vector<unsigned char> png;
  cv::imencode(".png", picture, png);
  return png;
}

bool writeCalibrationPicture(const std::string& folder, const std::string& name,
                             const std::vector<unsigned char>& png) {
  std::error_code error;
  // The error is not looked at here: if the folder cannot be made, the write below fails and gives
  // the reason.
  fs::create_directories(folder, error);
  const std::string path = (fs::path(folder) / name).string();
  const std::string failure =
      writeFileAtomically(path, reinterpret_cast<const char*>(png.data()), png.size());
  if (!failure.empty()) {
    std::cout << "Warning: the picture " << path << " could not be written: " << failure << "\n";
  }
  return failure.empty();
}

void removeStalePictures(const std::string& folder, const std::string& prefix,
                         const std::vector<std::string>& kept) {
  std::error_code error;
  // Paths are collected first and removed after the loop, so the folder does not change while it
  // is being iterated. A missing folder yields no entries.
  std::vector<fs::path> stale;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    // Searching from position 0 only makes this a test for a leading prefix. With prefix view and
    // view1.png kept, view2.png is removed, while view2.txt and myview3.png stay.
    if (name.rfind(prefix, 0) != 0 || entry.path().extension() != ".png") continue;
    if (std::find(kept.begin(), kept.end(), name) == kept.end()) stale.push_back(entry.path());
  }
  for (const fs::path& path : stale) fs::remove(path, error);
}

}  // namespace slscan
