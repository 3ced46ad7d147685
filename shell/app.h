// The desktop program: one window that shows the page and answers its commands.
#pragma once

namespace ledgerloom::shell {

// Runs the program with its command line (the toolkit's own options, and "--automation" to let a
// WebDriver session drive the window) and returns its exit status when the window has been
// closed. Start-up failures are reported on standard error: 101 when the window system or the web
// view cannot be set up, 2 for an unknown option.
int run(int argc, char** argv);

}  // namespace ledgerloom::shell
