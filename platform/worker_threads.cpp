/*
 * Runs numbered blocks of work on threads while a process-wide count of permits bounds how many of
 * them work at once. parallelFor() cuts a range into parts for runBlocks(), whose workers claim
 * blocks in order and take a permit for each one, while the caller reports the finished prefix and
 * lends its own permit whenever it waits. The count lives in one shared Permits object under its
 * mutex; a flag in each thread tells whether it holds a permit, which lets nested loops go on with
 * the one they have.
 */
#include "platform/worker_threads.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace slscan {

namespace {

struct Permits {
  std::mutex lock;
  std::condition_variable returned;
  int inUse = 0;
  int peak = 0;
};

Permits& permits() {
  static Permits shared;
  return shared;
}

thread_local bool holdsPermit = false;

void takePermit() {
  Permits& p = permits();
  const int limit = workerThreadCount();
  std::unique_lock<std::mutex> guard(p.lock);
  p.returned.wait(guard, [&] { return p.inUse < limit; });
  ++p.inUse;
  p.peak = std::max(p.peak, p.inUse);
  holdsPermit = true;
}

void returnPermit() {
  Permits& p = permits();
  {
    const std::lock_guard<std::mutex> guard(p.lock);
    --p.inUse;
  }
  holdsPermit = false;
  p.returned.notify_all();  // waiters may have read different limits
}

}  // namespace

// taken_ remembers whether this object took the permit, so an inner WorkPermit on the same thread
// neither waits for a second one nor gives back the outer one's.
WorkPermit::WorkPermit() : taken_(!holdsPermit) {
  if (taken_) takePermit();
}

WorkPermit::~WorkPermit() {
  if (taken_) returnPermit();
}

PermitLent::PermitLent() : lent_(holdsPermit) {
  if (lent_) returnPermit();
}

PermitLent::~PermitLent() {
  if (lent_) takePermit();
}

int peakPermitsInUse() {
  const std::lock_guard<std::mutex> guard(permits().lock);
  return permits().peak;
}

void resetPeakPermitsInUse() {
  const std::lock_guard<std::mutex> guard(permits().lock);
  // Permits still held count towards the new peak, so it restarts at the number in use, not at 0.
  permits().peak = permits().inUse;
}

int workerThreadCount() {
  if (const char* text = std::getenv("SLSCAN_THREADS")) {
    char* end = nullptr;
    const long n = std::strtol(text, &end, 10);
    // The whole text must be a positive number: "8" gives 8, "8x" and "0" fall through to the
    // hardware's count, and "5000" is cut to 1024.
    if (end != text && *end == '\0' && n > 0) return static_cast<int>(std::min(n, 1024L));
  }
  // hardware_concurrency() may return 0 when the count is unknown.
  return std::max(1u, std::thread::hardware_concurrency());
}

void runBlocks(int blocks, int threads, const std::function<void(int)>& work,
               const std::function<void(int)>& finished, int window) {
  threads = std::min(threads, blocks);
  const WorkPermit callerWorks;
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
          // With window 4 and handedOn 2, blocks up to 5 may start; block 6 waits until finished()
          // has returned for block 2. Workers also wake when no block is left, so that they can
          // end.
          released.wait(guard, [&] { return next >= blocks || next < handedOn + window; });
          if (next >= blocks) return;
          b = next++;
        }
        {
          const WorkPermit permit;
          work(b);
        }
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
      // Lending lets the workers run even when the limit is one permit. Declared before guard, it
      // is destroyed after it, so the mutex is already free while the caller waits to get its
      // permit back.
      const PermitLent waiting;
      std::unique_lock<std::mutex> guard(lock);
      blockDone.wait(guard, [&] { return done[prefix] != 0; });
      while (prefix < blocks && done[prefix] != 0) ++prefix;
    }
    if (finished) finished(prefix);
    {
      const std::lock_guard<std::mutex> guard(lock);
      handedOn = prefix;
    }
    released.notify_all();
  }
  const PermitLent waiting;
  for (std::thread& worker : workers) worker.join();
}

void parallelFor(const cv::Range& range, const std::function<void(const cv::Range&)>& body) {
  const int size = range.end - range.start;
  if (size <= 0) return;
  const int threads = workerThreadCount();
  // A few parts per thread even out parts of unequal cost.
  const int parts = std::min(size, 4 * threads);
  runBlocks(parts, threads, [&](int part) {
    // Neighbouring parts share a bound, so they cover the range without gaps or overlap: size 10
    // in 4 parts gives the bounds 0, 2, 5, 7, 10. The product is taken in long long because size *
    // part can exceed int.
    const int begin = range.start + static_cast<int>(static_cast<long long>(size) * part / parts);
    const int end =
        range.start + static_cast<int>(static_cast<long long>(size) * (part + 1) / parts);
    body(cv::Range(begin, end));
  });
}

}  // namespace slscan
