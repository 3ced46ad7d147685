#include "engine/base/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

#include "engine/base/error.h"

namespace ledgerloom {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const std::string& shown, int error_number) {
  throw Error("Could not write " + shown + ": " + std::strerror(error_number) + ".");
}

// The new file, removed again unless it was renamed into place.
struct TemporaryFile {
  fs::path path;
  int fd = -1;
  TemporaryFile() = default;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    if (fd >= 0) ::close(fd);
    if (!path.empty()) ::unlink(path.c_str());
  }
};

void create_beside(TemporaryFile& file, const fs::path& target, const std::string& shown) {
  static constexpr char LETTERS[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  std::uniform_int_distribution<std::size_t> pick(0, sizeof LETTERS - 2);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = "." + target.filename().string() + ".";
    for (int i = 0; i < 8; ++i) name.push_back(LETTERS[pick(random)]);
    name += ".tmp";
    const fs::path candidate = target.parent_path() / name;
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      file.fd = fd;
      file.path = candidate;
      struct stat existing;
      if (::stat(target.c_str(), &existing) == 0) ::fchmod(fd, existing.st_mode & 07777);
      return;
    }
    if (errno != EEXIST) fail(shown, errno);
  }
  fail(shown, EEXIST);
}

}  // namespace

void write_file_atomically(const std::string& path, std::string_view contents) {
  fs::path target = path;
  std::error_code ec;
  if (fs::is_symlink(target, ec)) {
    const fs::path resolved = fs::weakly_canonical(target, ec);
    if (!ec) target = resolved;
  }
  if (const fs::path folder = target.parent_path(); !folder.empty()) {
    fs::create_directories(folder, ec);
    if (ec) throw Error("Could not create folder " + folder.string() + ": " + ec.message() + ".");
  }
  // Refused as opening the path for writing would refuse it, although a rename would pass.
  if (fs::is_directory(target, ec)) fail(path, EISDIR);
  if (fs::exists(target, ec) && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
    fail(path, errno);
  }

  TemporaryFile file;
  create_beside(file, target, path);
  const char* bytes = contents.data();
  std::size_t left = contents.size();
  while (left > 0) {
    const ssize_t written = ::write(file.fd, bytes, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      fail(path, errno);
    }
    bytes += written;
    left -= static_cast<std::size_t>(written);
  }
  if (::fsync(file.fd) != 0) fail(path, errno);
  const int fd = file.fd;
  file.fd = -1;
  if (::close(fd) != 0) fail(path, errno);
  if (::rename(file.path.c_str(), target.c_str()) != 0) fail(path, errno);
  file.path.clear();
}

}  // namespace ledgerloom
