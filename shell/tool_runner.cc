#include "shell/tool_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <utility>
#include <vector>

#include "engine/base/error.h"

extern char** environ;

namespace ledgerloom::shell {

namespace {

constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";

// The system's own description of an error number.
std::string describe(int error_number) { return std::generic_category().message(error_number); }

// Unicode's White_Space property. A tool's error text counts as empty when it holds nothing else.
bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

// Whether `text` (valid UTF-8, as `lossy_utf8` returns it) holds nothing but white space.
bool holds_only_white_space(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t cp = length == 1   ? lead
                  : length == 2 ? lead & 0x1F
                  : length == 3 ? lead & 0x0F
                                : lead & 0x07;
    for (std::size_t k = 1; k < length && i + k < text.size(); ++k) {
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    if (!is_white_space(cp)) return false;
    i += length;
  }
  return true;
}

// Owns a file descriptor; closes it once.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~FileDescriptor() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  FileDescriptor read_end;
  FileDescriptor write_end;
};

Pipe make_pipe(std::string_view tool_name) {
  int fds[2];
  // Close-on-exec, so that no tool inherits the other stream's ends or an earlier tool's.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    throw Error("Could not run " + std::string(tool_name) + ": " + describe(errno));
  }
  return Pipe{FileDescriptor(fds[0]), FileDescriptor(fds[1])};
}

// The start-up settings of a child: standard input from the null device, standard output and
// standard error into the two pipes, no other descriptor inherited, no signal blocked, and a
// broken pipe fatal again even when the desktop program ignores it.
class SpawnSettings {
 public:
  // `progress_fd` (when not -1) becomes the child's progress descriptor; it must not be that
  // descriptor already, as a dup2 onto itself would keep close-on-exec on some systems.
  SpawnSettings(int stdout_fd, int stderr_fd, int progress_fd = -1) {
    ::posix_spawn_file_actions_init(&actions_);
    ::posix_spawnattr_init(&attributes_);
    check(::posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0));
    check(::posix_spawn_file_actions_adddup2(&actions_, stdout_fd, STDOUT_FILENO));
    check(::posix_spawn_file_actions_adddup2(&actions_, stderr_fd, STDERR_FILENO));
    int first_closed = STDERR_FILENO + 1;
    if (progress_fd >= 0) {
      check(::posix_spawn_file_actions_adddup2(&actions_, progress_fd, PROGRESS_DESCRIPTOR));
      first_closed = PROGRESS_DESCRIPTOR + 1;
    }
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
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

// Hands each complete line of the progress channel to `on_progress`; keeps the unfinished rest. A
// line too long to be progress is dropped rather than kept growing.
void take_progress_lines(std::string& pending,
                         const std::function<void(const ToolProgress&)>& on_progress) {
  constexpr std::size_t LONGEST_LINE = 256;
  std::size_t start = 0;
  for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
    if (auto progress = parse_progress_line(std::string_view(pending).substr(start, end - start))) {
      on_progress(*progress);
    }
  }
  pending.erase(0, start);
  if (pending.size() > LONGEST_LINE) pending.clear();
}

// What the reading loop follows besides the two output streams.
struct Followed {
  FileDescriptor* progress = nullptr;  // the read end of the progress channel, or null
  const ToolWatch* watch = nullptr;
  pid_t pid = 0;
};

// Reads the pipes until each reports end of input, whichever has data first, so that a tool
// writing much to one stream never waits for the other to be read. A cancel sends SIGTERM to the
// tool at once and SIGKILL once the grace period has passed. Returns whether the tool was asked
// to end.
bool read_both(FileDescriptor& out_fd, FileDescriptor& err_fd, std::string& out, std::string& err,
               std::string_view tool_name, const Followed& followed = {}) {
  using Clock = std::chrono::steady_clock;
  const ToolWatch* watch = followed.watch;
  const int wake = watch && watch->cancellation ? watch->cancellation->wake_descriptor() : -1;
  std::string progress_text;
  std::array<pollfd, 4> polled{pollfd{out_fd.get(), POLLIN, 0}, pollfd{err_fd.get(), POLLIN, 0},
                               pollfd{followed.progress ? followed.progress->get() : -1, POLLIN, 0},
                               pollfd{wake, POLLIN, 0}};
  std::array<std::string*, 3> sinks{&out, &err, &progress_text};
  std::array<FileDescriptor*, 3> owners{&out_fd, &err_fd, followed.progress};
  std::array<char, 64 * 1024> buffer;
  int open = followed.progress ? 3 : 2;
  bool terminated = false;
  bool killed = false;
  Clock::time_point kill_at;
  while (open > 0) {
    int timeout = -1;
    if (terminated && !killed) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(kill_at - Clock::now());
      timeout = static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
    }
    const int ready = ::poll(polled.data(), polled.size(), timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      throw Error("Could not read the output of " + std::string(tool_name) + ": " +
                  describe(errno));
    }
    if (terminated && !killed && Clock::now() >= kill_at) {
      ::kill(followed.pid, SIGKILL);
      killed = true;
    }
    if (polled[3].fd >= 0 && polled[3].revents != 0) {
      ::kill(followed.pid, SIGTERM);
      terminated = true;
      kill_at = Clock::now() + std::chrono::milliseconds(TERMINATION_GRACE_MS);
      polled[3].fd = -1;  // stays readable; one notice is enough
    }
    for (std::size_t i = 0; i < owners.size(); ++i) {
      if (polled[i].fd < 0 || polled[i].revents == 0) continue;
      const ssize_t n = ::read(polled[i].fd, buffer.data(), buffer.size());
      if (n > 0) {
        sinks[i]->append(buffer.data(), static_cast<std::size_t>(n));
        if (i == 2) take_progress_lines(progress_text, watch->on_progress);
      } else if (n == 0) {
        owners[i]->reset();
        polled[i].fd = -1;  // poll skips negative descriptors
        --open;
      } else if (errno != EINTR && errno != EAGAIN) {
        throw Error("Could not read the output of " + std::string(tool_name) + ": " +
                    describe(errno));
      }
    }
  }
  return terminated;
}

// Waits for the child to end and returns its wait status.
int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

// Waits for a child that was asked to end but may have closed its streams before it did: killed
// once the grace period has passed.
int wait_for_terminated(pid_t pid) {
  const auto kill_at =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(TERMINATION_GRACE_MS);
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    if (done < 0 && errno != EINTR) return -1;
    if (std::chrono::steady_clock::now() >= kill_at) {
      ::kill(pid, SIGKILL);
      return wait_for(pid);
    }
    ::usleep(20 * 1000);
  }
}

// The program's environment with the progress variable set to the channel's descriptor.
std::vector<std::string> environment_with_progress() {
  const std::string prefix = std::string(PROGRESS_VARIABLE) + "=";
  std::vector<std::string> variables;
  for (char** entry = environ; *entry; ++entry) {
    if (!std::string_view(*entry).starts_with(prefix)) variables.emplace_back(*entry);
  }
  variables.push_back(prefix + std::to_string(PROGRESS_DESCRIPTOR));
  return variables;
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      text.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    // Continuation bytes needed, and the allowed range of the first one (which rules out
    // overlong forms, surrogates and code points above U+10FFFF).
    std::size_t needed = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      needed = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      needed = 2;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      needed = 3;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    }
    std::size_t end = i + 1;
    std::size_t found = 0;
    while (found < needed && end < bytes.size()) {
      const auto next = static_cast<unsigned char>(bytes[end]);
      if (next < low || next > high) break;
      low = 0x80;
      high = 0xBF;
      ++end;
      ++found;
    }
    if (needed > 0 && found == needed) {
      text.append(bytes.substr(i, end - i));
    } else {
      text.append(REPLACEMENT_CHARACTER);
    }
    i = end;
  }
  return text;
}

std::string path_to_string(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

std::string_view platform_folder_name() { return LEDGERLOOM_PLATFORM_FOLDER; }

std::filesystem::path resource_path(const std::optional<std::filesystem::path>& resource_folder,
                                    const std::filesystem::path& project_root,
                                    std::initializer_list<std::string_view> parts) {
  std::filesystem::path path = resource_folder ? *resource_folder : project_root;
  for (std::string_view part : parts) path /= part;
  return path;
}

std::filesystem::path tool_executable_path(
    const std::optional<std::filesystem::path>& resource_folder,
    const std::filesystem::path& project_root, std::string_view tool_name) {
  const std::string file_name = std::string(tool_name) + LEDGERLOOM_EXECUTABLE_SUFFIX;
  std::filesystem::path first =
      resource_path(resource_folder, project_root, {"tools", platform_folder_name(), file_name});
  struct stat metadata;
  if (::stat(first.c_str(), &metadata) == 0) return first;
  return resource_path(resource_folder, project_root, {"tools", file_name});
}

std::optional<ToolProgress> parse_progress_line(std::string_view line) {
  const std::size_t first = line.find(' ');
  if (first == 0 || first == std::string_view::npos) return std::nullopt;
  const std::string_view stage = line.substr(0, first);
  for (char c : stage) {
    if (!((c >= 'a' && c <= 'z') || c == '_')) return std::nullopt;
  }
  const auto count = [](std::string_view digits, std::uint64_t& value) {
    if (digits.empty() || digits.size() > 19) return false;
    value = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return true;
  };
  const std::string_view rest = line.substr(first + 1);
  const std::size_t second = rest.find(' ');
  ToolProgress progress;
  progress.stage = std::string(stage);
  if (second == std::string_view::npos || !count(rest.substr(0, second), progress.done) ||
      !count(rest.substr(second + 1), progress.total)) {
    return std::nullopt;
  }
  if (progress.total != 0 && progress.done > progress.total) return std::nullopt;
  return progress;
}

RunCancellation::RunCancellation() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw Error("Could not prepare the run: " + describe(errno));
  }
  read_fd_ = fds[0];
  write_fd_ = fds[1];
}

RunCancellation::~RunCancellation() {
  ::close(read_fd_);
  ::close(write_fd_);
}

void RunCancellation::cancel() {
  if (cancelled_.exchange(true)) return;
  const char wake = 1;
  [[maybe_unused]] const ssize_t ignored = ::write(write_fd_, &wake, 1);
}

ToolOutput run_tool(const std::optional<std::filesystem::path>& resource_folder,
                    const std::filesystem::path& project_root, std::string_view tool_name,
                    const std::vector<std::string>& arguments) {
  return *run_tool_watched(resource_folder, project_root, tool_name, arguments, ToolWatch{});
}

std::optional<ToolOutput> run_tool_watched(
    const std::optional<std::filesystem::path>& resource_folder,
    const std::filesystem::path& project_root, std::string_view tool_name,
    const std::vector<std::string>& arguments, const ToolWatch& watch) {
  const std::string cannot_run = "Could not run " + std::string(tool_name) + ": ";
  const std::filesystem::path executable =
      tool_executable_path(resource_folder, project_root, tool_name);

  // A NUL would silently cut an argument short: refuse rather than pass a different path.
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(const_cast<char*>(executable.c_str()));
  for (const std::string& argument : arguments) {
    if (argument.find('\0') != std::string::npos) {
      throw Error(cannot_run + "an argument contains a NUL character");
    }
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);

  const RunCancellation* cancellation = watch.cancellation;
  if (cancellation && cancellation->cancelled()) return std::nullopt;

  Pipe out = make_pipe(tool_name);
  Pipe err = make_pipe(tool_name);
  Pipe progress;
  std::vector<std::string> variables;
  std::vector<char*> environment;
  if (watch.on_progress) {
    progress = make_pipe(tool_name);
    if (progress.write_end.get() == PROGRESS_DESCRIPTOR) {
      const int moved = ::fcntl(PROGRESS_DESCRIPTOR, F_DUPFD_CLOEXEC, PROGRESS_DESCRIPTOR + 1);
      if (moved < 0) throw Error(cannot_run + describe(errno));
      progress.write_end = FileDescriptor(moved);
    }
    variables = environment_with_progress();
    for (std::string& variable : variables) environment.push_back(variable.data());
    environment.push_back(nullptr);
  }
  pid_t pid = 0;
  {
    SpawnSettings settings(out.write_end.get(), err.write_end.get(), progress.write_end.get());
    int result = settings.error();
    if (result == 0) {
      result = ::posix_spawn(&pid, executable.c_str(), settings.actions(), settings.attributes(),
                             argv.data(), environment.empty() ? environ : environment.data());
    }
    if (result != 0) throw Error(cannot_run + describe(result));
  }
  // Only the child may hold the write ends now, so end of input means the tool closed them.
  out.write_end.reset();
  err.write_end.reset();
  progress.write_end.reset();

  std::string out_bytes;
  std::string err_bytes;
  bool terminated = false;
  try {
    terminated = read_both(out.read_end, err.read_end, out_bytes, err_bytes, tool_name,
                           Followed{watch.on_progress ? &progress.read_end : nullptr, &watch, pid});
  } catch (...) {
    out.read_end.reset();
    err.read_end.reset();
    progress.read_end.reset();
    if (cancellation) ::kill(pid, SIGKILL);
    wait_for(pid);
    throw;
  }
  // A cancel that came after the streams closed still ends the tool.
  if (!terminated && cancellation && cancellation->cancelled()) {
    ::kill(pid, SIGTERM);
    terminated = true;
  }
  const int status = terminated ? wait_for_terminated(pid) : wait_for(pid);
  if (status < 0) {
    throw Error("Could not wait for " + std::string(tool_name) + ": " + describe(errno));
  }

  ToolOutput output{lossy_utf8(out_bytes), lossy_utf8(err_bytes)};
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return output;
  if (cancellation && cancellation->cancelled()) return std::nullopt;
  throw Error(holds_only_white_space(output.stderr_text) ? std::move(output.stdout_text)
                                                         : std::move(output.stderr_text));
}

}  // namespace ledgerloom::shell
