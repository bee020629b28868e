/*
 * Goes from start-up to exit status in one pass, running a single task and never returning to the
 * menu. The settings are loaded before the choice is read, because tasks 1 to 4 receive that
 * object and task 5 fetches the same one through runSettings(). Tasks 1 and 2 end through endTask,
 * while the others give their status directly.
 */
#include "app/task_menu.h"

#include <iostream>
#include <memory>
#include <opencv2/core/utils/logger.hpp>
#include <string>

#include "app/run_settings.h"
#include "app/task_end.h"
#include "devices/projection_task.h"
#include "patterns/pattern_export_task.h"
#include "platform/console.h"
#include "platform/process.h"
#include "reconstruction/reconstruct_task.h"
#include "scanning/scanner.h"

namespace slscan {

namespace {

void printFramed(const std::string& text) {
  std::string line = "* " + text;
  // Pads or cuts to 67 columns; the closing " *" makes 69, the rule's width. Text beyond 65
  // characters is lost.
  line.resize(67, ' ');
  std::cout << line << " *\n";
}

int createDefaultConfigFile() {
  const std::string error = createConfigFile(kDefaultConfigFileName, runSettings());
  // An empty string means success; otherwise it is the reason shown to the user.
  if (error.empty()) return 0;
  std::cout << "Error: could not write \"" << kDefaultConfigFileName << "\": " << error << ".\n";
  return 1;
}

}  // namespace

void printBanner() {
  const std::string rule(69, '-');
  std::cout << "\n" << rule << "\n";
  printFramed("slscan - structured-light 3D scanner");
  printFramed("One projector, one web camera, binary Gray code stripes.");
  printFramed("Scans an object under the projected patterns and");
  printFramed("reconstructs it as a coloured point cloud.");
  printFramed("Settings are read from zebConfig.xml in the working folder.");
  printFramed("");
  printFramed("In the image windows: Enter captures or steps on,");
  printFramed("Space moves to the next stage, Escape aborts.");
  printFramed("Choose a task by its number below.");
  std::cout << rule << "\n\n";
}

int runTaskMenu(ReconstructionMethod method) {
  // The program says in its own words what went wrong; the library's log
  // lines would only repeat it.
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
  limitMemoryArenas();
  printBanner();
  Settings& settings = runSettings();
  if (!startupLoadSettings(settings)) return 1;
  std::cout << "Task List\n1. Scan with Web Cam\n2. Reconstruct\n3. GrayCodes Projection\n4. "
               "Generate and Save gray codes\n5. Create Confiquration xml file with default "
               "settings  \n\n Pleace select task! "
            << std::flush;
  int choice = 0;
  // Letters or end of input count as 0, which reaches default and exits with status 0, just as 9
  // would.
  if (!(std::cin >> choice)) choice = 0;
  clearConsole();
  switch (choice) {
    case 1: {
      auto scanner = std::make_unique<Scanner>(1, settings);
      // The scanner is destroyed only after endTask returns, so it outlives the key wait.
      return endTask(scanner->run(), kScanKeyPrompt, true);
    }
    case 2:
      return endTask(reconstruct(settings, method), kReconstructKeyPrompt, true);
    case 3:
      return projectGrayCodes(settings);
    case 4:
      return generateAndSaveGrayCodes(settings);
    case 5:
      return createDefaultConfigFile();
    default:
      return 0;
  }
}

}  // namespace slscan
