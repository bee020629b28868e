// The scan check against task 2 on one scan work folder: the check alone on
// the photos in memory, task 2 end to end by each method (the check
// included, as the task runs it), and the check's share of each. The target:
// at most 5 % of task 2.
// Usage: scan_check_bench DIR [--repeat N] [--camera WxH] [--projector WxH]
// A DIR without photos is first filled with the virtual rig's oblique scan
// (camera 1600 x 1200 and projector 1024 x 768, or the sizes given) and kept.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <opencv2/core/utils/logger.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "app/settings.h"
#include "patterns/gray_codes.h"
#include "platform/process.h"
#include "reconstruction/reconstruct_task.h"
#include "scan_check/scan_check.h"
#include "scan_check/scan_photos.h"
#include "simulation/virtual_rig.h"
#include "simulation/work_folder.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The median of repeat runs of work, in seconds; standard output goes nowhere.
double medianSeconds(int repeat, const std::function<void()>& work) {
  std::vector<double> seconds;
  std::ostringstream sink;
  std::streambuf* saved = std::cout.rdbuf(sink.rdbuf());
  for (int i = 0; i < repeat; ++i) {
    const auto start = Clock::now();
    work();
    seconds.push_back(secondsSince(start));
    sink.str("");
  }
  std::cout.rdbuf(saved);
  std::sort(seconds.begin(), seconds.end());
  return seconds[seconds.size() / 2];
}

bool parseSize(const char* text, cv::Size* size) {
  return std::sscanf(text, "%dx%d", &size->width, &size->height) == 2 && size->width > 0 &&
         size->height > 0;
}

int usage() {
  std::cerr << "Usage: scan_check_bench DIR [--repeat N] [--camera WxH] [--projector WxH]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
  limitMemoryArenas();  // as the program does
  std::string folder;
  int repeat = 5;
  cv::Size camera(1600, 1200), projector(1024, 768);
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--repeat" && i + 1 < argc) {
      repeat = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--camera" && i + 1 < argc) {
      if (!parseSize(argv[++i], &camera)) return usage();
    } else if (arg == "--projector" && i + 1 < argc) {
      if (!parseSize(argv[++i], &projector)) return usage();
    } else if (!arg.empty() && arg[0] != '-' && folder.empty()) {
      folder = arg;
    } else {
      return usage();
    }
  }
  if (folder.empty()) return usage();
  if (access((folder + "/reconstruction/dataSet/1.png").c_str(), R_OK) != 0) {
    const auto start = Clock::now();
    const std::string error = makeWorkFolder(folder, makeRig("oblique", camera, projector));
    if (!error.empty()) {
      std::cerr << error << "\n";
      return 1;
    }
    std::printf("rendered the rig's oblique scan into %s in %.1f s\n", folder.c_str(),
                secondsSince(start));
  }
  if (chdir(folder.c_str()) != 0) {
    std::perror(folder.c_str());
    return 1;
  }
  std::ostringstream quiet;
  std::streambuf* saved = std::cout.rdbuf(quiet.rdbuf());
  const bool loaded = loadConfigFile();
  std::cout.rdbuf(saved);
  if (!loaded) {
    std::cerr << "no readable zebConfig.xml in " << folder << "\n";
    return 1;
  }
  const cv::Size size(settings.projWidth, settings.projHeight);
  const int count = GrayCodes(size.width, size.height).numberOfImgs;
  const std::string dataSet = "reconstruction/dataSet/";
  std::vector<cv::Mat> photos;
  const std::string problem = slscan::loadNumberedPhotos(dataSet, count, &photos);
  if (!problem.empty()) {
    std::cerr << problem << "\n";
    return 1;
  }
  std::printf("%d photos of %d x %d, projector %d x %d, median of %d runs\n", count, photos[0].cols,
              photos[0].rows, size.width, size.height, repeat);

  slscan::ScanCheck check;
  const double checkSeconds = medianSeconds(repeat, [&] {
    check = slscan::checkScan(photos, size, dataSet, slscan::countNumberedPhotos(dataSet));
  });
  photos.clear();
  std::printf("scan check: %.1f ms (%d samples, %zu findings)\n", 1e3 * checkSeconds,
              check.numOfSamples, check.findings.size());
  for (const auto method : {ReconstructionMethod::standard, ReconstructionMethod::precise}) {
    const double taskSeconds = medianSeconds(repeat, [&] { reconstruct(method); });
    std::printf("task 2 (%s method, the check included): %.3f s; the check is %.1f %% of it\n",
                method == ReconstructionMethod::precise ? "precise" : "default", taskSeconds,
                100 * checkSeconds / taskSeconds);
  }
  return 0;
}
