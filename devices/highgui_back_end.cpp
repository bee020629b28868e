/*
 * Loads the window module at most once and hands out its table of operations, or the reason why
 * there is none. highguiProblem() looks for a desktop before it touches the module, while
 * highgui() goes straight to the stored result of the load and throws when that holds no table.
 */
#include "devices/highgui_back_end.h"

#include <cstdlib>
#include <mutex>
#include <stdexcept>

#include "platform/runtime_module.h"

namespace slscan {

namespace {

struct Loaded {
  const HighguiBackEnd* backEnd = nullptr;
  std::string problem;
};

const Loaded& loaded() {
  static std::once_flag once;
  static Loaded result;
  // A problem is stored like a success, so later calls give the same answer without a second
  // attempt. Threads that arrive during the first load wait for it to finish.
  std::call_once(once, [] {
    using Entry = const HighguiBackEnd* (*)();
    std::string problem;
    const auto entry = reinterpret_cast<Entry>(moduleEntry(kHighguiModule, kHighguiEntry, problem));
    if (entry == nullptr) {
      result.problem = "the window library cannot be loaded: " + problem;
    } else if (const HighguiBackEnd* backEnd = entry(); backEnd->size != sizeof(HighguiBackEnd)) {
      // A table of another size could hold its function pointers at other offsets, so no pointer
      // is used before the sizes agree.
      result.problem = "the window module " + std::string(kHighguiModule) +
                       " belongs to another build of slscan";
    } else {
      result.backEnd = backEnd;
    }
  });
  return result;
}

}  // namespace

std::string highguiProblem() {
  bool desktop = false;
  for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(variable);
    // One variable with a non-empty value is enough; one set to nothing counts as unset.
    if (value != nullptr && *value != '\0') desktop = true;
  }
  if (!desktop) return "there is no desktop to open it on (DISPLAY is not set)";
  return loaded().problem;
}

const HighguiBackEnd& highgui() {
  const Loaded& module = loaded();
  // The tasks ask windowProblem() before any window: a window used without
  // it is a fault of the caller, which the shell's last resort reports.
  if (module.backEnd == nullptr) throw std::runtime_error(module.problem);
  return *module.backEnd;
}

}  // namespace slscan
