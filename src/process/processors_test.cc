/*
 * Checks run_blocks over even, uneven and empty ranges, and with a callback that throws. The
 * callback may run on several threads at once, so it records into atomics; the expectations read
 * them once run_blocks has returned or thrown.
 */
#include "process/processors.h"

#include <atomic>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

TEST(RunBlocks, EveryIndexOnceInBlocksOfTheSize) {
  struct Case {
    size_t count, block;
    unsigned threads;
  } cases[] = {{0, 4, 4}, {1, 4, 4}, {7, 1, 3}, {100, 7, 4}, {100, 100, 8}, {1000, 3, 8}, {10, 3, 1}, {5, 0, 2}};
  for (const Case& c : cases) {
    std::vector<std::atomic<int>> seen(c.count);
    std::atomic<bool> bad_block{false}, bad_thread{false};
    run_blocks(c.count, c.block, c.threads, [&](unsigned thread, size_t first, size_t end) {
      size_t block = c.block == 0 ? 1 : c.block;
      // Only the last block may be short: 10 indexes in blocks of 3 end with 9 to 10.
      if (first % block != 0 || end <= first || end - first > block || (end - first < block && end != c.count))
        bad_block = true;
      if (thread >= c.threads) bad_thread = true;
      for (size_t i = first; i < end; ++i) ++seen[i];
    });
    SCOPED_TRACE(std::to_string(c.count) + " in blocks of " + std::to_string(c.block));
    EXPECT_FALSE(bad_block);
    EXPECT_FALSE(bad_thread);
    for (size_t i = 0; i < c.count; ++i) EXPECT_EQ(seen[i], 1) << i;
  }
}

TEST(RunBlocks, AnErrorStopsTheBlocksAndComesBack) {
  for (unsigned threads : {1u, 4u}) {
    std::atomic<size_t> done{0};
    EXPECT_THROW(run_blocks(10000, 1, threads,
                            [&](unsigned, size_t first, size_t) {
                              if (first == 50) throw std::runtime_error("probe failed");
                              ++done;
                            }),
                 std::runtime_error);
    // One thread takes the blocks in order, so 0 to 49 are counted before 50 throws; with four the
    // count can vary.
    if (threads == 1) {
      EXPECT_EQ(done.load(), 50u);  // no block after the one that failed
    }
  }
}

}  // namespace
