#pragma once

// Splitting the reconstruction's loops over worker threads. Work is cut into
// numbered blocks that write disjoint results, so the outcome does not depend
// on the thread count.

#include <functional>

// Workers to use: the environment variable SLSCAN_THREADS when it holds a
// positive whole number, otherwise the hardware's concurrency (at least 1).
int workerThreadCount();

// Runs work(block) for every block in 0 ... blocks - 1 on up to threads
// threads. finished(n) runs on the calling thread each time the number n of
// leading blocks that are all done grows, ending with n = blocks; with one
// thread the blocks run in order on the calling thread, finished(b + 1) right
// after block b. A positive window lets block b start only once finished() has
// returned for block b - window, so results can live in window reused slots.
void runBlocks(int blocks, int threads, const std::function<void(int block)>& work,
               const std::function<void(int finishedBlocks)>& finished = nullptr, int window = 0);
