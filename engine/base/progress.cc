/*
 * Writes a run's progress as text lines to a channel descriptor and as one redrawn line to a
 * terminal. begin sets the stage, its total and the step, then emits the zero line; advance
 * compares the count with next_report_ and calls report only once it is reached. report moves that
 * threshold and applies the time gap, and emit does the writing. end emits the full total and
 * erases the terminal line. A failed write sets that output's descriptor to -1, so it is not tried
 * again.
 */
#include "engine/base/progress.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace ledgerloom {
namespace {

constexpr std::int64_t MIN_LINE_GAP_NS = 200'000'000;
// Step for a stage of unknown size: the line then only says the stage is under way.
constexpr std::uint64_t UNKNOWN_TOTAL_STEP = std::uint64_t{1} << 16;

// The steady clock does not jump when the system time is set, so the gap between lines stays true.
std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// write may take only part of the data, so the rest is offered again. On false, errno is still
// that of the failed write, which write_holding_sigpipe reads.
bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// A listener that closed its end must not end the run: SIGPIPE is blocked while writing, and one
// raised by this write is taken off the thread's pending set before the old mask returns.
bool write_holding_sigpipe(int fd, const char* data, std::size_t size) {
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  // Looked up before the write: a SIGPIPE that was already waiting is not ours to take away.
  const bool already_pending = sigismember(&pending, SIGPIPE) == 1;
  sigset_t old;
  pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
  const bool written = write_all(fd, data, size);
  if (!written && errno == EPIPE && !already_pending) {
    const timespec zero{0, 0};
    // The zero timeout makes this a poll that never waits; it repeats only when another signal
    // interrupted it.
    while (sigtimedwait(&pipe_only, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  // Must come after the signal is taken, since unblocking a pending SIGPIPE would deliver it and
  // by default end the process.
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return written;
}

// The length of what `std::snprintf` wrote, never past the buffer.
std::size_t written_length(int result, std::size_t capacity) {
  if (result < 0) return 0;
  // snprintf returns the length the full text would have had: 120 into a 96-byte buffer leaves 95
  // characters and the closing zero.
  return std::min(static_cast<std::size_t>(result), capacity - 1);
}

}  // namespace

std::string_view progress_stage_name(ProgressStage stage) {
  switch (stage) {
    case ProgressStage::reading_clients:
      return "reading_clients";
    case ProgressStage::reading_transactions:
      return "reading_transactions";
    case ProgressStage::matching:
      return "matching";
    case ProgressStage::writing:
      return "writing";
    case ProgressStage::writing_deidentified:
      return "writing_deidentified";
    case ProgressStage::checking_leaks:
      return "checking_leaks";
  }
  return "";
}

std::string_view progress_stage_words(ProgressStage stage) {
  switch (stage) {
    case ProgressStage::reading_clients:
      return "Reading client details";
    case ProgressStage::reading_transactions:
      return "Reading transactions";
    case ProgressStage::matching:
      return "Matching clients";
    case ProgressStage::writing:
      return "Writing workbook";
    case ProgressStage::writing_deidentified:
      return "Writing de-identified files";
    case ProgressStage::checking_leaks:
      return "Checking for personal data";
  }
  return "";
}

ProgressOutputs progress_outputs_from_environment() {
  ProgressOutputs outputs;
  if (const char* named = std::getenv("LEDGERLOOM_PROGRESS_FD"); named != nullptr) {
    const std::string_view text(named);
    int fd = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), fd);
    // Standard input, output and error are never the channel: what they carry must not change.
    if (error == std::errc() && end == text.data() + text.size() && !text.empty() &&
        text.front() != '-' && fd > 2) {
      // Fails for a number that is not an open descriptor; the access mode then rules out one
      // opened only for reading.
      const int flags = ::fcntl(fd, F_GETFL);
      if (flags >= 0 && ((flags & O_ACCMODE) == O_WRONLY || (flags & O_ACCMODE) == O_RDWR)) {
        outputs.channel_fd = fd;
      }
    }
  }
  if (::isatty(STDERR_FILENO) == 1) outputs.terminal_fd = STDERR_FILENO;
  return outputs;
}

void Progress::begin(ProgressStage stage, std::uint64_t total) {
  // Comes first because it emits with the old stage_ and total_, which the lines below overwrite.
  end();
  if (outputs_.channel_fd < 0 && outputs_.terminal_fd < 0) return;
  stage_ = stage;
  total_ = total;
  open_ = true;
  // Rounded up, so a known total has at most 100 steps and a step of at least 1: 150 gives 2, 7
  // gives 1.
  step_ = total == 0 ? UNKNOWN_TOTAL_STEP : (total + 99) / 100;
  if (outputs_.channel_fd >= 0) {
    const std::string_view name = progress_stage_name(stage);
    const std::string_view words = progress_stage_words(stage);
    // The longest words line, for writing_deidentified, takes 55 characters.
    char line[96];
    const std::size_t length = written_length(
        std::snprintf(line, sizeof(line), "words %.*s %.*s\n", static_cast<int>(name.size()),
                      name.data(), static_cast<int>(words.size()), words.data()),
        sizeof(line));
    if (!write_holding_sigpipe(outputs_.channel_fd, line, length)) outputs_.channel_fd = -1;
  }
  emit(0);
  // Set after emit, so an advance(0) that follows does not repeat the zero line.
  next_report_ = step_;
}

void Progress::end() {
  if (!open_) return;
  // Goes straight to emit, past the time gap, so the last line is sent however short the stage
  // was.
  emit(total_);
  open_ = false;
  // With the largest value as threshold, advance stays quiet between stages.
  next_report_ = std::numeric_limits<std::uint64_t>::max();
  erase();
}

void Progress::erase() {
  if (!drawn_) return;
  drawn_ = false;
  if (outputs_.terminal_fd >= 0) {
    static constexpr std::string_view CLEAR = "\r\x1b[K";
    if (!write_all(outputs_.terminal_fd, CLEAR.data(), CLEAR.size())) outputs_.terminal_fd = -1;
  }
}

void Progress::send_record(std::string_view json) {
  if (outputs_.channel_fd < 0) return;
  std::string line;
  // The extra 8 are "record " and the newline.
  line.reserve(json.size() + 8);
  line.append("record ").append(json).append("\n");
  if (!write_holding_sigpipe(outputs_.channel_fd, line.data(), line.size())) {
    outputs_.channel_fd = -1;
  }
}

void Progress::report(std::uint64_t done) {
  // The threshold moves even when the gap below holds the line back. With a step of 10,000,
  // reaching 10,000 too early writes nothing, and the next try comes at 20,000. A sum that wraps
  // round becomes the largest value.
  next_report_ = done + step_ < done ? std::numeric_limits<std::uint64_t>::max() : done + step_;
  if (now_ns() - last_line_ns_ < MIN_LINE_GAP_NS) return;
  emit(done);
}

void Progress::emit(std::uint64_t done) {
  // With an unknown total of 0 this makes each count 0, so the channel line reads "0 0".
  if (done > total_) done = total_;
  // Formatted in place: a line may go out when memory has run short.
  char line[96];

  if (outputs_.channel_fd >= 0) {
    const std::string_view name = progress_stage_name(stage_);
    const std::size_t length =
        written_length(std::snprintf(line, sizeof(line), "%.*s %" PRIu64 " %" PRIu64 "\n",
                                     static_cast<int>(name.size()), name.data(), done, total_),
                       sizeof(line));
    if (!write_holding_sigpipe(outputs_.channel_fd, line, length)) outputs_.channel_fd = -1;
  }
  if (outputs_.terminal_fd >= 0) {
    // "\x1b[K" clears what is left of a longer earlier line.
    const std::string_view words = progress_stage_words(stage_);
    // The percentage is rounded down, 2 of 3 showing 66 %, and a total of 0 takes the form without
    // a division.
    const int result = total_ > 0 ? std::snprintf(line, sizeof(line), "\r%.*s %" PRIu64 "%%\x1b[K",
                                                  static_cast<int>(words.size()), words.data(),
                                                  done * 100 / total_)
                                  : std::snprintf(line, sizeof(line), "\r%.*s\x1b[K",
                                                  static_cast<int>(words.size()), words.data());
    if (write_all(outputs_.terminal_fd, line, written_length(result, sizeof(line)))) {
      drawn_ = true;
    } else {
      outputs_.terminal_fd = -1;
    }
  }
  if (outputs_.channel_fd < 0 && outputs_.terminal_fd < 0) {
    // Nobody is left to tell, so later advance calls stop at their one comparison.
    next_report_ = std::numeric_limits<std::uint64_t>::max();
  }
  last_line_ns_ = now_ns();
}

}  // namespace ledgerloom
