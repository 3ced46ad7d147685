// Runs a program as a real child process and captures what it prints, for end-to-end tests.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace ledgerloom::test {

struct ProcessResult {
  int status = -1;  // the exit status; 128 + the signal number when a signal ended the program
  std::string out;  // everything written to standard output
  std::string err;  // everything written to standard error
};

struct ProcessOptions {
  std::string working_dir = {};                         // empty: the test's own working folder
  std::map<std::string, std::string> environment = {};  // added to, or replacing, the inherited one
};

// Starts `program` with `args` (after the program name) and an empty standard input, reads both
// output streams in full while it runs, and waits for it. Throws std::runtime_error when the
// program cannot be started.
ProcessResult run_program(const std::string& program, const std::vector<std::string>& args,
                          const ProcessOptions& options = {});

}  // namespace ledgerloom::test
