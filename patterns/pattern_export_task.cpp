#include "patterns/pattern_export_task.h"

#include <iostream>
#include <memory>

#include "app/settings.h"
#include "patterns/gray_codes.h"

bool projectorSizeUsable() {
  const std::string problem = GrayCodes::sizeProblem(settings.projWidth, settings.projHeight);
  if (problem.empty()) return true;
  std::cout << "Error: cannot make the patterns for a projector of " << settings.projWidth
            << " x " << settings.projHeight << " pixels (\"Projector\" -> \"Width\" = "
            << settings.projWidth << ", \"Height\" = " << settings.projHeight << " in "
            << kConfigFileName << "): " << problem << ".\n";
  return false;
}

int generateAndSaveGrayCodes() {
  if (!projectorSizeUsable()) return 1;
  std::cout << "Generating Gray Codes...";
  auto grayCodes = std::make_unique<GrayCodes>(settings.projWidth, settings.projHeight);
  grayCodes->generateGrays();
  std::cout << "done!\n";
  std::cout << "Saving..." << std::flush;
  const std::vector<std::string> failures = grayCodes->save();
  if (failures.empty()) {
    std::cout << "done!\n";
    return 0;
  }
  std::cout << "failed!\n"
            << failures.size() << " of " << grayCodes->getNumOfImgs()
            << " pattern images were not written:\n";
  for (const std::string& failure : failures) std::cout << "  " << failure << '\n';
  return 1;
}
