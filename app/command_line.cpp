/*
 * Chooses between the task menu, the usage text and one reconstruction without the menu.
 * runCommandLine settles the short forms first and then reads the words after reconstruct.
 * reconstructIn checks the folder, makes it the working directory and only then loads the
 * settings, whose file is looked up by a relative name, so this order has to stay. Mistakes on the
 * command line go to standard error with status 2, an unusable folder to standard output with
 * status 1.
 */
#include "app/command_line.h"

#include <filesystem>
#include <iostream>
#include <opencv2/core/utils/logger.hpp>
#include <string>
#include <vector>

#include "app/help_option.h"
#include "app/run_settings.h"
#include "app/task_end.h"
#include "app/task_menu.h"
#include "platform/process.h"
#include "reconstruction/reconstruct_task.h"

namespace slscan {

// The indented program name is put in front of each form of the command, so the text suits any
// program that shares this command line.
std::string usageText(const std::string& program) {
  const std::string p = "  " + program;
  return "Usage:\n" + p +
         " [--precise]\n"
         "      The task menu, in the working folder. With --precise, task 2 (Reconstruct)\n"
         "      uses the precise method.\n" +
         p +
         " reconstruct [--precise] [FOLDER]\n"
         "      Task 2 in the work folder FOLDER (default: the working folder), without the\n"
         "      menu and without waiting for a key; the same messages, outputs and exit\n"
         "      statuses as task 2 from the menu. Without a zebConfig.xml in FOLDER it uses\n"
         "      the default settings and writes none there.\n" +
         p +
         " --help\n"
         "      This text (also as reconstruct --help).\n"
         "Methods: the default reads whole projector pixels and undistorts both devices with\n"
         "k1 k2 p1 p2 of cam_distortion.txt (k3 is left out); --precise decodes sub-pixel\n"
         "projector positions and uses all five coefficients of each device's own lens\n"
         "(reconstruction/input/proj_distortion.txt when present), for about ten times\n"
         "smaller errors.\n";
}

namespace {

// Differs from kFailureStatus so that a script can tell a wrong command from a folder that cannot
// be used.
constexpr int kUsageStatus = 2;
constexpr int kFailureStatus = 1;

int usageError(const std::string& program, const std::string& problem) {
  std::cerr << program << ": " << problem << "\n\n" << usageText(program);
  return kUsageStatus;
}

// The settings of a scan's folder. Unlike the menu's start-up, a missing
// zebConfig.xml is not created: a script leaves the scan as it found it.
bool loadScanSettings(Settings& settings) {
  std::error_code error;
  // When the file system cannot tell whether the file exists, it counts as present and
  // startupLoadSettings deals with it. Otherwise an unreadable folder would quietly run with the
  // defaults.
  if (std::filesystem::exists(kConfigFileName, error) || error) {
    return startupLoadSettings(settings);
  }
  // Has to come before the message, which prints the values just set.
  resetSettings(settings);
  std::cout << "No " << kConfigFileName << " in this folder: task 2 uses the default settings "
            << "(projector " << settings.projWidth << " x " << settings.projHeight
            << ", blackThreshold " << settings.blackThreshold << ", whiteThreshold "
            << settings.whiteThreshold << ") and writes no settings file here.\n";
  return true;
}

int reconstructIn(const std::string& folder, ReconstructionMethod method) {
  namespace fs = std::filesystem;
  std::error_code error;
  if (!fs::is_directory(folder, error)) {
    // Asked only to word the message: a plain file and a missing path both fail the test above.
    const bool exists = fs::exists(folder, error);
    std::cout << "Error: the work folder \"" << folder << "\" "
              << (exists ? "is not a folder" : "does not exist")
              << ". Give the folder of a scan, the one that holds reconstruction/.\n";
    return kFailureStatus;
  }
  // Tested with the folder's own path, before the working directory changes, so a refused folder
  // leaves the process where it was.
  if (!fs::is_directory(fs::path(folder) / "reconstruction", error)) {
    std::cout << "Error: the folder \"" << folder
              << "\" holds no reconstruction/ folder, so it is not the work folder of a scan. "
                 "Give the folder that holds reconstruction/dataSet/ and reconstruction/input/.\n";
    return kFailureStatus;
  }
  // From here on relative paths are resolved inside the folder. A relative folder such as
  // "scans/a" no longer leads to the same place, so it must not be used as a path again.
  fs::current_path(folder, error);
  if (error) {
    std::cout << "Error: cannot work in the folder \"" << folder << "\": " << error.message()
              << ".\n";
    return kFailureStatus;
  }
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
  limitMemoryArenas();
  // A reference, so loading fills the object that runSettings() hands out and not a local copy.
  Settings& settings = runSettings();
  if (!loadScanSettings(settings)) return kFailureStatus;
  return endTask(reconstruct(settings, method), kReconstructKeyPrompt, false);
}

}  // namespace

int runCommandLine(int argc, const char* const* argv, const std::string& program) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return runTaskMenu();
  if (args.size() == 1 && isHelpOption(args[0])) {
    std::cout << usageText(program);
    return 0;
  }
  if (args.size() == 1 && args[0] == "--precise") {
    return runTaskMenu(ReconstructionMethod::precise);
  }
  // The one-word forms have returned by now, so a second word exists. "--precise reconstruct" ends
  // here: the option belongs after the command.
  if ((args[0] == "--precise" || args[0] == "--help") && args.size() > 1) {
    return usageError(program, "\"" + args[1] + "\" after " + args[0] + " is not understood.");
  }
  if (args[0] != "reconstruct") return usageError(program, "unknown option \"" + args[0] + "\".");
  ReconstructionMethod method = ReconstructionMethod::standard;
  // The default passes through the same folder checks as a given one.
  std::string folder = ".";
  bool folderGiven = false;
  // A pass of its own, so that "reconstruct --bad --help" prints the usage instead of complaining
  // about --bad.
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (isHelpOption(args[i])) {
      std::cout << usageText(program);
      return 0;
    }
  }
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--precise") {
      method = ReconstructionMethod::precise;
    } else if (args[i].rfind("-", 0) == 0) {
      // One dash is enough to make an option here, so a folder named "-a" has to be written
      // "./-a".
      return usageError(program, "unknown option \"" + args[i] + "\".");
    } else if (folderGiven) {
      // The flag is needed because "." can also be typed: "reconstruct . scan1" names two folders
      // and is refused, which a comparison with the default would miss.
      return usageError(program, "reconstruct takes one folder, not also \"" + args[i] + "\".");
    } else {
      folder = args[i];
      folderGiven = true;
    }
  }
  return reconstructIn(folder, method);
}

}  // namespace slscan
