// Task 2 against its input floor on one scan work folder (zebConfig.xml and
// reconstruction/{input,dataSet,output}/):
//   (a) cv::imread of every photo in colour, one after another;
//   (b) task 2 end to end as the program runs it, and the same steps timed one
//       by one;
//   (c) peak resident memory of the task;
//   the program itself as a process, for task 2 and for its start-up;
//   (d) the photo loading alone on one thread and on all, with the processor
//       time it takes: more processor time on more threads means contention,
//       the same time means they only wait for cores.
//   (e) the precise method's task 2 end to end, its time and peak beside the
//       default's.
// Usage: reconstruction_bench FOLDER [--threads N] [--make-synthetic] [--repeat N]
//                             [--program PATH-TO-SLSCAN]
// A FOLDER without photos is first filled with the virtual rig's default scan
// (oblique, 1600 x 1200 camera, 1024 x 768 projector) and kept as a cache;
// --make-synthetic writes a plane lit everywhere instead.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "config/settings.h"
#include "decoding/reconstructor.h"
#include "bench/bench_folder.h"
#include "fixtures/synthetic_scan.h"
#include "patterns/gray_codes.h"
#include "platform/file_writer.h"
#include "platform/process.h"
#include "reconstruction/reconstruct_task.h"
#include "reconstruction/viewer_outputs.h"
#include "simulation/virtual_rig.h"
#include "simulation/work_folder.h"
#include "triangulation/geometry.h"

namespace slscan {

namespace {

using Clock = std::chrono::steady_clock;

// The settings of the folder measured, loaded once by main: the bench is a
// program of its own and holds its run's settings as the shell does.
Settings benchSettings;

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

enum Step {
  kLoading,
  kCentres,
  kShadows,
  kDecoding,
  kUnloading,
  kCloud,
  kExport,
  kViewerOutputs,
  kSteps
};
const char* const kStepNames[kSteps] = {"loading",   "centres", "shadows", "decoding",
                                        "unloading", "cloud",   "export",  "ply+images"};

struct Steps {
  double seconds[kSteps] = {};
  double peakMb[kSteps] = {};
  double writing = 0;  // the export's file write alone; not part of the sum
  double total() const {
    double sum = 0;
    for (double t : seconds) sum += t;
    return sum;
  }
};

// Task 2's photo loading. The bench runs only on a scan that task 2 has just
// read: a failure here ends the bench with the task's message.
void loadPhotos(Reconstructor& r) {
  if (std::optional<InputFailure> failure = r.loadCamImgs()) {
    std::cerr << "the photos could not be loaded:" << failure->message << "\n";
    std::exit(1);
  }
}

// The steps of task 2 in the order the task runs them, each timed.
Steps timedSteps() {
  Steps s;
  quietly([&] {
    auto timed = [&s](Step step, const std::function<void()>& work) {
      resetPeakMemory();
      const auto start = Clock::now();
      work();
      s.seconds[step] = secondsSince(start);
      s.peakMb[step] = peakMemoryMb();
    };
    std::unique_ptr<Reconstructor> r;
    timed(kLoading, [&] {
      r = prepareReconstruction(benchSettings);
      r->setPatternCounts();
      loadPhotos(*r);
    });
    timed(kCentres, [&] { computeProjCenter(*r->cam, *r->proj); });
    timed(kShadows, [&] {
      r->computeShadows();
      r->decoded.litMask = r->decoded.mask;
    });
    timed(kDecoding, [&] { r->decodePatterns(); });
    timed(kUnloading, [&] { r->unloadCamImgs(); });
    timed(kCloud, [&] { r->computeCloud(); });
    timed(kExport, [&] { r->camPointCloud->exportXYZRGB(); });
    timed(kViewerOutputs, [&] {
      RunSummary summary;
      startDecodingImages(*r).get();
      writeCloudOutputs(*r, &summary);
      r.reset();
    });
    // The file write alone, once more with the same bytes.
    std::ifstream file(kPointCloudPath, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
    const auto start = Clock::now();
    writeFileAtomically(kPointCloudPath, bytes);
    s.writing = secondsSince(start);
  });
  return s;
}

// Runs measure in a child process, as fresh as the program itself, and returns
// the numbers it sends back (empty when the child failed).
template <typename Result>
bool inChild(Result& result, const std::function<bool(Result&)>& measure) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  std::cout << std::flush;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    Result r{};
    const bool ok = measure(r);
    if (ok && write(fds[1], &r, sizeof r) != static_cast<ssize_t>(sizeof r)) _exit(1);
    _exit(ok ? 0 : 1);
  }
  close(fds[1]);
  const bool read_ok = read(fds[0], &result, sizeof result) == static_cast<ssize_t>(sizeof result);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return read_ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct TaskFigures {
  double seconds;
  double peakMb;
};

// Task 2 end to end by the method, in a fresh process.
bool timeTask2(ReconstructionMethod method, TaskFigures& figures) {
  return inChild<TaskFigures>(figures, [method](TaskFigures& f) {
    const auto begin = Clock::now();
    int status = 0;
    quietly([&] { status = reconstruct(benchSettings, method).status; });
    f.seconds = secondsSince(begin);
    f.peakMb = peakMemoryMb();
    return status == 0;
  });
}

double processorSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         1e-6 * (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// The photo loading of task 2 alone, in a fresh process.
struct LoadingFigures {
  double seconds;
  double processorSeconds;  // of every thread
};

bool timeLoading(const char* threads, LoadingFigures& figures) {
  return inChild<LoadingFigures>(figures, [threads](LoadingFigures& f) {
    if (threads != nullptr) setenv("SLSCAN_THREADS", threads, 1);
    quietly([&] {
      std::unique_ptr<Reconstructor> r = prepareReconstruction(benchSettings);
      r->setPatternCounts();
      const double processorStart = processorSeconds();
      const auto start = Clock::now();
      loadPhotos(*r);
      f.seconds = secondsSince(start);
      f.processorSeconds = processorSeconds() - processorStart;
    });
    return true;
  });
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Runs the program with the menu choice in the working folder; returns its
// wall time in seconds and its peak resident memory in MB.
bool runProgram(const std::string& program, const char* choice, double& seconds, double& peakMb) {
  std::cout << std::flush;
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    FILE* in = std::tmpfile();
    std::fputs(choice, in);
    std::rewind(in);
    dup2(fileno(in), STDIN_FILENO);
    const int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, STDOUT_FILENO);
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return false;
  seconds = secondsSince(start);
  peakMb = usage.ru_maxrss / 1024.0;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int usage() {
  std::cerr << "usage: reconstruction_bench FOLDER [--threads N] [--make-synthetic] [--repeat N] "
               "[--program PATH]\n";
  return 2;
}

struct BenchOptions {
  std::string folder;
  bool makeSynthetic = false;
  std::string program = SLSCAN_BINARY;
  int repeat = 5;
};

// False on a command line it does not know.
bool parseOptions(int argc, char** argv, BenchOptions& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--threads" && i + 1 < argc) {
      setenv("SLSCAN_THREADS", argv[++i], 1);
    } else if (arg == "--repeat" && i + 1 < argc) {
      options.repeat = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--program" && i + 1 < argc) {
      // Runs in FOLDER: a path relative to here must still find the program.
      options.program = std::filesystem::absolute(argv[++i]).string();
    } else if (arg == "--make-synthetic") {
      options.makeSynthetic = true;
    } else if (!arg.empty() && arg[0] != '-' && options.folder.empty()) {
      options.folder = arg;
    } else {
      return false;
    }
  }
  return !options.folder.empty();
}

// Fills the folder when asked or when it has no photos, goes there and loads
// its settings; false (with the reason on standard error) when it cannot.
bool prepareFolder(const BenchOptions& options) {
  const std::string& folder = options.folder;
  if (options.makeSynthetic) {
    const auto start = Clock::now();
    SyntheticRig rig = fullSizeRig();
    rig.noise = 3;  // sensor noise keeps the PNG files as large as real photos
    writeScanFolder(rig, renderScan(rig), folder);
    std::printf("wrote a %d x %d synthetic scan to %s in %.1f s\n", rig.camWidth, rig.camHeight,
                folder.c_str(), secondsSince(start));
  }
  return openBenchFolder(folder, benchSettings);
}

// The figures of the repeated runs of (a), (b), (c) and (e).
struct RunFigures {
  std::vector<double> floors, tasks, plainTasks, programs, preciseTasks;
  double precisePeak = 0;
  double plainPeak = 0;
  double peak = 0;
  double programPeak = 0;
  Steps best;
  RunFigures() { best.seconds[kLoading] = 1e30; }
};

// (a): cv::imread of every photo in colour, one after another.
bool timeFloor(int photos, RunFigures& figures) {
  auto start = Clock::now();
  for (int i = 1; i <= photos; ++i) {
    const cv::Mat photo =
        cv::imread("reconstruction/dataSet/" + std::to_string(i) + ".png", cv::IMREAD_COLOR);
    if (photo.empty()) {
      std::cerr << "photo " << i << " missing\n";
      return false;
    }
  }
  figures.floors.push_back(secondsSince(start));
  return true;
}

// Task 2 by the program's own steps without the PLY and the diagnostic
// images, in a fresh process: their cost.
bool timePlainTask(TaskFigures& plain) {
  return inChild<TaskFigures>(plain, [](TaskFigures& f) {
    const auto begin = Clock::now();
    bool written = false;
    quietly([&] {
      std::unique_ptr<Reconstructor> r = prepareReconstruction(benchSettings);
      written = !r->runReconstruction() && r->camPointCloud->exportXYZRGB();
    });
    f.seconds = secondsSince(begin);
    f.peakMb = peakMemoryMb();
    return written;
  });
}

// One round of every end-to-end figure; false (with the reason on standard
// error) when a run fails.
bool measureRound(int photos, const std::string& program, RunFigures& figures) {
  if (!timeFloor(photos, figures)) return false;
  // The cloud of the last run is on disk, as it would be for the user. Task
  // 2 runs first after the floor: a machine that has just been idle (here
  // a virtual one) makes fresh memory slower to come by, and the task
  // should not be spared that.
  sync();
  TaskFigures task{};
  if (!timeTask2(ReconstructionMethod::standard, task)) {
    std::cerr << "task 2 failed\n";
    return false;
  }
  figures.tasks.push_back(task.seconds);
  sync();
  TaskFigures precise{};
  if (!timeTask2(ReconstructionMethod::precise, precise)) {
    std::cerr << "task 2 by the precise method failed\n";
    return false;
  }
  figures.preciseTasks.push_back(precise.seconds);
  figures.precisePeak = std::max(figures.precisePeak, precise.peakMb);
  sync();
  TaskFigures plain{};
  if (!timePlainTask(plain)) {
    std::cerr << "task 2 without the viewer outputs failed\n";
    return false;
  }
  figures.plainTasks.push_back(plain.seconds);
  figures.plainPeak = std::max(figures.plainPeak, plain.peakMb);
  figures.peak = std::max(figures.peak, task.peakMb);
  sync();
  double programSeconds = 0, programMb = 0;
  if (!runProgram(program, "2\n", programSeconds, programMb)) {
    std::cerr << program << " failed\n";
    return false;
  }
  figures.programs.push_back(programSeconds);
  figures.programPeak = std::max(figures.programPeak, programMb);
  sync();
  Steps steps;
  if (!inChild<Steps>(steps, [](Steps& out) {
        out = timedSteps();
        return true;
      })) {
    std::cerr << "the timed steps failed\n";
    return false;
  }
  if (steps.total() < figures.best.total()) figures.best = steps;
  return true;
}

// (d): the best of repeat runs of the photo loading on one thread and on
// threads (the default count when null).
bool measureLoading(int repeat, const char* threads, LoadingFigures& oneThread,
                    LoadingFigures& allThreads) {
  oneThread = {1e30, 0};
  allThreads = {1e30, 0};
  for (int run = 0; run < repeat; ++run) {
    LoadingFigures f{};
    if (!timeLoading("1", f)) return false;
    if (f.seconds < oneThread.seconds) oneThread = f;
    if (!timeLoading(threads, f)) return false;
    if (f.seconds < allThreads.seconds) allThreads = f;
  }
  return true;
}

// Start-up to the menu: choice 5 in an empty folder writes the default
// settings and ends. Leaves the working folder in that temporary folder.
bool measureStartup(const std::string& program, int runs, std::vector<double>& startups) {
  char empty[] = "/tmp/reconstruction_bench-XXXXXX";
  if (mkdtemp(empty) == nullptr || chdir(empty) != 0) {
    std::perror("a temporary folder");
    return false;
  }
  const auto removeSettings = [] {
    for (const char* file : {"zebConfig.xml", "zebConfigDefault.xml"}) unlink(file);
  };
  for (int run = 0; run < runs; ++run) {
    double seconds = 0, mb = 0;
    removeSettings();
    if (!runProgram(program, "5\n", seconds, mb)) {
      std::cerr << program << " failed at start-up\n";
      return false;
    }
    startups.push_back(seconds);
  }
  removeSettings();
  rmdir(empty);
  return true;
}

void printRunFigures(int photos, const std::string& program, const RunFigures& figures) {
  const double floor = median(figures.floors);
  const double task = median(figures.tasks);
  std::printf("(a) floor, sequential imread of %d photos: median %.3f s, best %.3f s\n", photos,
              floor, *std::min_element(figures.floors.begin(), figures.floors.end()));
  std::printf("(b) task 2 end to end: median %.3f s, best %.3f s\n", task,
              *std::min_element(figures.tasks.begin(), figures.tasks.end()));
  const double plainTask = median(figures.plainTasks);
  std::printf(
      "    without the PLY and diagnostic images: median %.3f s; they add %.3f s, %.1f %%\n",
      plainTask, task - plainTask, 100.0 * (task - plainTask) / plainTask);
  const Steps& best = figures.best;
  std::printf("    steps of the fastest run, s:");
  for (int i = 0; i < kSteps; ++i) std::printf(" %s %.3f", kStepNames[i], best.seconds[i]);
  std::printf(" (sum %.3f)\n", best.total());
  std::printf("    of the export, the atomic write of the file alone: %.3f s\n", best.writing);
  std::printf("    the program (%s, choice 2) with its start-up: median %.3f s\n", program.c_str(),
              median(figures.programs));
  std::printf(
      "(c) peak resident memory: the program %.0f MB; task 2 in this process %.0f MB, "
      "without the PLY and images %.0f MB\n",
      figures.programPeak, figures.peak, figures.plainPeak);
  std::printf("    peak by step, MB:");
  for (int i = 0; i < kSteps; ++i) std::printf(" %s %.0f", kStepNames[i], best.peakMb[i]);
  std::printf("\n");
  std::printf("b / a = %.2f (medians); the program as a process / a = %.2f\n", task / floor,
              median(figures.programs) / floor);
}

void printLoadingFigures(int repeat, int workers, const LoadingFigures& oneThread,
                         const LoadingFigures& allThreads) {
  std::printf(
      "(d) photo loading alone, best of %d: 1 thread %.3f s (processor %.3f s); %d threads %.3f s "
      "(processor %.3f s); parallel efficiency %.0f %%\n",
      repeat, oneThread.seconds, oneThread.processorSeconds, workers, allThreads.seconds,
      allThreads.processorSeconds, 100.0 * oneThread.seconds / (workers * allThreads.seconds));
}

void printStartupAndPrecise(const std::vector<double>& startups, const RunFigures& figures) {
  std::printf(
      "start-up of the program to the menu (choice 5 in an empty folder): median %.3f s, "
      "best %.3f s\n",
      median(startups), *std::min_element(startups.begin(), startups.end()));
  const double task = median(figures.tasks);
  const double preciseTask = median(figures.preciseTasks);
  std::printf(
      "(e) precise task 2 end to end: median %.3f s, best %.3f s, peak %.0f MB; precise / default: "
      "time %.2f, peak %.2f\n",
      preciseTask, *std::min_element(figures.preciseTasks.begin(), figures.preciseTasks.end()),
      figures.precisePeak, preciseTask / task, figures.precisePeak / figures.peak);
}

}  // namespace

}  // namespace slscan

using namespace slscan;

int main(int argc, char** argv) {
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
  limitMemoryArenas();  // as the program does
  BenchOptions options;
  if (!parseOptions(argc, argv, options)) return usage();
  if (!prepareFolder(options)) return 1;
  const int photos = GrayCodes(benchSettings.projWidth, benchSettings.projHeight).numberOfImgs;
  const char* threads = std::getenv("SLSCAN_THREADS");
  std::printf("photos %d, threads %s, cores %ld\n", photos, threads ? threads : "(default)",
              sysconf(_SC_NPROCESSORS_ONLN));

  RunFigures figures;
  for (int run = 0; run < options.repeat; ++run) {
    if (!measureRound(photos, options.program, figures)) return 1;
  }
  // Photo loading on one thread and on all of them: its parallel efficiency,
  // and whether the threads cost processor time (contention) or only wait
  // for cores.
  LoadingFigures oneThread{}, allThreads{};
  if (!measureLoading(options.repeat, threads, oneThread, allThreads)) return 1;
  const int workers =
      threads != nullptr ? std::atoi(threads) : static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
  std::vector<double> startups;
  if (!measureStartup(options.program, 10 * options.repeat, startups)) return 1;

  printRunFigures(photos, options.program, figures);
  printLoadingFigures(options.repeat, workers, oneThread, allThreads);
  printStartupAndPrecise(startups, figures);
  return 0;
}
