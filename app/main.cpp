#include <iostream>
#include <opencv2/core/utils/logger.hpp>

#include "app/task_menu.h"
#include "platform/process.h"

int main() {
  // The program says in its own words what went wrong; the library's log
  // lines would only repeat it.
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
  limitMemoryArenas();
  const int status = runTaskMenu();
  std::cout << std::flush;
  return status;
}
