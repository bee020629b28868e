#include "calibration/calibration_outputs.h"

#include <unistd.h>

#include <filesystem>
#include <iostream>

#include "calibration/calibration_files_writer.h"
#include "calibration/calibration_report.h"
#include "config/settings.h"
#include "platform/file_writer.h"

namespace slscan {

namespace fs = std::filesystem;

std::string loadCalibrationSettings(Settings& settings, std::vector<std::string>& notes) {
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

std::string calibrationStartProblem(const std::string& outFolder, Settings& settings,
                                    std::vector<std::string>& notes) {
  const std::string settingsProblem = loadCalibrationSettings(settings, notes);
  if (!settingsProblem.empty()) return settingsProblem;
  const std::string outProblem = outputFolderProblem(outFolder);
  if (!outProblem.empty()) {
    return "the output folder " + outFolder + " cannot be written: " + outProblem +
           "; choose another with --out.";
  }
  return "";
}

int reportCalibrationFailure(const std::string& message) {
  std::cout << "Error: " << message << "\nNothing was written." << std::endl;
  return kCalibrationFailed;
}

void writeCalibrationPictures(
    const std::vector<std::pair<std::string, std::vector<unsigned char>>>& pictures) {
  std::error_code error;
  fs::create_directories(kCalibrationPictureFolder, error);
  for (const auto& [name, png] : pictures) {
    const std::string path = (fs::path(kCalibrationPictureFolder) / name).string();
    const std::string failure =
        writeFileAtomically(path, reinterpret_cast<const char*>(png.data()), png.size());
    if (!failure.empty()) {
      std::cout << "Warning: the picture " << path << " could not be written: " << failure << "\n";
    }
  }
}

std::string outputFolderProblem(const std::string& folder) {
  std::error_code error;
  fs::path existing = fs::absolute(folder, error);
  while (!existing.empty() && !fs::exists(existing, error)) {
    if (existing == existing.parent_path()) break;
    existing = existing.parent_path();
  }
  if (!fs::is_directory(existing, error)) {
    return existing.string() + " is a file, not a folder";
  }
  if (access(existing.c_str(), W_OK) != 0) return existing.string() + " is not writable";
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
  std::cout << "\n" << report << std::flush;
  const std::string failure = writeCalibrationFiles(outFolder, calibration);
  if (!failure.empty()) {
    std::cout << "Error: the calibration files cannot be written: " << failure
              << ".\nChoose another folder with --out; nothing was written." << std::endl;
    return kCalibrationFailed;
  }
  const std::string reportFile =
      reportPath.empty() ? (fs::path(outFolder) / kCalibrationReportFileName).string() : reportPath;
  const std::string reportFailure = writeFileAtomically(reportFile, report);
  std::cout << "\nThe calibration files are in " << outFolder << ".\n";
  if (!reportFailure.empty()) {
    std::cout << "Warning: the report could not be written to " << reportFile << ": "
              << reportFailure << "; the console above holds it." << std::endl;
  } else {
    std::cout << "The report is in " << reportFile << "." << std::endl;
  }
  return kCalibrationMade;
}

}  // namespace slscan
