// The report tool: parses its command line, checks the output path and runs the report.
#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include "engine/error.h"
#include "engine/paths.h"
#include "engine/report_cli.h"
#include "engine/report_run.h"

int main(int argc, char** argv) {
  using namespace ledgerloom;
  auto parsed = parse_report_args(std::vector<std::string>(argv + 1, argv + argc));
  if (auto* exit = std::get_if<CommandLineExit>(&parsed)) {
    std::fputs(exit->text.c_str(), exit->status == 0 ? stdout : stderr);
    return exit->status;
  }
  const ReportArgs& args = std::get<ReportArgs>(parsed);

  try {
    const std::string output = expand_home(args.output);
    if (!output_suffix_is_xlsx(output)) throw Error("Output path must end in .xlsx.");
    // Writing the report over one of its own inputs would destroy that input.
    for (const std::string& input : {args.clients, args.transactions, args.apportionment_file}) {
      if (same_existing_file(output, expand_home(input))) {
        throw Error("Output path must not be one of the input files.");
      }
    }
    run_report(args);
  } catch (const Error& error) {
    std::fflush(stdout);
    std::fprintf(stderr, "Error: %s\n", error.what());
    return 1;
  }
  return 0;
}
