// Runs one program and reports its wall time and peak memory.
//
//   run_measured TIMEOUT_S STDOUT_FILE STDERR_FILE PROGRAM [ARG...]
//
// The program starts with an empty standard input and its two output streams in the given files.
// One line of JSON on standard output: {"seconds": ..., "cpu_seconds": ..., "peak_kib": ...,
// "status": ..., "timed_out": ...}: wall time, user plus system time of the child, its peak, and
// its exit status, or 128 plus the signal that ended it; a run past TIMEOUT_S is killed. On a
// machine shared with other work the CPU time is the steadier figure. The peak is the child's
// ru_maxrss from wait4. The kernel counts into it the resident size of the process image that exec
// replaced, which for a spawned child is this launcher's; so the launcher stays a small program of
// its own rather than the benchmark driver, whose interpreter would add tens of MiB to every
// figure.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

extern char** environ;

namespace {

volatile sig_atomic_t child_pid = 0;
volatile sig_atomic_t timed_out = 0;

void on_alarm(int) {
  timed_out = 1;
  if (child_pid > 0) kill(child_pid, SIGKILL);
}

double now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr,
                 "usage: run_measured TIMEOUT_S STDOUT_FILE STDERR_FILE PROGRAM [ARG...]\n");
    return 2;
  }
  const unsigned timeout = static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, argv[3], O_WRONLY | O_CREAT | O_TRUNC, 0644);

  struct sigaction alarm_action {};
  alarm_action.sa_handler = on_alarm;
  sigaction(SIGALRM, &alarm_action, nullptr);

  const double start = now();
  pid_t pid = 0;
  const int spawn_error = posix_spawn(&pid, argv[4], &actions, nullptr, argv + 4, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawn_error != 0) {
    std::fprintf(stderr, "run_measured: cannot start %s: %s\n", argv[4],
                 std::strerror(spawn_error));
    return 1;
  }
  child_pid = pid;
  if (timeout > 0) alarm(timeout);

  int wait_status = 0;
  rusage usage{};
  while (wait4(pid, &wait_status, 0, &usage) < 0) {
    if (errno != EINTR) {
      std::perror("run_measured: wait4");
      return 1;
    }
  }
  const double seconds = now() - start;
  alarm(0);

  const int status =
      WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
  const double cpu_seconds =
      static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
      static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
  std::printf(
      "{\"seconds\": %.6f, \"cpu_seconds\": %.6f, \"peak_kib\": %ld, \"status\": %d, "
      "\"timed_out\": %s}\n",
      seconds, cpu_seconds, usage.ru_maxrss, status, timed_out ? "true" : "false");
  return 0;
}
