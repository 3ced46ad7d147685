// The report tool: parses its command line, checks the output path and runs the report.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <new>
#include <string>
#include <variant>
#include <vector>

#include "engine/base/console_text.h"
#include "engine/base/error.h"
#include "engine/base/ordered_blocks.h"
#include "engine/base/progress.h"
#include "engine/base/run_holdings.h"
#include "engine/base/signal_cleanup.h"
#include "ziptally/report_cli.h"
#include "ziptally/report_run.h"

int main(int argc, char** argv) {
  using namespace ledgerloom;
  keep_thread_reservations_small();
  auto parsed = parse_report_args(std::vector<std::string>(argv + 1, argv + argc));
  if (auto* exit = std::get_if<CommandLineExit>(&parsed)) {
    std::fputs(exit->text.c_str(), exit->status == 0 ? stdout : stderr);
    return exit->status;
  }
  const ReportArgs& args = std::get<ReportArgs>(parsed);
  install_signal_cleanup();

  Progress progress(progress_outputs_from_environment());
  RunHoldings holdings;
  try {
    run_ziptally(args, std::cout, progress, holdings);
  } catch (const Error& error) {
    progress.erase();
    std::cout.flush();
    std::fprintf(stderr, "Error: %s\n", console_text(error.what()).c_str());
    return 1;
  } catch (const std::bad_alloc&) {
    // The readers keep memory in proportion to their input, yet a machine may still run short.
    progress.erase();
    std::cout.flush();
    std::fputs("Error: There is not enough memory to finish the report.\n", stderr);
    return 1;
  }
  std::cout.flush();
  std::exit(0);  // the outputs are in place: the holdings go back to the system whole
}
