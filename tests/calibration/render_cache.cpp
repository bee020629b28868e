#include "tests/calibration/render_cache.h"

#include <unistd.h>

#include <filesystem>

namespace slscan {

std::string sharedRender(const std::string& name,
                         const std::function<void(const std::string& folder)>& render) {
  namespace fs = std::filesystem;
  const fs::path cache = fs::path(SLSCAN_RENDER_CACHE) / (name + "-" SLSCAN_RENDER_KEY);
  std::error_code error;
  if (fs::is_directory(cache, error)) return cache.string();
  // Rendered beside it and renamed in whole: test processes running at once
  // each render, and the first rename wins.
  const fs::path staging = cache.string() + ".partial-" + std::to_string(getpid());
  fs::remove_all(staging, error);
  fs::create_directories(staging, error);
  render(staging.string());
  fs::rename(staging, cache, error);
  if (error) fs::remove_all(staging, error);
  return cache.string();
}

}  // namespace slscan
