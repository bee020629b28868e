// Task 2 against its input floor on one scan work folder (zebConfig.xml and
// reconstruction/{input,dataSet,output}/):
//   (a) cv::imread of every photo in colour, one after another;
//   (b) task 2 end to end as the program runs it, and the same steps timed one
//       by one;
//   (c) peak resident memory of the task.
// Usage: reconstruction_bench FOLDER [--threads N] [--make-synthetic] [--repeat N]

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "app/settings.h"
#include "patterns/gray_codes.h"
#include "reconstruction/geometry.h"
#include "reconstruction/reconstruct_task.h"
#include "reconstruction/reconstructor.h"
#include "tests/reconstruction/synthetic_scan.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Peak resident set of the process in MB since the last resetPeakMemory().
double peakMemoryMb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return -1;
}

void resetPeakMemory() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

// Runs work with standard output going nowhere.
void quietly(const std::function<void()>& work) {
  std::ostringstream sink;
  std::streambuf* saved = std::cout.rdbuf(sink.rdbuf());
  work();
  std::cout.rdbuf(saved);
}

struct Steps {
  double loading = 0;  // calibration files and photos
  double centres = 0;
  double shadows = 0;
  double decoding = 0;
  double cloud = 0;
  double unloading = 0;
  double exporting = 0;
  double total() const {
    return loading + centres + shadows + decoding + cloud + unloading + exporting;
  }
};

// The steps of task 2 in the order the task runs them, each timed.
Steps timedSteps() {
  Steps s;
  quietly([&] {
    auto start = Clock::now();
    auto r = std::make_unique<Reconstructor>();
    r->loadCalibration();
    r->setImgPath();
    r->blackThreshold = settings.blackThreshold;
    r->whiteThreshold = settings.whiteThreshold;
    const GrayCodes codes(r->proj->width, r->proj->height);
    r->numOfColBits = codes.numOfColBits;
    r->numOfRowBits = codes.numOfRowBits;
    r->numberOfImgs = codes.numberOfImgs;
    r->loadCamImgs();
    s.loading = secondsSince(start);
    start = Clock::now();
    computeProjCenter(*r->cam, *r->proj);
    s.centres = secondsSince(start);
    start = Clock::now();
    r->computeShadows();
    s.shadows = secondsSince(start);
    start = Clock::now();
    r->decodePatterns();
    s.decoding = secondsSince(start);
    start = Clock::now();
    r->computeCloud();
    s.cloud = secondsSince(start);
    start = Clock::now();
    r->unloadCamImgs();
    s.unloading = secondsSince(start);
    start = Clock::now();
    r->camPointCloud->exportXYZRGB();
    r.reset();
    s.exporting = secondsSince(start);
  });
  return s;
}

int usage() {
  std::cerr << "usage: reconstruction_bench FOLDER [--threads N] [--make-synthetic] [--repeat N]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
  std::string folder;
  bool makeSynthetic = false;
  int repeat = 3;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--threads" && i + 1 < argc) {
      setenv("SLSCAN_THREADS", argv[++i], 1);
    } else if (arg == "--repeat" && i + 1 < argc) {
      repeat = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--make-synthetic") {
      makeSynthetic = true;
    } else if (!arg.empty() && arg[0] != '-' && folder.empty()) {
      folder = arg;
    } else {
      return usage();
    }
  }
  if (folder.empty()) return usage();
  if (makeSynthetic) {
    const auto start = Clock::now();
    SyntheticRig rig = fullSizeRig();
    rig.noise = 3;  // sensor noise keeps the PNG files as large as real photos
    writeScanFolder(rig, renderScan(rig), folder);
    std::printf("wrote a %d x %d synthetic scan to %s in %.1f s\n", rig.camWidth, rig.camHeight,
                folder.c_str(), secondsSince(start));
  }
  if (chdir(folder.c_str()) != 0) {
    std::perror(folder.c_str());
    return 1;
  }
  bool loaded = false;
  quietly([&] { loaded = loadConfigFile(); });
  if (!loaded) {
    std::cerr << "no readable zebConfig.xml in " << folder << "\n";
    return 1;
  }
  const int photos = GrayCodes(settings.projWidth, settings.projHeight).numberOfImgs;
  const char* threads = std::getenv("SLSCAN_THREADS");
  std::printf("photos %d, threads %s, cores %ld\n", photos, threads ? threads : "(default)",
              sysconf(_SC_NPROCESSORS_ONLN));

  double floor = 1e30, task = 1e30, peak = 0;
  Steps best;
  best.loading = 1e30;
  for (int run = 0; run < repeat; ++run) {
    auto start = Clock::now();
    for (int i = 1; i <= photos; ++i) {
      const cv::Mat photo =
          cv::imread("reconstruction/dataSet/" + std::to_string(i) + ".png", cv::IMREAD_COLOR);
      if (photo.empty()) {
        std::cerr << "photo " << i << " missing\n";
        return 1;
      }
    }
    floor = std::min(floor, secondsSince(start));

    resetPeakMemory();
    start = Clock::now();
    int status = 0;
    quietly([&] { status = reconstruct(); });
    task = std::min(task, secondsSince(start));
    peak = std::max(peak, peakMemoryMb());
    if (status != 0) {
      std::cerr << "task 2 failed with status " << status << "\n";
      return 1;
    }
    const Steps s = timedSteps();
    if (s.total() < best.total()) best = s;
  }
  std::printf("(a) floor, sequential imread of %d photos: %.3f s\n", photos, floor);
  std::printf("(b) task 2 end to end: %.3f s\n", task);
  std::printf(
      "    steps: loading %.3f, centres %.4f, shadows %.3f, decoding %.3f, cloud %.3f, "
      "unloading %.3f, export %.3f (sum %.3f s)\n",
      best.loading, best.centres, best.shadows, best.decoding, best.cloud, best.unloading,
      best.exporting, best.total());
  std::printf("(c) peak resident memory of task 2: %.0f MB\n", peak);
  std::printf("b / a = %.2f\n", task / floor);
  return 0;
}
