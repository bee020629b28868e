/*
 * Renders a scan only if the first photo cannot be read, then enters the folder before loading
 * settings, because loadConfigFile is given no path.
 */
#include "bench/bench_folder.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <sstream>

#include "config/settings.h"
#include "simulation/virtual_rig.h"
#include "simulation/work_folder.h"

namespace slscan {

bool openBenchFolder(const std::string& folder, Settings& settings, cv::Size camera, cv::Size projector) {
  // Photo 1 stands for the whole set: if it is readable, nothing is rendered, even when later
  // photos are absent.
  if (access((folder + "/reconstruction/dataSet/1.png").c_str(), R_OK) != 0) {
    const auto start = std::chrono::steady_clock::now();
    const std::string error = makeWorkFolder(folder, makeRig("oblique", camera, projector));
    if (!error.empty()) {
      std::cerr << error << "\n";
      return false;
    }
    std::printf("rendered the rig's oblique scan into %s in %.1f s\n", folder.c_str(),
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  if (chdir(folder.c_str()) != 0) {
    std::perror(folder.c_str());
    return false;
  }
  std::ostringstream quiet;
  std::streambuf* saved = std::cout.rdbuf(quiet.rdbuf());
  const bool loaded = loadConfigFile(settings);
  // Must come before the return: quiet dies there, and std::cout would keep a dangling buffer.
  std::cout.rdbuf(saved);
  if (!loaded) std::cerr << "no readable zebConfig.xml in " << folder << "\n";
  return loaded;
}

}  // namespace slscan
