// The model's speed and memory on a set of views: each step of slscan-model
// (read, filter, align and pose, fuse, mesh, write every output) with its
// time, its processor time (every thread of the process), the peak memory
// of the process after it (getrusage's ru_maxrss) and what it made. The
// targets: 12 views of about 1.3 M points each to all outputs in 30 s on this
// machine's cores and 120 s on 2 (taskset -c 0,1), peak 4 GB.
// Usage: model_bench DIR [--out MODEL_DIR] [--pairs]
// DIR holds the views as slscan-rig views writes them (DIR/view_NN), each
// reconstructed; the outputs go to a temporary folder, removed at the end, or
// to MODEL_DIR. Without views it says how to make them. The model runs as
// slscan-model does: on every core the process may run on (or
// OMP_NUM_THREADS), its threads sleeping while they wait. --pairs
// stops after the alignment and lists every pair's figures and the views
// kept: what the choice of the views in the model rests on.

#include <omp.h>
#include <open3d/utility/Logging.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "model/model_task.h"
#include "model/multi_view_model.h"

using namespace slscan;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double processorSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + 1e-6 * t.tv_usec; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double peakMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024.0;  // ru_maxrss is in kB on Linux
}

struct Totals {
  double wall = 0;
  double processor = 0;
};

// Runs step, then prints its figures and what it made (made() after it).
// False, with the step's message, when it fails.
bool measure(const char* name, Totals& totals, const std::function<std::string()>& step,
             const std::function<std::string()>& made) {
  const auto start = Clock::now();
  const double startProcessor = processorSeconds();
  const std::string problem = step();
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  const double processor = processorSeconds() - startProcessor;
  totals.wall += wall;
  totals.processor += processor;
  if (!problem.empty()) {
    std::fprintf(stderr, "%s failed: %s\n", name, problem.c_str());
    return false;
  }
  std::printf("%-8s %8.2f s %9.2f s %9.0f MB   %s\n", name, wall, processor, peakMegabytes(),
              made().c_str());
  std::fflush(stdout);
  return true;
}

// DIR/view_NN folders holding a reconstructed cloud, in order.
std::vector<std::string> viewsIn(const std::string& folder) {
  std::vector<std::string> views;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("view_", 0) == 0 && fs::exists(entry.path() / kViewCloudInFolder)) {
      views.push_back(entry.path().string());
    }
  }
  std::sort(views.begin(), views.end());
  return views;
}

int usage() {
  std::fprintf(stderr, "Usage: model_bench DIR [--out MODEL_DIR] [--pairs]\n");
  return 2;
}

int noViews(const std::string& folder) {
  std::fprintf(stderr,
               "No reconstructed views in %s (view_NN/%s). Make a set, e.g. the target's (12 views "
               "of about 1.3 M points; minutes of rendering, 11 GB of photos):\n"
               "  build/slscan-rig views %s --lens own --camera 4600x3450\n"
               "  for v in %s/view_*; do build/slscan reconstruct --precise $v; done\n",
               folder.c_str(), kViewCloudInFolder, folder.c_str(), folder.c_str());
  return 1;
}

std::string count(const char* what, std::size_t n) { return std::to_string(n) + " " + what; }

void printPairs(const MultiViewModel& model) {
  std::printf("%-8s %-8s %8s %9s %9s %9s\n", "source", "target", "overlap", "rms", "tolerance",
              "conflict");
  for (const PairAlignment& p : model.pairs) {
    std::printf("%-8s %-8s %8.3f %9.4f %9.4f %9.3f\n",
                fs::path(model.views[p.source].name).filename().c_str(),
                fs::path(model.views[p.target].name).filename().c_str(), p.overlap, p.rms,
                p.tolerance, p.conflict);
  }
  for (std::size_t v = 0; v < model.views.size(); ++v) {
    if (!model.graph.kept[v]) std::printf("left out: %s\n", model.views[v].name.c_str());
  }
  for (const std::string& warning : model.warnings) std::printf("warning: %s\n", warning.c_str());
}

// The machine the figures come from: cores, threads, load.
void printMachine(std::size_t numOfViews, const std::string& folder, const std::string& out) {
  cpu_set_t cores;
  CPU_ZERO(&cores);
  sched_getaffinity(0, sizeof cores, &cores);
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  std::printf(
      "%zu views of %s, %d cores, %d threads (OMP_WAIT_POLICY %s), load average %.1f; "
      "outputs in %s\n",
      numOfViews, folder.c_str(), CPU_COUNT(&cores), omp_get_max_threads(),
      std::getenv("OMP_WAIT_POLICY") == nullptr ? "unset" : std::getenv("OMP_WAIT_POLICY"), load[0],
      out.c_str());
  std::printf("%-8s %10s %11s %12s   %s\n", "step", "time", "processor", "peak memory", "made");
}

// The model's steps, each timed and printed; false at the first that fails
// (or after aligning, with pairsOnly).
bool runSteps(MultiViewModel& model, bool pairsOnly, Totals& totals) {
  std::vector<OutputFile> files;
  return measure(
             "read", totals, [&] { return readModelViews(model); },
             [&] {
               std::size_t points = 0;
               for (const ViewCloud& view : model.views) points += view.pointsRead;
               return count("points", points);
             }) &&
         measure(
             "filter", totals,
             [&] {
               prepareModelViews(model);
               return std::string();
             },
             [&] {
               std::size_t points = 0;
               for (const PreparedView& view : model.prepared) points += view.fine->points_.size();
               return count("points at the fine voxel", points);
             }) &&
         measure(
             "align", totals, [&] { return alignModelViews(model); },
             [&] {
               std::size_t kept = 0;
               for (const bool k : model.graph.kept) kept += k ? 1 : 0;
               return count("views posed, ", kept) +
                      count("pairs overlap", model.graph.edges.size());
             }) &&
         !pairsOnly &&
         measure(
             "fuse", totals,
             [&] {
               fuseModelViews(model);
               return std::string();
             },
             [&] { return count("points", model.merged.points_.size()); }) &&
         measure(
             "mesh", totals,
             [&] {
               meshModel(model);
               return std::string();
             },
             [&] { return count("triangles", model.mesh.closed.triangles_.size()); }) &&
         measure(
             "write", totals,
             [&] {
               files = modelOutputFiles(model);
               return writeAllOrNothing(model.options.outFolder, files);
             },
             [&] {
               std::size_t bytes = 0;
               for (const OutputFile& file : files) bytes += file.bytes.size();
               return count("files, ", files.size()) + std::to_string(bytes >> 20) + " MB";
             });
}

}  // namespace

int main(int argc, char** argv) {
  std::string folder, out;
  restartWithSleepingThreads(argv);  // as slscan-model does
  bool pairsOnly = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--out" && i + 1 < argc) {
      out = argv[++i];
    } else if (arg == "--pairs") {
      pairsOnly = true;
    } else if (!arg.empty() && arg[0] != '-' && folder.empty()) {
      folder = arg;
    } else {
      return usage();
    }
  }
  if (folder.empty()) return usage();
  const std::vector<std::string> views = viewsIn(folder);
  if (views.size() < 2) return noViews(folder);

  std::string temporary;
  if (out.empty()) {
    std::string pattern = (fs::temp_directory_path() / "model_bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      std::perror("model_bench: mkdtemp");
      return 1;
    }
    temporary = pattern;
    out = temporary + "/model";
  }

  open3d::utility::SetVerbosityLevel(open3d::utility::VerbosityLevel::Error);
  useTheProcessCores();
  printMachine(views.size(), folder, out);
  MultiViewModel model;
  model.options.views = views;
  model.options.outFolder = out;
  Totals totals;
  const bool made = runSteps(model, pairsOnly, totals);
  // The fits are measured once the views are posed.
  const bool aligned = !model.views.empty() && model.fits.size() == model.views.size();
  if (pairsOnly && aligned) printPairs(model);
  if (made) {
    std::printf("%-8s %8.2f s %9.2f s %9.0f MB\n", "total", totals.wall, totals.processor,
                peakMegabytes());
  }
  if (!temporary.empty()) {
    std::error_code ignored;
    fs::remove_all(temporary, ignored);
  }
  return made || (pairsOnly && aligned) ? 0 : 1;
}
