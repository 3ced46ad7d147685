// Work over the rows of a table in blocks on several threads, with each block's output taken in
// row order on the calling thread, so that the result is the one a single thread gives.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace ledgerloom {

// How many threads a run uses for its parallel stages: LEDGERLOOM_THREADS when it holds a whole
// number from 1 up, else one per core the machine reports (at least one), at most MAX_THREADS.
inline constexpr std::size_t MAX_THREADS = 16;
std::size_t default_thread_count();

// Keeps what each further thread holds small: one shared allocator arena instead of one per
// thread, always (each arena reserves 64 MiB of addresses and keeps the memory its thread freed,
// which at 15 threads put a third more on the peak than one thread's run; the one arena measured
// no slower from 8 threads up); and under a limit on the process's address space, stacks of
// THREAD_STACK_BYTES instead of the default 8 MiB, so that a limit one thread fits in also fits
// every thread. Call once, at the start of a tool, before any thread starts.
inline constexpr std::size_t THREAD_STACK_BYTES = std::size_t{2} << 20;
void keep_thread_reservations_small();
// The number of threads to start of `threads` asked for: under a limit on the address space, only
// as many as leave their stacks a small share of the addresses still free, so that a run that
// one thread finishes within the limit is never stopped by the others.
std::size_t threads_within_address_limit(std::size_t threads);

// Calls `work(begin, end, output)` for the consecutive blocks [begin, end) of [0, count), each of
// at most `block_size` items, on up to `threads` threads (the calling thread among them when
// there is one only), and `take(output)` on the calling thread for every block in block order.
// `work` runs concurrently with itself and with `take`, so it may only read what both share.
// A failure in `work` is raised on the calling thread when its block's turn comes, after every
// earlier block was taken and instead of any later one: the first failure in item order, as one
// thread meets it. Blocks wait to be taken at most a few per thread, so memory stays bounded.
template <typename Output, typename Work, typename Take>
void for_each_block_in_order(std::size_t count, std::size_t block_size, std::size_t threads,
                             const Work& work, const Take& take) {
  if (threads > 1) threads = threads_within_address_limit(threads);
  const std::size_t blocks = (count + block_size - 1) / block_size;
  const auto run_block = [&](std::size_t block, Output& output) {
    const std::size_t begin = block * block_size;
    work(begin, std::min(count, begin + block_size), output);
  };
  if (threads <= 1 || blocks <= 1) {
    for (std::size_t block = 0; block < blocks; ++block) {
      Output output;
      run_block(block, output);
      take(output);
    }
    return;
  }

  struct Slot {
    std::optional<Output> output;
    std::exception_ptr failure;
  };
  const std::size_t window = 2 * threads;  // blocks done or in work ahead of the next taken
  std::vector<Slot> slots(window);
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t next_block = 0;  // the next block a worker claims
  std::size_t taken = 0;       // blocks taken so far
  bool stopping = false;

  const auto worker = [&] {
    while (true) {
      std::size_t block;
      {
        std::unique_lock lock(mutex);
        changed.wait(
            lock, [&] { return stopping || next_block >= blocks || next_block < taken + window; });
        if (stopping || next_block >= blocks) return;
        block = next_block++;
      }
      Slot done;
      try {
        done.output.emplace();
        run_block(block, *done.output);
      } catch (...) {
        done.output.reset();
        done.failure = std::current_exception();
      }
      std::lock_guard lock(mutex);
      slots[block % window] = std::move(done);
      changed.notify_all();
    }
  };

  std::vector<std::thread> workers;
  struct Joiner {
    std::vector<std::thread>& threads;
    std::mutex& mutex;
    std::condition_variable& changed;
    bool& stopping;
    ~Joiner() {
      {
        std::lock_guard lock(mutex);
        stopping = true;
        changed.notify_all();
      }
      for (std::thread& t : threads) t.join();
    }
  } joiner{workers, mutex, changed, stopping};
  try {
    for (std::size_t i = 0; i < threads; ++i) workers.emplace_back(worker);
  } catch (const std::system_error&) {
    // Fewer threads than asked for do the same work; with none, this thread does it below.
  }
  if (workers.empty()) {
    for (std::size_t block = 0; block < blocks; ++block) {
      Output output;
      run_block(block, output);
      take(output);
    }
    return;
  }

  for (std::size_t block = 0; block < blocks; ++block) {
    Slot slot;
    {
      std::unique_lock lock(mutex);
      Slot& waiting = slots[block % window];
      changed.wait(lock, [&] { return waiting.output.has_value() || waiting.failure; });
      slot = std::move(waiting);
      waiting = Slot{};
      ++taken;
      changed.notify_all();
    }
    if (slot.failure) std::rethrow_exception(slot.failure);
    take(*slot.output);
  }
}

}  // namespace ledgerloom
