#include "engine/base/input_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include "engine/base/error.h"

namespace ledgerloom {
namespace {

// The huge page size of the machines the tools run on (x86-64 and arm64 with 4 KiB pages); a
// multiple of the page size either way.
constexpr std::size_t HUGE_PAGE_BYTES = std::size_t{2} << 20;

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
  fd_ = -1;
  return fd;
}

std::size_t InputFile::read(char* buffer, std::size_t capacity) {
  std::size_t done = 0;
  while (done < capacity) {
    const ssize_t n = ::read(fd_, buffer + done, capacity - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(path_, errno);
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

FileBytes::~FileBytes() {
  if (data_ != nullptr) ::munmap(data_, capacity_);
}

FileBytes::FileBytes(FileBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      capacity_(std::exchange(other.capacity_, 0)),
      size_(std::exchange(other.size_, 0)),
      released_(std::exchange(other.released_, 0)) {}

FileBytes& FileBytes::operator=(FileBytes&& other) noexcept {
  if (this != &other) {
    if (data_ != nullptr) ::munmap(data_, capacity_);
    data_ = std::exchange(other.data_, nullptr);
    capacity_ = std::exchange(other.capacity_, 0);
    size_ = std::exchange(other.size_, 0);
    released_ = std::exchange(other.released_, 0);
  }
  return *this;
}

void FileBytes::release_before(std::size_t offset) {
  // Whole huge pages, so that none is split to give back part of it.
  const std::size_t end = std::min(offset, size_) / HUGE_PAGE_BYTES * HUGE_PAGE_BYTES;
  if (end <= released_) return;
  // Private anonymous pages: the kernel frees them at once and gives zero pages if read again.
  // Should it refuse, the memory merely stays in use.
  ::madvise(data_ + released_, end - released_, MADV_DONTNEED);
  released_ = end;
}

FileBytes read_whole_file(const std::string& path) {
  InputFile file(path);
  // One byte more than the size seen, so a file that grew meanwhile is noticed and read on.
  // The memory is mapped directly rather than taken from the heap so that parts of it can be
  // given back while it is being read, and so that growing it never copies.
  FileBytes bytes;
  bytes.capacity_ = file.size() + 1;
  void* data =
      ::mmap(nullptr, bytes.capacity_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (data == MAP_FAILED) throw std::bad_alloc();
  bytes.data_ = static_cast<char*>(data);
  // Huge pages where the system gives them on request: the memory is then faulted in and given
  // back a few hundred times more seldom, which made reading a large file into it several times
  // faster. Without them it is the same memory in small pages.
  ::madvise(bytes.data_, bytes.capacity_, MADV_HUGEPAGE);
  bytes.size_ = file.read(bytes.data_, bytes.capacity_);
  while (bytes.size_ == bytes.capacity_) {
    void* larger = ::mremap(bytes.data_, bytes.capacity_, bytes.capacity_ * 2, MREMAP_MAYMOVE);
    if (larger == MAP_FAILED) throw std::bad_alloc();
    bytes.data_ = static_cast<char*>(larger);
    bytes.capacity_ *= 2;
    bytes.size_ += file.read(bytes.data_ + bytes.size_, bytes.capacity_ - bytes.size_);
  }
  return bytes;
}

}  // namespace ledgerloom
