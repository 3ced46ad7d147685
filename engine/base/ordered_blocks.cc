#include "engine/base/ordered_blocks.h"

#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <string_view>

namespace ledgerloom {

std::size_t default_thread_count() {
  if (const char* text = std::getenv("LEDGERLOOM_THREADS"); text != nullptr) {
    const std::string_view value(text);
    std::size_t threads = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), threads);
    if (error == std::errc() && end == value.data() + value.size() && threads > 0) {
      return std::min(threads, MAX_THREADS);
    }
  }
  // hardware_concurrency may return 0, which the clamp raises to 1.
  return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, MAX_THREADS);
}

void keep_thread_reservations_small() {
  mallopt(M_ARENA_MAX, 1);
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return;
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return;
  if (pthread_attr_setstacksize(&attributes, THREAD_STACK_BYTES) == 0) {
    pthread_setattr_default_np(&attributes);
  }
  pthread_attr_destroy(&attributes);
}

std::size_t threads_within_address_limit(std::size_t threads) {
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return threads;
  // The first field of statm is the size of the address space in use, in pages.
  std::size_t pages = 0;
  if (!(std::ifstream("/proc/self/statm") >> pages)) return 1;
  const std::size_t used = pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t free = limit.rlim_cur > used ? limit.rlim_cur - used : 0;
  // Stacks may take a sixteenth of what is free; the threads' own work fits in the rest.
  return std::clamp<std::size_t>(free / 16 / THREAD_STACK_BYTES, 1, threads);
}

}  // namespace ledgerloom
