#include "shell/saved_text.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>
#include <system_error>

#include "engine/base/error.h"
#include "shell/lossy_text.h"

namespace ledgerloom::shell {

namespace {

[[noreturn]] void fail(const std::filesystem::path& path, int error_number) {
  throw Error("Could not save " + path_to_string(path) + ": " +
              std::generic_category().message(error_number) + ".");
}

// A new file beside `path`, hidden and named after it, opened for writing; its name in `staging`.
int open_staging_file(const std::filesystem::path& path, std::filesystem::path& staging) {
  std::random_device seed;
  std::mt19937 random(seed());
  constexpr char LETTERS[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string suffix;
    for (int i = 0; i < 8; ++i) suffix += LETTERS[random() % (sizeof LETTERS - 1)];
    staging = path.parent_path() / ("." + path.filename().string() + "." + suffix + ".saving");
    const int fd = ::open(staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace

void save_text_file(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::path staging;
  const int fd = open_staging_file(path, staging);
  if (fd < 0) fail(path, errno);
  int error_number = 0;
  for (std::string_view rest = text; !rest.empty() && error_number == 0;) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error_number = errno;
    if (n > 0) rest.remove_prefix(static_cast<std::size_t>(n));
  }
  if (error_number == 0 && ::fsync(fd) != 0) error_number = errno;
  if (::close(fd) != 0 && error_number == 0) error_number = errno;
  if (error_number == 0 && ::rename(staging.c_str(), path.c_str()) != 0) error_number = errno;
  if (error_number != 0) {
    ::unlink(staging.c_str());
    fail(path, error_number);
  }
}

}  // namespace ledgerloom::shell
