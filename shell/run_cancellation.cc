/*
 * Stops a child process on request from another thread. RunCancellation sets a flag and writes to
 * a pipe that wakes a poll. Termination sends the signals and keeps the deadline, and
 * wait_for_child enforces it while reaping the child.
 */
#include "shell/run_cancellation.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>

#include "engine/base/error.h"

namespace ledgerloom::shell {

RunCancellation::RunCancellation() {
  int fds[2];
  // Close-on-exec keeps both ends out of any program started later.
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw Error("Could not prepare the run: " + std::generic_category().message(errno));
  }
  read_fd_ = fds[0];
  write_fd_ = fds[1];
}

RunCancellation::~RunCancellation() {
  ::close(read_fd_);
  ::close(write_fd_);
}

void RunCancellation::cancel() {
  // Only the first call writes; one unread byte is enough to keep the descriptor readable.
  if (cancelled_.exchange(true)) return;
  const char wake = 1;
  [[maybe_unused]] const ssize_t ignored = ::write(write_fd_, &wake, 1);
}

void Termination::request() {
  if (requested_) return;
  ::kill(pid_, SIGTERM);
  requested_ = true;
  kill_at_ = Clock::now() + std::chrono::milliseconds(TERMINATION_GRACE_MS);
}

int Termination::wait_limit_ms() const {
  // After the kill no deadline is left, so the wait becomes unlimited again.
  if (!requested_ || killed_) return -1;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(kill_at_ - Clock::now());
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
}

void Termination::check() {
  if (requested_ && !killed_ && Clock::now() >= kill_at_) {
    ::kill(pid_, SIGKILL);
    killed_ = true;
  }
}

int wait_for_child(pid_t pid, Termination* termination) {
  int status = 0;
  // A child that was asked to end may have closed its streams before it did: it is polled, so
  // that it can be killed once the grace period has passed.
  while (termination && termination->wait_limit_ms() >= 0) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    if (done < 0 && errno != EINTR) return -1;
    termination->check();
    // SIGKILL has been sent, so the blocking wait below can take over.
    if (termination->wait_limit_ms() < 0) break;
    ::usleep(20 * 1000);
  }
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

}  // namespace ledgerloom::shell
