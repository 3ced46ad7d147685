#include "engine/base/ordered_blocks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

namespace ledgerloom {
namespace {

// Each block's output is its items; taking appends them, so the taken list shows the order.
TEST(ForEachBlockInOrder, TakesEveryBlockInOrderWithAnyNumberOfThreads) {
  struct Case {
    std::size_t count, block_size, threads;
  };
  for (const Case& c :
       {Case{0, 4, 3}, Case{1, 4, 3}, Case{4, 4, 3}, Case{5, 4, 1}, Case{1000, 7, 1},
        Case{1000, 7, 2}, Case{1000, 7, 8}, Case{100000, 64, 4}}) {
    std::vector<std::size_t> taken;
    for_each_block_in_order<std::vector<std::size_t>>(
        c.count, c.block_size, c.threads,
        [&](std::size_t begin, std::size_t end, std::vector<std::size_t>& out) {
          ASSERT_LE(end - begin, c.block_size);
          for (std::size_t i = begin; i < end; ++i) out.push_back(i);
        },
        [&](std::vector<std::size_t>& out) { taken.insert(taken.end(), out.begin(), out.end()); });
    std::vector<std::size_t> expected(c.count);
    std::iota(expected.begin(), expected.end(), std::size_t{0});
    EXPECT_EQ(taken, expected) << c.count << " items, " << c.threads << " threads";
  }
}

// The first failing item in item order is the one raised, after every block before its own was
// taken and none after it, however the threads race.
TEST(ForEachBlockInOrder, RaisesTheFirstFailureInItemOrder) {
  for (std::size_t threads : {1, 2, 5}) {
    for (int attempt = 0; attempt < 20; ++attempt) {
      std::vector<std::size_t> taken;
      try {
        for_each_block_in_order<std::vector<std::size_t>>(
            5000, 10, threads,
            [&](std::size_t begin, std::size_t end, std::vector<std::size_t>& out) {
              for (std::size_t i = begin; i < end; ++i) {
                // A later block fails at once; the earlier failure comes after some work.
                if (i == 4321) throw std::runtime_error("late");
                if (i == 1234) {
                  volatile double spin = 0;
                  for (int k = 0; k < 100000; ++k) spin = spin + k;
                  throw std::runtime_error("early");
                }
                out.push_back(i);
              }
            },
            [&](std::vector<std::size_t>& out) {
              taken.insert(taken.end(), out.begin(), out.end());
            });
        ADD_FAILURE() << "nothing raised";
      } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "early");
      }
      ASSERT_EQ(taken.size(), 1230u) << threads << " threads";
      EXPECT_EQ(taken.back(), 1229u);
    }
  }
}

// A failure while taking stops the workers and is raised as it is.
TEST(ForEachBlockInOrder, AFailureWhileTakingStopsTheWork) {
  std::atomic<std::size_t> worked{0};
  std::size_t taken = 0;
  EXPECT_THROW(for_each_block_in_order<int>(
                   1000000, 10, 3, [&](std::size_t, std::size_t, int&) { ++worked; },
                   [&](int&) {
                     if (++taken == 5) throw std::runtime_error("stop");
                   }),
               std::runtime_error);
  EXPECT_LT(worked.load(), 100u);
}

TEST(DefaultThreadCount, TakesTheEnvironmentsWholeNumberElseTheCores) {
  const char* saved = std::getenv("LEDGERLOOM_THREADS");
  const std::string kept = saved ? saved : "";
  struct Case {
    const char* value;
    std::size_t expected;  // 0: the machine's cores
  };
  for (const Case& c : {Case{"3", 3}, Case{"1", 1}, Case{"1000", MAX_THREADS}, Case{"0", 0},
                        Case{"-2", 0}, Case{"2x", 0}, Case{"", 0}}) {
    ::setenv("LEDGERLOOM_THREADS", c.value, 1);
    const std::size_t got = default_thread_count();
    if (c.expected != 0) {
      EXPECT_EQ(got, c.expected) << c.value;
    } else {
      EXPECT_GE(got, 1u) << c.value;
      EXPECT_LE(got, MAX_THREADS) << c.value;
    }
  }
  if (saved) {
    ::setenv("LEDGERLOOM_THREADS", kept.c_str(), 1);
  } else {
    ::unsetenv("LEDGERLOOM_THREADS");
  }
}

}  // namespace
}  // namespace ledgerloom
