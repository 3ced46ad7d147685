/*
 * Starts a child process with its output streams piped back, then reads those pipes until they
 * have ended. start_child makes the pipes, has SpawnSettings lay out the child's descriptors and
 * signals, and returns a Child with the process id and the read ends. read_child_output polls that
 * Child's pipes together with the cancellation's wake descriptor, while Termination sets the poll
 * timeout.
 */
#include "shell/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

#include "engine/base/error.h"

extern char** environ;

namespace ledgerloom::shell {

namespace {

std::string describe(int error_number) { return std::generic_category().message(error_number); }

struct Pipe {
  FileDescriptor read_end;
  FileDescriptor write_end;
};

Pipe make_pipe(const std::string& failure) {
  int fds[2];
  // Close-on-exec, so that no child inherits the other stream's ends or an earlier child's.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw Error(failure + describe(errno));
  return Pipe{FileDescriptor(fds[0]), FileDescriptor(fds[1])};
}

// The start-up settings of a child: standard input from the null device, standard output and
// standard error into the two pipes, no other descriptor inherited, no signal blocked, and a
// broken pipe fatal again even when the desktop program ignores it.
class SpawnSettings {
 public:
  // `channel_fd` (when not -1) becomes the child's descriptor `channel_descriptor`; it must not be
  // that descriptor already, as a dup2 onto itself would keep close-on-exec on some systems.
  SpawnSettings(int stdout_fd, int stderr_fd, int channel_fd, int channel_descriptor) {
    ::posix_spawn_file_actions_init(&actions_);
    ::posix_spawnattr_init(&attributes_);
    check(::posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0));
    check(::posix_spawn_file_actions_adddup2(&actions_, stdout_fd, STDOUT_FILENO));
    check(::posix_spawn_file_actions_adddup2(&actions_, stderr_fd, STDERR_FILENO));
    int first_closed = STDERR_FILENO + 1;
    if (channel_fd >= 0) {
      // Comes after the two stream copies because channel_descriptor may be the number of one of
      // those pipe ends: if stdout_fd is 4 and the channel is wanted at 4, descriptor 1 already
      // holds the copy when 4 is overwritten.
      check(::posix_spawn_file_actions_adddup2(&actions_, channel_fd, channel_descriptor));
      first_closed = channel_descriptor + 1;
    }
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // File actions run in the order added, so this stands last: earlier, it would close pipe ends
    // still to be copied. With the channel at 3 it closes from 4 up, without one from 3 up.
    check(::posix_spawn_file_actions_addclosefrom_np(&actions_, first_closed));
#else
    (void)first_closed;
#endif
    sigset_t none;
    sigemptyset(&none);
    sigset_t broken_pipe;
    sigemptyset(&broken_pipe);
    sigaddset(&broken_pipe, SIGPIPE);
    check(::posix_spawnattr_setsigmask(&attributes_, &none));
    check(::posix_spawnattr_setsigdefault(&attributes_, &broken_pipe));
    // Without these flags posix_spawn ignores the mask and the default set stored above.
    check(::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
  }
  SpawnSettings(const SpawnSettings&) = delete;
  SpawnSettings& operator=(const SpawnSettings&) = delete;
  ~SpawnSettings() {
    ::posix_spawnattr_destroy(&attributes_);
    ::posix_spawn_file_actions_destroy(&actions_);
  }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attributes() const { return &attributes_; }
  // The first error met while preparing, or 0.
  int error() const { return error_; }

 private:
  void check(int result) {
    if (error_ == 0) error_ = result;
  }
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
  int error_ = 0;
};

}  // namespace

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  // A self-move would otherwise close the descriptor and lose it.
  if (this != &other) {
    reset();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void FileDescriptor::reset() {
  if (fd_ >= 0) ::close(fd_);
  // With -1 a second reset does nothing, rather than closing a number the system may have given
  // out again.
  fd_ = -1;
}

Child start_child(const std::filesystem::path& executable,
                  const std::vector<std::string>& arguments, const ChildSettings& settings,
                  const std::string& failure) {
  std::vector<char*> argv;
  // Three arguments make five entries: the program, the three and the closing null.
  argv.reserve(arguments.size() + 2);
  argv.push_back(const_cast<char*>(executable.c_str()));
  for (const std::string& argument : arguments) {
    // C strings end at the first NUL, so the child would see such an argument cut short.
    if (argument.find('\0') != std::string::npos) {
      throw Error(failure + "an argument contains a NUL character");
    }
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);

  std::vector<char*> environment;
  // An empty list still gets its closing null and gives the child an empty environment; an absent
  // one passes on `environ`.
  if (settings.environment) {
    for (const std::string& variable : *settings.environment) {
      environment.push_back(const_cast<char*>(variable.c_str()));
    }
    environment.push_back(nullptr);
  }

  Pipe out = make_pipe(failure);
  Pipe err = make_pipe(failure);
  Pipe channel;
  const int channel_descriptor = settings.channel_descriptor.value_or(-1);
  if (settings.channel_descriptor) {
    channel = make_pipe(failure);
    // If 3 is wanted and the write end is already 3, the copy gets the lowest free number from 4
    // up, and the child's dup2 then has two different descriptors.
    if (channel.write_end.get() == channel_descriptor) {
      const int moved = ::fcntl(channel_descriptor, F_DUPFD_CLOEXEC, channel_descriptor + 1);
      if (moved < 0) throw Error(failure + describe(errno));
      channel.write_end = FileDescriptor(moved);
    }
  }
  Child child;
  {
    SpawnSettings spawn(out.write_end.get(), err.write_end.get(), channel.write_end.get(),
                        channel_descriptor);
    int result = spawn.error();
    if (result == 0) {
      result = ::posix_spawn(&child.pid, executable.c_str(), spawn.actions(), spawn.attributes(),
                             argv.data(), settings.environment ? environment.data() : environ);
    }
    if (result != 0) throw Error(failure + describe(result));
  }
  // Only the child holds the write ends now, so end of input means the child closed them.
  child.stdout_pipe = std::move(out.read_end);
  child.stderr_pipe = std::move(err.read_end);
  child.channel_pipe = std::move(channel.read_end);
  return child;
}

void read_child_output(Child& child, std::string& out, std::string& err,
                       const std::function<void(std::string_view)>& on_channel,
                       const RunCancellation* cancellation, Termination& termination,
                       const std::string& failure) {
  const int wake = cancellation ? cancellation->wake_descriptor() : -1;
  std::array<FileDescriptor*, 3> owners{&child.stdout_pipe, &child.stderr_pipe,
                                        &child.channel_pipe};
  std::array<pollfd, 4> polled{pollfd{owners[0]->get(), POLLIN, 0},
                               pollfd{owners[1]->get(), POLLIN, 0},
                               pollfd{owners[2]->get(), POLLIN, 0}, pollfd{wake, POLLIN, 0}};
  std::array<char, 64 * 1024> buffer;
  // Counts pipes alone; the wake descriptor must not keep the loop going once they have ended.
  int open = 0;
  for (std::size_t i = 0; i < owners.size(); ++i) open += polled[i].fd >= 0 ? 1 : 0;
  while (open > 0) {
    // Watching the pipes together keeps a child from blocking on a full stderr pipe while stdout
    // is waited for. A timeout returns 0 and goes on to termination.check, so a silent child is
    // attended to as well.
    const int ready = ::poll(polled.data(), polled.size(), termination.wait_limit_ms());
    if (ready < 0) {
      if (errno == EINTR) continue;
      throw Error(failure + describe(errno));
    }
    termination.check();
    if (polled[3].fd >= 0 && polled[3].revents != 0) {
      termination.request();
      polled[3].fd = -1;  // stays readable; one notice is enough
    }
    for (std::size_t i = 0; i < owners.size(); ++i) {
      // Any event counts, not just POLLIN: a closed write end may show as POLLHUP alone, and the
      // read below then returns 0 and retires the pipe.
      if (polled[i].fd < 0 || polled[i].revents == 0) continue;
      const ssize_t n = ::read(polled[i].fd, buffer.data(), buffer.size());
      if (n > 0) {
        const std::string_view bytes(buffer.data(), static_cast<std::size_t>(n));
        if (i == 0) out.append(bytes);
        if (i == 1) err.append(bytes);
        // Pieces follow read boundaries, so a message may arrive split or joined to the next, and
        // the view holds only until the buffer is refilled.
        if (i == 2 && on_channel) on_channel(bytes);
      } else if (n == 0) {
        owners[i]->reset();
        polled[i].fd = -1;  // poll skips negative descriptors
        --open;
      } else if (errno != EINTR && errno != EAGAIN) {
        throw Error(failure + describe(errno));
      }
    }
  }
}

}  // namespace ledgerloom::shell
