// Task 2 under load: sixteen different small virtual scans, each in its own
// work folder, reconstructed by sixteen slscan processes at once. Each run
// must end cleanly (status 0, nothing on standard error, which is where the
// sanitizers of the sanitizer build report leaks and bad accesses) and write
// byte for byte what the same scan gives when reconstructed alone.

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"

namespace slscan {

namespace {

constexpr int kScans = 16;
const char* const kOutput = "reconstruction/output";

// Every file task 2 wrote, by name.
std::map<std::string, std::string> outputFiles(const std::string& scan) {
  return readFolder(scan + "/" + kOutput);
}

void removeOutputFiles(const std::string& scan) {
  for (const std::string& name : listFolder(scan + "/" + kOutput)) {
    std::remove((scan + "/" + kOutput + "/" + name).c_str());
  }
}

// Runs job(i) for i = 0 ... count - 1, all at once.
template <typename Job>
void runAtOnce(int count, const Job& job) {
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) threads.emplace_back(job, i);
  for (std::thread& thread : threads) thread.join();
}

}  // namespace

TEST(ConcurrentReconstruction, SixteenScansAtOnceMatchTheirSoloRuns) {
  TempFolder folder;
  const char* const cameras[] = {"160x120", "176x132", "144x108", "168x126"};
  const char* const projectors[] = {"64x32", "64x48", "96x32", "80x40"};
  std::vector<std::string> scans(kScans);
  std::vector<ProgramRun> made(kScans);
  runAtOnce(kScans, [&](int i) {
    scans[i] = folder.file("scan" + std::to_string(i));
    made[i] = runProgram(
        SLSCAN_RIG_BINARY, folder.path(), "",
        {"make", scans[i], "--preset", i % 2 == 0 ? "oblique" : "horizontal", "--camera",
         cameras[i % 4], "--projector", projectors[(i / 4) % 4], "--seed", std::to_string(i + 1)});
  });
  for (int i = 0; i < kScans; ++i) ASSERT_EQ(made[i].status, 0) << made[i].errors;

  std::vector<std::map<std::string, std::string>> solo(kScans);
  for (int i = 0; i < kScans; ++i) {
    const ProgramRun run = runProgram(SLSCAN_BINARY, scans[i], "2\n");
    ASSERT_EQ(run.status, 0) << scans[i] << "\n" << run.output << run.errors;
    EXPECT_EQ(run.errors, "") << scans[i];
    solo[i] = outputFiles(scans[i]);
    ASSERT_GT(solo[i]["3DPointCloud.xyzrgb"].size(), 10000u) << scans[i];
    removeOutputFiles(scans[i]);
  }
  // Different scans give different clouds, so a run that read or wrote another
  // run's folder could not pass the comparison below.
  std::set<std::string> distinct;
  for (const auto& files : solo) distinct.insert(files.at("3DPointCloud.xyzrgb"));
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kScans));

  std::vector<ProgramRun> runs(kScans);
  runAtOnce(kScans, [&](int i) { runs[i] = runProgram(SLSCAN_BINARY, scans[i], "2\n"); });
  for (int i = 0; i < kScans; ++i) {
    SCOPED_TRACE(scans[i]);
    EXPECT_EQ(runs[i].status, 0) << runs[i].output << runs[i].errors;
    EXPECT_EQ(runs[i].errors, "");
    const std::map<std::string, std::string> files = outputFiles(scans[i]);
    EXPECT_EQ(files.size(), solo[i].size());
    for (const auto& [name, bytes] : solo[i]) {
      EXPECT_TRUE(files.count(name) == 1 && files.at(name) == bytes) << name << " differs";
    }
  }
}

}  // namespace slscan
