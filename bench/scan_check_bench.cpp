// The scan check against task 2 on one scan work folder: the check alone on
// the photos in memory, task 2 end to end by each method (the check
// included, as the task runs it), and the check's share of each, in time and
// in processor time (which a loaded machine disturbs less). The target: at
// most 5 % of task 2.
// Usage: scan_check_bench DIR [--repeat N] [--camera WxH] [--projector WxH]
// A DIR without photos is first filled with the virtual rig's oblique scan
// (camera 1600 x 1200 and projector 1024 x 768, or the sizes given) and kept.

#include <sys/resource.h>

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

#include "config/settings.h"
#include "bench/bench_folder.h"
#include "patterns/gray_codes.h"
#include "platform/process.h"
#include "reconstruction/reconstruct_task.h"
#include "scan_check/scan_check.h"
#include "scan_check/scan_photos.h"

using namespace slscan;

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Timing {
  double wallSeconds = 0;
  double processorSeconds = 0;  // of every thread of the process
};

double processorSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + 1e-6 * t.tv_usec; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The medians of repeat runs of work; standard output goes nowhere.
Timing medianTiming(int repeat, const std::function<void()>& work) {
  std::vector<double> wall, processor;
  std::ostringstream sink;
  std::streambuf* saved = std::cout.rdbuf(sink.rdbuf());
  for (int i = 0; i < repeat; ++i) {
    const auto start = Clock::now();
    const double startProcessor = processorSeconds();
    work();
    wall.push_back(secondsSince(start));
    processor.push_back(processorSeconds() - startProcessor);
    sink.str("");
  }
  std::cout.rdbuf(saved);
  std::sort(wall.begin(), wall.end());
  std::sort(processor.begin(), processor.end());
  return {wall[wall.size() / 2], processor[processor.size() / 2]};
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
  slscan::Settings settings;
  if (!slscan::openBenchFolder(folder, settings, camera, projector)) return 1;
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
  const Timing checkTime = medianTiming(repeat, [&] {
    check = slscan::checkScan(photos, size, dataSet, slscan::countNumberedPhotos(dataSet));
  });
  photos.clear();
  std::printf("scan check: %.1f ms, processor %.1f ms (%d samples, %zu findings)\n",
              1e3 * checkTime.wallSeconds, 1e3 * checkTime.processorSeconds, check.numOfSamples,
              check.findings.size());
  for (const auto method : {ReconstructionMethod::standard, ReconstructionMethod::precise}) {
    const Timing task = medianTiming(repeat, [&] { reconstruct(settings, method); });
    std::printf(
        "task 2, %s method (the check included): %.3f s, processor %.3f s; the check is %.1f %% "
        "of its time, %.1f %% of its processor time\n",
        method == ReconstructionMethod::precise ? "precise" : "default", task.wallSeconds,
        task.processorSeconds, 100 * checkTime.wallSeconds / task.wallSeconds,
        100 * checkTime.processorSeconds / task.processorSeconds);
  }
  return 0;
}
