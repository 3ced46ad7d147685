// Any command name and argument text from the page: one complete JSON reply, never a crash or an
// exception the bridge would not expect. A report whose options decode is not run: the fuzzer
// stops it where it would look for the tools.
//
// Input: the command name, a line feed, then the argument text.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "shell/commands.h"

namespace {

using namespace ledgerloom;

// Thrown where a report would start its tools.
struct ReportWouldRun {};

const shell::Platform& platform() {
  static const shell::Platform fake = {
      // The title comes back as the chosen path, so any text the page sends reaches the reply.
      .choose_file = [](const std::string& title) -> std::optional<std::filesystem::path> {
        if (title.empty()) return std::nullopt;
        return std::filesystem::path(title);
      },
      .choose_output = [] { return std::optional<std::filesystem::path>("/tmp/report.xlsx"); },
      .choose_folder = [] { return std::optional<std::filesystem::path>(); },
      .resource_folder = []() -> std::optional<std::filesystem::path> { throw ReportWouldRun(); },
  };
  return fake;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::TwoLines input = fuzz::split_first_line(data, size);
  try {
    const shell::CommandReply reply =
        shell::dispatch_command(input.first, input.rest.value_or(""), platform());
    fuzz::require(nlohmann::json::accept(reply.json), "a reply is one complete JSON value");
  } catch (const ReportWouldRun&) {
  }
  return 0;
}
