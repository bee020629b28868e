#include "platform/worker_threads.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace slscan {

using ::testing::IsEmpty;

TEST(WorkerThreadCount, FromTheEnvironmentOrTheHardware) {
  const int hardware = std::max(1u, std::thread::hardware_concurrency());
  struct Case {
    const char* value;
    int threads;
  };
  for (const Case& c : {Case{"3", 3}, Case{"1", 1}, Case{"0", hardware}, Case{"-2", hardware},
                        Case{"four", hardware}, Case{"4x", hardware}, Case{"", hardware}}) {
    setenv("SLSCAN_THREADS", c.value, 1);
    EXPECT_EQ(workerThreadCount(), c.threads) << '"' << c.value << '"';
  }
  unsetenv("SLSCAN_THREADS");
  EXPECT_EQ(workerThreadCount(), hardware);
}

TEST(RunBlocks, EveryBlockOnceAndPrefixesInOrder) {
  for (int threads : {1, 2, 7}) {
    const int blocks = 50;
    std::vector<std::atomic<int>> runs(blocks);
    std::vector<int> prefixes;
    const std::thread::id caller = std::this_thread::get_id();
    bool finishedOnCaller = true;
    runBlocks(
        blocks, threads, [&](int b) { ++runs[b]; },
        [&](int n) {
          prefixes.push_back(n);
          finishedOnCaller = finishedOnCaller && std::this_thread::get_id() == caller;
          // Only blocks that are done are reported, whichever thread is ahead.
          for (int b = 0; b < n; ++b) EXPECT_EQ(runs[b], 1) << "block " << b << " of prefix " << n;
        });
    for (int b = 0; b < blocks; ++b) EXPECT_EQ(runs[b], 1) << b;
    ASSERT_FALSE(prefixes.empty());
    EXPECT_EQ(prefixes.back(), blocks);
    for (std::size_t i = 1; i < prefixes.size(); ++i) EXPECT_GT(prefixes[i], prefixes[i - 1]);
    EXPECT_TRUE(finishedOnCaller);
    if (threads == 1) {
      EXPECT_EQ(prefixes.size(), static_cast<std::size_t>(blocks));
    }
  }
}

// Block 0 is held until the test has looked: the caller can hand on nothing,
// so blocks 1 and 2 may start and block 3 may not, however the threads run.
TEST(RunBlocks, WindowHoldsBackBlocksUntilTheCallerIsThrough) {
  setenv("SLSCAN_THREADS", "8", 1);  // permits for every worker
  const int blocks = 60;
  const int window = 3;
  std::mutex lock;
  std::condition_variable changed;
  int started = 0;
  int startedWhileHeld = 0;
  int handedOn = 0;
  std::vector<int> tooEarly;
  runBlocks(
      blocks, 6,
      [&](int b) {
        std::unique_lock<std::mutex> guard(lock);
        if (b >= handedOn + window) tooEarly.push_back(b);
        ++started;
        changed.notify_all();
        if (b != 0) return;
        changed.wait_for(guard, std::chrono::seconds(20), [&] { return started >= window; });
        // A block beyond the window would start within this time.
        changed.wait_for(guard, std::chrono::milliseconds(200), [&] { return started > window; });
        startedWhileHeld = started;
      },
      [&](int n) {
        const std::lock_guard<std::mutex> guard(lock);
        handedOn = n;
      },
      window);
  unsetenv("SLSCAN_THREADS");
  EXPECT_THAT(tooEarly, IsEmpty());
  EXPECT_EQ(startedWhileHeld, window);
  EXPECT_EQ(started, blocks);
  EXPECT_EQ(handedOn, blocks);
}

// Work that nests (a writer's own loops) and work beside it (two writers at
// once) together never run on more than SLSCAN_THREADS threads at once, as
// counted by the work itself.
TEST(RunBlocks, PermitsBoundNestedAndSideBySideWork) {
  for (const int limit : {1, 2, 3}) {
    setenv("SLSCAN_THREADS", std::to_string(limit).c_str(), 1);
    std::atomic<int> inFlight{0};
    std::atomic<int> most{0};
    std::atomic<int> runs{0};
    const auto body = [&] {
      const int now = ++inFlight;
      int seen = most.load();
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      std::this_thread::sleep_for(std::chrono::microseconds(300));
      ++runs;
      --inFlight;
    };
    const auto nested = [&] {
      runBlocks(6, 4, [&](int) {
        body();
        parallelFor(cv::Range(0, 5), [&](const cv::Range& part) {
          for (int i = part.start; i < part.end; ++i) body();
        });
      });
    };
    {
      const WorkPermit permit;
      std::thread beside([&] {
        const WorkPermit besidePermit;
        nested();
      });
      nested();
      const PermitLent waiting;
      beside.join();
    }
    EXPECT_EQ(runs, 2 * 6 * 6) << limit;
    EXPECT_LE(most, limit);
    EXPECT_GE(most, std::min(limit, 2)) << "the work ran in parallel";
  }
  unsetenv("SLSCAN_THREADS");
}

}  // namespace slscan
