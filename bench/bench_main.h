// The entry point the benchmark programs share.
#pragma once

#include <cstdio>
#include <exception>

namespace ledgerloom::bench {

// Returns what `run` returns; an exception becomes the line "Error: {what}" on standard error and
// exit status 1.
inline int main_reporting_errors(int (*run)(int, char**), int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Error: %s\n", e.what());
    return 1;
  }
}

}  // namespace ledgerloom::bench
