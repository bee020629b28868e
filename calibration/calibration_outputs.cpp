#include "calibration/calibration_outputs.h"

#include <unistd.h>

#include <filesystem>
#include <iostream>

#include "calibration/calibration_files_writer.h"
#include "calibration/calibration_report.h"
#include "platform/file_writer.h"

namespace fs = std::filesystem;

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
