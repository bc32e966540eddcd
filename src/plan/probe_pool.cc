/*
 * Decides how many threads a phase is worth and shares a range of indexes out among them. The
 * threads claim block numbers from one atomic counter, so a slow block holds up only the thread
 * that has it. They also share a failure flag and the first exception, which the caller throws
 * again after the joins.
 */
#include "plan/probe_pool.h"

#include <atomic>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "process/processors.h"

namespace {

// TXMAKE_PROBE_THREADS, or 0 when it is not set to a number from 1 to 64.
unsigned forced_threads() {
  const char* value = std::getenv("TXMAKE_PROBE_THREADS");
  if (value == nullptr || *value == '\0') return 0;
  char* end = nullptr;
  long n = std::strtol(value, &end, 10);
  if (*end != '\0' || n < 1 || n > 64) return 0;
  return static_cast<unsigned>(n);
}

}  // namespace

unsigned probe_threads(size_t sources) {
  if (unsigned forced = forced_threads()) return forced;
  if (sources < probe_threshold) return 1;
  unsigned threads = usable_processors();
  if (threads == 2 && sources < probe_threshold_two) return 1;
  unsigned cap = sources < probe_large_phase ? probe_thread_cap : probe_large_cap;
  return threads < cap ? threads : cap;
}

void run_blocks(size_t count, size_t block_size, unsigned threads,
                const std::function<void(unsigned thread, size_t first, size_t end)>& work) {
  if (block_size == 0) block_size = 1;
  // Rounds up: 7 indexes in blocks of 3 make 3 blocks, the last holding index 6 alone. A count of
  // 0 makes no blocks, and the caller's own take_blocks returns at once.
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
  // Room is made before a helper starts: a bad_alloc from growing the vector later would not be
  // caught below, and destroying a joinable thread ends the program.
  if (threads > 1) helpers.reserve(threads - 1);
  for (unsigned thread = 1; thread < threads; ++thread) {
    try {
      helpers.emplace_back(take_blocks, thread);
    } catch (const std::system_error&) {
      break;  // the threads started so far, and this one, take every block
    }
  }
  take_blocks(0);
  for (std::thread& helper : helpers) helper.join();
  if (error) std::rethrow_exception(error);
}
