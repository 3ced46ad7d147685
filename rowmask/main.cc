// The de-identification tool: parses its command line and runs it. Its messages, errors included,
// go to standard output.
#include <cstdio>
#include <iostream>
#include <new>
#include <string>
#include <variant>
#include <vector>

#include "engine/base/console_text.h"
#include "engine/base/error.h"
#include "engine/base/ordered_blocks.h"
#include "engine/base/progress.h"
#include "engine/base/signal_cleanup.h"
#include "rowmask/rowmask_cli.h"
#include "rowmask/rowmask_run.h"

int main(int argc, char** argv) {
  using namespace ledgerloom;
  keep_thread_reservations_small();
  auto parsed = parse_rowmask_args(std::vector<std::string>(argv + 1, argv + argc));
  if (auto* exit = std::get_if<CommandLineExit>(&parsed)) {
    std::fputs(exit->text.c_str(), exit->status == 0 ? stdout : stderr);
    return exit->status;
  }
  const RowmaskArgs& args = std::get<RowmaskArgs>(parsed);
  install_signal_cleanup();

  Progress progress(progress_outputs_from_environment());
  try {
    run_rowmask(args, std::cout, progress);
  } catch (const Error& error) {
    progress.erase();
    std::cout << "Error: " << console_text(error.what()) << "\n" << std::flush;
    return 1;
  } catch (const std::bad_alloc&) {
    // The readers keep memory in proportion to their input, yet a machine may still run short.
    progress.erase();
    std::cout << "Error: There is not enough memory to finish the de-identified files.\n"
              << std::flush;
    return 1;
  }
  return 0;
}
