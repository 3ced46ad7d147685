// Any argument lists through both tools' command lines: options, or the help or one usage error
// with its exit status, never a crash.
//
// Input: the arguments, separated by NUL bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "rowmask/rowmask_cli.h"
#include "ziptally/report_cli.h"

namespace {

using namespace ledgerloom;

void check_exit(const CommandLineExit& exit) {
  // Status and text are checked together for both tools, and the empty() test must come before
  // back(), which is undefined on an empty string.
  ledgerloom::fuzz::require(exit.status == 0 || exit.status == 2,
                            "a command line ends with status 0 or 2");
  ledgerloom::fuzz::require(!exit.text.empty() && exit.text.back() == '\n',
                            "what a command line prints ends with a line break");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  while (!input.empty()) {
    const std::size_t end = input.find('\0');
    args.emplace_back(input.substr(0, end));
    if (end == std::string_view::npos) break;
    input.remove_prefix(end + 1);
  }
  const auto report = parse_report_args(args);
  if (const auto* exit = std::get_if<CommandLineExit>(&report)) {
    check_exit(*exit);
  } else {
    const std::string& mode = std::get<ReportArgs>(report).output_mode;
    ledgerloom::fuzz::require(mode == "full" || mode == "zip-only",
                              "the output mode is one of its choices");
  }
  const auto rowmask = parse_rowmask_args(args);
  if (const auto* exit = std::get_if<CommandLineExit>(&rowmask)) {
    check_exit(*exit);
  } else {
    const std::string& style = std::get<RowmaskArgs>(rowmask).style;
    ledgerloom::fuzz::require(style == "code" || style == "fake-name",
                              "the alias style is one of its choices");
  }
  // A needed value is the next argument whatever it holds: after a command line that parses,
  // "--clients X" appended sets the client list to X, whatever X begins with (unless a "--" ended
  // the options before it).
  std::vector<std::string> with_clients = args;
  const std::string wanted = args.empty() ? std::string("-") : args.front();
  with_clients.insert(with_clients.end(), {"--clients", wanted});
  const bool options_ended = std::find(args.begin(), args.end(), "--") != args.end();
  if (!options_ended && std::holds_alternative<ReportArgs>(report)) {
    const auto again = parse_report_args(with_clients);
    const auto* parsed = std::get_if<ReportArgs>(&again);
    ledgerloom::fuzz::require(parsed != nullptr && parsed->clients.given == wanted,
                              "the last --clients takes the next argument as its value");
  }
  if (!options_ended && std::holds_alternative<RowmaskArgs>(rowmask)) {
    const auto again = parse_rowmask_args(with_clients);
    const auto* parsed = std::get_if<RowmaskArgs>(&again);
    ledgerloom::fuzz::require(parsed != nullptr && parsed->clients.given == wanted,
                              "the last --clients takes the next argument as its value");
  }
  return 0;
}
