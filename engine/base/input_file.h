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

// The whole content of a file, in memory of its own that is never zero-filled first. A reader
// that goes through the bytes once may hand the pages it is done with back to the system as it
// goes, so that the file and what is built from it are not held whole at the same time.
class FileBytes {
 public:
  FileBytes() = default;
  ~FileBytes();
  FileBytes(FileBytes&& other) noexcept;
  FileBytes& operator=(FileBytes&& other) noexcept;
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;

  std::string_view view() const { return {data_, size_}; }
  std::size_t size() const { return size_; }

  // Gives back the memory below `offset`, in whole huge pages (2 MiB); those bytes read as zeros
  // after.
  void release_before(std::size_t offset);

 private:
  friend FileBytes read_whole_file(const std::string& path);

  char* data_ = nullptr;  // a private anonymous mapping of `capacity_` bytes
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
  std::size_t released_ = 0;  // bytes given back from the start
};

// The whole content of a regular file.
FileBytes read_whole_file(const std::string& path);

}  // namespace ledgerloom
