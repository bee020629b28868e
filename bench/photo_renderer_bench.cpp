// Rendering speed of the virtual rig at full size (1600 x 1200 camera,
// 1024 x 768 projector). Google Benchmark arguments, e.g.
// --benchmark_filter=RenderPhoto.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "patterns/gray_codes.h"
#include "simulation/calibration_set.h"
#include "simulation/ground_truth.h"
#include "simulation/photo_renderer.h"
#include "simulation/simulated_camera.h"
#include "simulation/virtual_rig.h"

namespace slscan {

namespace {

cv::Mat finestColumnPattern(const VirtualRig& rig) {
  GrayCodes patterns(rig.projector.width, rig.projector.height);
  patterns.generateGrays();
  return patterns.getImg(2 * patterns.getNumOfColBits());
}

// Restores OpenCV's thread count when a benchmark ends.
struct ThreadCount {
  explicit ThreadCount(int threads) : saved(cv::getNumThreads()) {
    if (threads > 0) cv::setNumThreads(threads);
  }
  ~ThreadCount() { cv::setNumThreads(saved); }
  int saved;
};

// One photo under a fine column pattern. Arguments: preset (0 oblique,
// 1 horizontal), threads (0 = all).
void BM_RenderPhoto(benchmark::State& state) {
  const VirtualRig rig = makeRig(state.range(0) == 0 ? "oblique" : "horizontal");
  const cv::Mat pattern = finestColumnPattern(rig);
  const ThreadCount threads(static_cast<int>(state.range(1)));
  std::uint64_t frame = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(renderPhoto(rig, pattern, photoNoiseSeed(rig.seed, frame++)).data);
  }
  state.counters["threads"] = cv::getNumThreads();
  state.counters["pixels/s"] = benchmark::Counter(
      static_cast<double>(rig.camera.width) * rig.camera.height, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RenderPhoto)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 8})
    ->Args({0, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A simulated camera photographing the image it photographed last: fresh
// noise only, as in a live view or the frames of one shot.
void BM_SimulatedCameraSameImage(benchmark::State& state) {
  SimulatedCamera camera(makeRig("oblique"));
  const cv::Mat pattern = finestColumnPattern(camera.rig);
  camera.photograph(pattern);
  for (auto _ : state) benchmark::DoNotOptimize(camera.photograph(pattern).data);
}
BENCHMARK(BM_SimulatedCameraSameImage)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GroundTruth(benchmark::State& state) {
  const VirtualRig rig = makeRig("oblique");
  for (auto _ : state) benchmark::DoNotOptimize(computeGroundTruth(rig).lit.data());
}
BENCHMARK(BM_GroundTruth)->Unit(benchmark::kMillisecond)->UseRealTime();

// The default calibration set (12 poses, 44 photos each, own lenses), planned,
// rendered and written to a scratch folder, as `slscan-rig calib` makes it.
void BM_CalibrationSet(benchmark::State& state) {
  VirtualRig rig = makeRig("oblique");
  giveOwnLenses(&rig);
  const CalibrationSetOptions options;
  char pattern[] = "/tmp/slscan-calib-bench-XXXXXX";
  const std::string folder = mkdtemp(pattern);
  for (auto _ : state) {
    CalibrationSetPlan plan;
    if (!planCalibrationSet(rig, options, &plan).empty() ||
        !writeCalibrationSet(folder, rig, options, plan).empty()) {
      state.SkipWithError("the calibration set could not be made");
      break;
    }
  }
  std::filesystem::remove_all(folder);
  state.counters["poses"] = options.poses;
  state.counters["photos/s"] =
      benchmark::Counter(options.poses * 44.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_CalibrationSet)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

}  // namespace slscan

BENCHMARK_MAIN();
