// Rendering speed of the virtual rig at full size. Arguments as for Google
// Benchmark, e.g. --benchmark_filter=RenderPhoto.

#include <benchmark/benchmark.h>

#include "patterns/gray_codes.h"
#include "simulation/ground_truth.h"
#include "simulation/photo_renderer.h"
#include "simulation/virtual_rig.h"

namespace {

// One photo of a 1600 x 1200 camera under a fine column pattern of a 1024 x 768
// projector, on all cores.
void BM_RenderPhoto(benchmark::State& state) {
  const VirtualRig rig = makeRig(state.range(0) == 0 ? "oblique" : "horizontal");
  GrayCodes patterns(rig.projector.width, rig.projector.height);
  patterns.generateGrays();
  const cv::Mat pattern = patterns.getImg(2 * patterns.getNumOfColBits());
  std::uint64_t frame = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(renderPhoto(rig, pattern, photoNoiseSeed(rig.seed, frame++)).data);
  }
  state.counters["threads"] = cv::getNumThreads();
  state.counters["pixels/s"] = benchmark::Counter(
      static_cast<double>(rig.camera.width) * rig.camera.height, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RenderPhoto)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GroundTruth(benchmark::State& state) {
  const VirtualRig rig = makeRig("oblique");
  for (auto _ : state) benchmark::DoNotOptimize(computeGroundTruth(rig).lit.data());
}
BENCHMARK(BM_GroundTruth)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
