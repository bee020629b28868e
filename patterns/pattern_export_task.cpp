/*
 * Checks the projector size, builds the pattern set in memory, saves it and reports failures
 * grouped by reason.
 */
#include "patterns/pattern_export_task.h"

#include <iostream>
#include <memory>

#include "config/settings.h"
#include "patterns/gray_codes.h"

namespace slscan {

int generateAndSaveGrayCodes(const Settings& settings) {
  // Has to come first, since generating allocates the whole set at once.
  if (!projectorSizeUsable(settings.projWidth, settings.projHeight)) return 1;
  std::cout << "Generating Gray Codes...";
  auto grayCodes = std::make_unique<GrayCodes>(settings.projWidth, settings.projHeight);
  grayCodes->generateGrays();
  std::cout << "done!\n";
  std::cout << "Saving..." << std::flush;
  const std::vector<GrayCodes::WriteFailure> failures = grayCodes->save();
  if (failures.empty()) {
    std::cout << "done!\n";
    return 0;
  }
  // One line per reason: a missing folder fails every file the same way.
  std::cout << "failed!\n"
            << failures.size() << " of " << grayCodes->getNumOfImgs()
            << " pattern images were not written:\n";
  std::size_t i = 0;
  while (i < failures.size()) {
    // Failures i to j - 1 form a run with one reason. Only neighbours in the list are joined:
    // reasons A, A, B, A print three lines.
    std::size_t j = i + 1;
    while (j < failures.size() && failures[j].reason == failures[i].reason) ++j;
    std::cout << "  " << failures[i].path;
    if (j - i > 1) std::cout << " to " << failures[j - 1].path;
    std::cout << ": " << failures[i].reason << '\n';
    // j is at least i + 1, so the loop moves on with each round.
    i = j;
  }
  return 1;
}

}  // namespace slscan
