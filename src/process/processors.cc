/*
 * Counts the processors open to the process and spreads blocks of indexes over threads that draw
 * block numbers from one shared counter. The first exception caught is kept under a lock, stops
 * further draws and is rethrown after the joins.
 */
#include "process/processors.h"

#include <atomic>
#include <exception>
#include <mutex>
#include <sched.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

unsigned usable_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1;
}

void run_blocks(size_t count, size_t block_size, unsigned threads,
                const std::function<void(unsigned thread, size_t first, size_t end)>& work) {
  if (block_size == 0) block_size = 1;
  // Rounds up: 100 indexes in blocks of 7 make 15 blocks, the last being 98 to 100.
  size_t blocks = (count + block_size - 1) / block_size;
  if (threads > blocks) threads = static_cast<unsigned>(blocks);
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  std::exception_ptr error;
  std::mutex error_lock;
  auto take_blocks = [&](unsigned thread) {
    try {
      while (!failed.load(std::memory_order_relaxed)) {
        size_t block = next.fetch_add(1, std::memory_order_relaxed);
        if (block >= blocks) return;
        size_t first = block * block_size;
        size_t end = first + block_size < count ? first + block_size : count;
        work(thread, first, end);
      }
    } catch (...) {
      std::lock_guard<std::mutex> hold(error_lock);
      if (!error) error = std::current_exception();
      failed = true;
    }
  };
  std::vector<std::thread> helpers;
  // With no blocks, threads is 0 here and threads - 1 would wrap to a huge unsigned number.
  if (threads > 1) helpers.reserve(threads - 1);
  for (unsigned thread = 1; thread < threads; ++thread) {
    try {
      helpers.emplace_back(take_blocks, thread);
    } catch (const std::system_error&) {
      break;  // the threads started so far, and this one, take every block
    }
  }
  take_blocks(0);
  // The helpers use this call's locals by reference, so they must end before it returns or throws.
  for (std::thread& helper : helpers) helper.join();
  if (error) std::rethrow_exception(error);
}
