// A stand-in for a tool, behaving as its first argument says, for the runner's tests.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) std::_Exit(70);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view behaviour = argc > 1 ? argv[1] : "";
  if (behaviour == "fail-with-error-on-stdout") {
    // Only white space on standard error, a non-ASCII space among it.
    write_all(2, " \t\n\xC2\xA0\n");
    write_all(1, "Error: told on standard output\n");
    return 1;
  }
  if (behaviour == "fail-with-error-on-stderr") {
    write_all(1, "partial output\n");
    write_all(2, "  Error: told on standard error\n");
    return 1;
  }
  if (behaviour == "fail-silently") return 1;
  if (behaviour == "fail-with-status-3") {
    write_all(2, "status three\n");
    return 3;
  }
  if (behaviour == "succeed-with-stderr") {
    write_all(1, "report written\n");
    write_all(2, "a warning\n");
    return 0;
  }
  if (behaviour == "print-invalid-utf8") {
    write_all(1,
              "a\xFF"
              "b\xF0\x9F\x98");
    write_all(2, "\xC3(\xE2\x82\xAC");
    return 0;
  }
  if (behaviour == "read-stdin") {
    char buffer[4096];
    std::size_t total = 0;
    for (ssize_t n; (n = ::read(0, buffer, sizeof buffer)) != 0;) {
      if (n < 0) return 2;
      total += static_cast<std::size_t>(n);
    }
    write_all(1, "read " + std::to_string(total) + " bytes\n");
    return 0;
  }
  if (behaviour == "flood" && argc > 2) {
    // Alternates between the streams in pieces larger than a pipe holds.
    const std::size_t mebibytes = std::strtoul(argv[2], nullptr, 10);
    const std::string out_piece(256 * 1024, 'o');
    const std::string err_piece(256 * 1024, 'e');
    for (std::size_t i = 0; i < mebibytes * 4; ++i) {
      write_all(1, out_piece);
      write_all(2, err_piece);
    }
    return 0;
  }
  if (behaviour == "die-by-signal") {
    write_all(1, "partial output\n");
    write_all(2, "killed midway\n");
    ::raise(SIGKILL);
  }
  if (behaviour == "print-working-folder-and-variable" && argc > 2) {
    char folder[4096];
    if (::getcwd(folder, sizeof folder) == nullptr) return 2;
    const char* value = std::getenv(argv[2]);
    write_all(1, std::string(folder) + "\n" + (value ? value : "(unset)") + "\n");
    return 0;
  }
  if (behaviour == "print-arguments") {
    for (int i = 2; i < argc; ++i) {
      write_all(1, argv[i]);
      write_all(1, "\n");
    }
    return 0;
  }
  if (behaviour == "report-progress") {
    // What the progress channel looks like from inside, then a few lines on it, one malformed.
    const char* named = std::getenv("LEDGERLOOM_PROGRESS_FD");
    write_all(1, std::string("channel ") + (named ? named : "(unset)") + " " +
                     (::fcntl(3, F_GETFD) >= 0 ? "open" : "closed") + "\n");
    if (::fcntl(3, F_GETFD) >= 0) {
      write_all(3, "reading_clients 0 10\nreading_clients 10 10\nnot progress\nmatch");
      write_all(3, "ing 5 8\n");
    }
    return 0;
  }
  if (behaviour == "progress-then-wait" || behaviour == "progress-then-ignore-term") {
    // Says it is under way, then waits to be ended; the second ignores the polite request.
    if (behaviour == "progress-then-ignore-term") ::signal(SIGTERM, SIG_IGN);
    write_all(1, "started\n");
    write_all(3, "matching 1 100\n");
    for (;;) ::pause();
  }
  write_all(2, "standin_tool: unknown behaviour\n");
  return 64;
}
