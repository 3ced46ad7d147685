// The report tool's command line on the two input files the end-to-end tests write into their
// folder, "clients.csv" and "transactions.csv".
#pragma once

#include <string>
#include <vector>

namespace ledgerloom::test {

// The three required options with `output`, followed by `more`.
inline std::vector<std::string> report_args(const std::string& output,
                                            std::vector<std::string> more = {}) {
  std::vector<std::string> args = {"--clients",        "clients.csv", "--transactions",
                                   "transactions.csv", "--output",    output};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

}  // namespace ledgerloom::test
