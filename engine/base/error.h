// The one error type of the report engine and both tools.
#pragma once

#include <stdexcept>
#include <string>

namespace ledgerloom {

// Carries one complete, user-facing sentence. Code below a tool's entry point throws it and never
// catches it to print; the tool's `main` catches it once and prints "Error: {message}".
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace ledgerloom
