#pragma once

#include <cstddef>
#include <functional>

// The host's processors, and work spread over threads: the probe's, the
// clash check's and the clean-up's.

// The processors txmake may run on: those of its affinity mask; those online
// when the mask cannot be had; at least 1.
unsigned usable_processors();

// Calls work(thread, first, end) for consecutive blocks of block_size
// indexes (the last may be shorter) that together cover [0, count), each
// block exactly once, on `threads` threads numbered 0 to threads - 1, the
// caller being thread 0. Blocks go to whichever thread is free. Returns when
// every block is done; an exception thrown by work is thrown again here,
// once every thread has stopped. A thread that cannot be started leaves its
// share to the others.
void run_blocks(size_t count, size_t block_size, unsigned threads,
                const std::function<void(unsigned thread, size_t first, size_t end)>& work);
