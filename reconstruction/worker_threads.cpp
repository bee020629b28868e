/*
 * Chooses a thread count and runs numbered blocks on that many workers. Workers draw block numbers
 * from a shared counter under one mutex, while the caller reports finished prefixes in order and
 * thereby lets the window advance.
 */
#include "reconstruction/worker_threads.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

int workerThreadCount() {
  if (const char* text = std::getenv("SLSCAN_THREADS")) {
    char* end = nullptr;
    const long n = std::strtol(text, &end, 10);
    // "8" gives 8 and "5000" gives 1024; "8x" or "0" falls through to the hardware count.
    if (end != text && *end == '\0' && n > 0) return static_cast<int>(std::min(n, 1024L));
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

void runBlocks(int blocks, int threads, const std::function<void(int)>& work,
               const std::function<void(int)>& finished, int window) {
  threads = std::min(threads, blocks);
  if (threads <= 1) {
    for (int b = 0; b < blocks; ++b) {
      work(b);
      if (finished) finished(b + 1);
    }
    return;
  }
  if (window <= 0) window = blocks;
  std::mutex lock;
  std::condition_variable blockDone;  // a worker finished a block
  std::condition_variable released;   // the caller is through with more blocks
  std::vector<char> done(blocks, 0);
  int next = 0;
  int handedOn = 0;  // blocks whose finished() call has returned
  std::vector<std::thread> workers;
  workers.reserve(threads);
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      for (;;) {
        int b = 0;
        {
          std::unique_lock<std::mutex> guard(lock);
          // With window 4 and handedOn 2, blocks up to 5 may start.
          released.wait(guard, [&] { return next >= blocks || next < handedOn + window; });
          if (next >= blocks) return;
          b = next++;
        }
        work(b);
        {
          const std::lock_guard<std::mutex> guard(lock);
          done[b] = 1;
        }
        blockDone.notify_one();
      }
    });
  }
  // The caller only watches: it reports finished prefixes in order.
  int prefix = 0;
  while (prefix < blocks) {
    {
      std::unique_lock<std::mutex> guard(lock);
      // If blocks 0 and 2 are done, the prefix stays 1; once block 1 finishes it jumps to 3, with
      // one finished(3).
      blockDone.wait(guard, [&] { return done[prefix] != 0; });
      while (prefix < blocks && done[prefix] != 0) ++prefix;
    }
    if (finished) finished(prefix);
    {
      const std::lock_guard<std::mutex> guard(lock);
      // Advanced only after finished() returns, so no slot is reused while it is still being read.
      handedOn = prefix;
    }
    released.notify_all();
  }
  for (std::thread& worker : workers) worker.join();
}
