// Ending a tool run from another thread: politely first, then by force.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>

namespace ledgerloom::shell {

// Lets another thread stop a run. Any thread may call `cancel`; it cannot be taken back.
class RunCancellation {
 public:
  RunCancellation();  // throws `Error` when the system has no descriptors left
  RunCancellation(const RunCancellation&) = delete;
  RunCancellation& operator=(const RunCancellation&) = delete;
  ~RunCancellation();
  void cancel();
  bool cancelled() const { return cancelled_.load(); }
  // Readable from the moment `cancel` is called, so that a thread waiting in poll() wakes up.
  int wake_descriptor() const { return read_fd_; }

 private:
  std::atomic<bool> cancelled_{false};
  int read_fd_ = -1;
  int write_fd_ = -1;
};

// How long a tool that was asked to end may take before it is killed.
inline constexpr int TERMINATION_GRACE_MS = 2000;

// The ending of one child process that was asked to end: SIGTERM at once, SIGKILL once the grace
// period has passed without it having ended.
class Termination {
 public:
  explicit Termination(pid_t pid) : pid_(pid) {}
  // Sends SIGTERM; later calls do nothing.
  void request();
  bool requested() const { return requested_; }
  // How long a wait for the child may last before `check` must be called again: -1 (no limit)
  // unless a kill is due.
  int wait_limit_ms() const;
  // Kills the child when the grace period has passed.
  void check();

 private:
  using Clock = std::chrono::steady_clock;
  pid_t pid_;
  bool requested_ = false;
  bool killed_ = false;
  Clock::time_point kill_at_;
};

// Waits for the child `pid` to end and returns its wait status, or -1 when it cannot be waited
// for. With `termination` requested, the child is killed once its grace period has passed.
int wait_for_child(pid_t pid, Termination* termination = nullptr);

}  // namespace ledgerloom::shell
