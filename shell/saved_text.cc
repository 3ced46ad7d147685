/*
 * Saves a text by way of a staging file and reads a small text back whole. A save runs in a fixed
 * order: create, write, flush, close, rename. The first error number is kept and makes the later
 * steps be skipped, except the close, so cleanup and the throw sit in one place. A read checks the
 * kind and size of the file before it allocates anything.
 */
#include "shell/saved_text.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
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
    // `sizeof LETTERS` is 37 with the closing NUL, so the index runs from 0 to 35 and the NUL is
    // never picked.
    for (int i = 0; i < 8; ++i) suffix += LETTERS[random() % (sizeof LETTERS - 1)];
    staging = path.parent_path() / ("." + path.filename().string() + "." + suffix + ".saving");
    const int fd = ::open(staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // Only a name already taken is worth another try; with other errors the caller reads `errno`
    // as `open` left it.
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
    // A write may take only part: if 4 of 10 bytes go out, the next round offers the other 6.
    if (n > 0) rest.remove_prefix(static_cast<std::size_t>(n));
  }
  if (error_number == 0 && ::fsync(fd) != 0) error_number = errno;
  if (::close(fd) != 0 && error_number == 0) error_number = errno;
  // Staging beside `path` keeps both names in one folder, where a rename replaces the old file in
  // one step.
  if (error_number == 0 && ::rename(staging.c_str(), path.c_str()) != 0) error_number = errno;
  if (error_number != 0) {
    ::unlink(staging.c_str());
    fail(path, error_number);
  }
}

std::optional<std::string> read_text_file(const std::filesystem::path& path) {
  const auto fail = [&](const std::string& why) {
    return Error("Could not read " + path.string() + ": " + why + ".");
  };
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  // Tested before `error`, which may also be set for a missing path; absence is a normal answer
  // here, not a failure.
  if (status.type() == std::filesystem::file_type::not_found) return std::nullopt;
  if (error) throw fail(error.message());
  if (!std::filesystem::is_regular_file(status)) throw fail("it is not a file");
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error) throw fail(error.message());
  if (size > READ_TEXT_LIMIT) throw fail("it is larger than 16 MB");
  std::ifstream in(path, std::ios::binary);
  std::string text(static_cast<std::size_t>(size), '\0');
  if (!in || !in.read(text.data(), static_cast<std::streamsize>(text.size()))) {
    throw fail(std::strerror(errno));
  }
  return text;
}

}  // namespace ledgerloom::shell
