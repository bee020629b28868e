#pragma once

// Splitting the reconstruction's loops over worker threads. Work is cut into
// numbered blocks that write disjoint results, so the outcome does not depend
// on the thread count.
//
// Every thread doing the reconstruction's work holds one of
// workerThreadCount() permits, process-wide, and lends it back while it only
// waits for others. So SLSCAN_THREADS=N bounds the threads working at once
// also where steps overlap (the writers beside the cloud) and where loops
// nest (an image writer's own loops).

#include <functional>
#include <opencv2/core.hpp>

namespace slscan {

// Workers to use: the environment variable SLSCAN_THREADS when it holds a
// positive whole number, otherwise the hardware's concurrency (at least 1).
int workerThreadCount();

// Runs work(block) for every block in 0 ... blocks - 1 on up to threads
// threads. finished(n) runs on the calling thread each time the number n of
// leading blocks that are all done grows, ending with n = blocks; with one
// thread the blocks run in order on the calling thread, finished(b + 1) right
// after block b. A positive window lets block b start only once finished() has
// returned for block b - window, so results can live in window reused slots.
// The work runs under permits: the caller's (taken when it holds none) while
// it works itself or reports, one per worker while it runs a block.
void runBlocks(int blocks, int threads, const std::function<void(int block)>& work,
               const std::function<void(int finishedBlocks)>& finished = nullptr, int window = 0);

// cv::parallel_for_ through runBlocks: body gets disjoint parts of range on up
// to workerThreadCount() threads under permits.
void parallelFor(const cv::Range& range, const std::function<void(const cv::Range&)>& body);

// Holds a permit for the calling thread while it lives; a thread that holds
// one already goes on with it.
class WorkPermit {
 public:
  WorkPermit();
  ~WorkPermit();
  WorkPermit(const WorkPermit&) = delete;
  WorkPermit& operator=(const WorkPermit&) = delete;

 private:
  bool taken_ = false;
};

// Hands the calling thread's permit back while it waits for other threads'
// work (a join, a future), and takes one again at the end.
class PermitLent {
 public:
  PermitLent();
  ~PermitLent();
  PermitLent(const PermitLent&) = delete;
  PermitLent& operator=(const PermitLent&) = delete;

 private:
  bool lent_ = false;
};

// The most permits held at once since the last reset: what the bound allowed.
int peakPermitsInUse();
void resetPeakPermitsInUse();

}  // namespace slscan
