/*
 * Passes the command line to `run` and exits with what it returns.
 */
#include "shell/app.h"

int main(int argc, char** argv) { return ledgerloom::shell::run(argc, argv); }
