/*
 * Opens a regular file, checks its type on the open descriptor and reads it through a loop that
 * hides short reads. read_whole_file builds on this to return the full content in one buffer.
 */
#include "engine/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/error.h"

namespace ledgerloom {
namespace {

[[noreturn]] void fail(const std::string& path, int error_number) {
  throw Error("Could not read " + path + ": " + std::strerror(error_number) + ".");
}

}  // namespace

InputFile::InputFile(const std::string& path) : path_(path) {
  // Non-blocking, so that a named pipe given by mistake is refused instead of waited on.
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd_ < 0) fail(path, errno);
  struct stat info {};
  if (::fstat(fd_, &info) != 0) {
    // Saved first because close may change errno. The descriptor must be closed by hand on each
    // failing path, as the destructor does not run when the constructor throws.
    const int error_number = errno;
    ::close(fd_);
    fail(path, error_number);
  }
  if (S_ISDIR(info.st_mode)) {
    ::close(fd_);
    fail(path, EISDIR);
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd_);
    throw Error("Could not read " + path + ": it is not a regular file.");
  }
  size_ = static_cast<std::size_t>(info.st_size);
}

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

int InputFile::release() {
  const int fd = fd_;
  // The destructor closes only descriptors from 0 up, so -1 prevents a second close.
  fd_ = -1;
  return fd;
}

std::size_t InputFile::read(char* buffer, std::size_t capacity) {
  std::size_t done = 0;
  while (done < capacity) {
    const ssize_t n = ::read(fd_, buffer + done, capacity - done);
    if (n < 0) {
      // A signal interrupted the call before any data arrived, so it is simply repeated.
      if (errno == EINTR) continue;
      fail(path_, errno);
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

FileBytes read_whole_file(const std::string& path) {
  InputFile file(path);
  // One byte more than the size seen, so a file that grew meanwhile is noticed and read on.
  std::size_t capacity = file.size() + 1;
  FileBytes bytes{std::make_unique_for_overwrite<char[]>(capacity), 0};
  bytes.size = file.read(bytes.data.get(), capacity);
  // A full buffer means there may be more. For a size of 10 the capacity is 11; if the file has
  // grown to 30 bytes, the buffer goes to 22, then 44, and the loop ends at 30. An unchanged or
  // empty file never enters it.
  while (bytes.size == capacity) {
    auto larger = std::make_unique_for_overwrite<char[]>(capacity * 2);
    std::copy_n(bytes.data.get(), bytes.size, larger.get());
    bytes.data = std::move(larger);
    capacity *= 2;
    bytes.size += file.read(bytes.data.get() + bytes.size, capacity - bytes.size);
  }
  return bytes;
}

}  // namespace ledgerloom
