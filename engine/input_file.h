// Opening and reading an input file, every failure worded with the platform's own description.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace ledgerloom {

// An open file descriptor that closes itself.
class InputFile {
 public:
  // Opens a regular file for reading. Raises "Could not read {path}: {reason}." when it cannot
  // be opened, is a folder or is no regular file (a pipe or device could block or never end).
  explicit InputFile(const std::string& path);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  int fd() const { return fd_; }
  // The size the file had when it was opened.
  std::size_t size() const { return size_; }
  // Hands the descriptor over to a new owner; this object no longer closes it.
  int release();

  // Reads up to `capacity` bytes; fewer only at the end of the file.
  std::size_t read(char* buffer, std::size_t capacity);

 private:
  std::string path_;
  int fd_ = -1;
  std::size_t size_ = 0;
};

// The whole content of a file, in a buffer that is never zero-filled first.
struct FileBytes {
  std::unique_ptr<char[]> data;
  std::size_t size = 0;

  std::string_view view() const { return {data.get(), size}; }
};

// The whole content of a regular file.
FileBytes read_whole_file(const std::string& path);

}  // namespace ledgerloom
