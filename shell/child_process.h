// Starting a program as a child process with its output streams in pipes, and reading them.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/run_cancellation.h"

namespace ledgerloom::shell {

// Owns a file descriptor; closes it once.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  ~FileDescriptor() { reset(); }
  int get() const { return fd_; }
  void reset();

 private:
  int fd_ = -1;
};

// A started child and the read ends of its standard output, standard error and, when it was
// given one, its extra channel.
struct Child {
  pid_t pid = 0;
  FileDescriptor stdout_pipe;
  FileDescriptor stderr_pipe;
  FileDescriptor channel_pipe;
};

// What a child is started with besides its program and arguments.
struct ChildSettings {
  // A pipe's write end becomes this descriptor in the child (none when absent).
  std::optional<int> channel_descriptor;
  // The child's environment; the program's own when absent.
  const std::vector<std::string>* environment = nullptr;
};

// Starts `executable` directly (no shell, no search of the program path) with `arguments`, each
// as one argument. Standard input is the null device; standard output and standard error go into
// pipes; no other descriptor is inherited, no signal is blocked, and a broken pipe is fatal again
// even when this program ignores it. Throws `Error` "{failure}{the system's description}" when the
// child cannot be started or an argument holds a NUL (which would cut it short).
Child start_child(const std::filesystem::path& executable,
                  const std::vector<std::string>& arguments, const ChildSettings& settings,
                  const std::string& failure);

// Reads the child's pipes until each reports end of input, whichever has data first, so that a
// child writing much to one stream never waits for the other to be read: standard output into
// `out`, standard error into `err`, the channel's bytes to `on_channel` as they come. When
// `cancellation` is cancelled meanwhile, `termination` is requested (and the child killed once
// the grace period has passed). Throws `Error` "{failure}{the system's description}" when a pipe
// cannot be read.
void read_child_output(Child& child, std::string& out, std::string& err,
                       const std::function<void(std::string_view)>& on_channel,
                       const RunCancellation* cancellation, Termination& termination,
                       const std::string& failure);

}  // namespace ledgerloom::shell
