/*
 * Picks the thread count from the environment, and falls back to the machine's core count when
 * that text is not entirely a positive number.
 */
#include "engine/base/ordered_blocks.h"

#include <charconv>
#include <cstdlib>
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

}  // namespace ledgerloom
