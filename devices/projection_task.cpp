#include "devices/projection_task.h"

#include <iostream>
#include <memory>

#include "config/settings.h"
#include "devices/device_seam.h"
#include "devices/projector.h"
#include "patterns/gray_codes.h"

namespace slscan {

namespace {

using seam::kEnter;
using seam::kEscape;

}  // namespace

int projectGrayCodes(const Settings& settings) {
  if (!projectorSizeUsable(settings.projWidth, settings.projHeight) || !projectorWindowUsable())
    return 1;
  std::cout << "Generating Gray Codes...";
  auto grayCodes = std::make_unique<GrayCodes>(settings.projWidth, settings.projHeight);
  grayCodes->generateGrays();
  std::cout << "done!\n";
  std::cout << "Press 'Enter to change projected code" << std::flush;
  auto projector = std::make_unique<Projector>(settings.projWidth, settings.projHeight,
                                               settings.projWinX, settings.projWinY);
  seam::waitKey(10);  // draws the new window; a key pressed meanwhile is dropped
  int index = 0;
  for (;;) {
    // The key is read before the image is shown: a step shows on the next cycle.
    const int key = seam::waitKey(10);
    projector->showImg(grayCodes->getImg(index));
    if (key == kEnter && ++index == grayCodes->getNumOfImgs()) index = 0;
    if (key == kEscape) break;
  }
  // The window stays open until the program ends, right after the task.
  return 0;
}

}  // namespace slscan
