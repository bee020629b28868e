/*
 * Builds the settings on the first call; later calls share them.
 */
#include "app/run_settings.h"

namespace slscan {

Settings& runSettings() {
  static Settings settings;
  return settings;
}

}  // namespace slscan
