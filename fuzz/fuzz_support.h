// What the fuzz targets share: a loud stop for a broken property, an input split at its first line
// break, a table walk that reads every cell, and a file in memory for readers that take a path.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "engine/base/normalize.h"
#include "engine/tables/table.h"

namespace ledgerloom::fuzz {

// Stops the run so that libFuzzer keeps the input that broke `property`.
[[noreturn]] inline void broken(const char* property) {
  std::fprintf(stderr, "property broken: %s\n", property);
  std::abort();
}

inline void require(bool holds, const char* property) {
  if (!holds) broken(property);
}

// An input of two texts: up to its first line break, and after it (absent without one).
struct TwoLines {
  std::string_view first;
  std::optional<std::string_view> rest;
};

inline TwoLines split_first_line(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t line_break = input.find('\n');
  if (line_break == std::string_view::npos) return {input, std::nullopt};
  return {input.substr(0, line_break), input.substr(line_break + 1)};
}

// Reads every cell of every row through every accessor, and checks what a table promises: all
// rows hold the header keys, cells are cleaned, and lookups by key agree with lookups by index.
inline void check_table(const Table& table) {
  const auto& columns = table.columns();
  const auto headers = table.header_list();
  require(table.empty() == headers.empty(), "a table has headers exactly when it has rows");
  for (std::size_t r = 0; r < table.size(); ++r) {
    const Row row = table.row(r);
    // Only the extra key of surplus fields, empty text and last, may be missing from a row.
    for (std::size_t c = 0; c + 1 < columns.size(); ++c) {
      require(table.has_key(r, c), "every row holds every header key");
    }
    if (!columns.empty() && !columns.back().empty()) {
      require(table.has_key(r, columns.size() - 1), "every row holds every header key");
    }
    require(row.keys().size() <= columns.size(), "a row holds no key twice");
    for (std::size_t c = 0; c < columns.size(); ++c) {
      const std::string_view cell = table.cell(r, c);
      require(clean_cell(cell) == cell, "every cell is cleaned");
      // A lookup by key scans the keys, so only the first keys and the last are looked up: a
      // table of thousands of columns would otherwise take the fuzzer's time in this check.
      const bool look_up = c < 16 || c + 1 == columns.size();
      if (table.has_key(r, c) && look_up) {
        const auto by_key = row.get(columns[c]);
        require(by_key.has_value(), "a held key can be looked up");
        // Equal keys never occur, so the lookup finds this very column.
        require(*by_key == cell, "lookup by key agrees with lookup by index");
      } else if (!table.has_key(r, c)) {
        require(cell.empty(), "a key a row does not hold has an empty cell");
      }
    }
    require(table.cell(r, columns.size()).empty(), "past the last column there is nothing");
  }
}

// A file that lives in memory, rewritten for every input; `path()` names it for readers that
// open a path.
class MemoryFile {
 public:
  MemoryFile() : fd_(::memfd_create("fuzz-input", MFD_CLOEXEC)) {
    if (fd_ < 0) broken("memfd_create works");
    path_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  ~MemoryFile() { ::close(fd_); }

  void write(std::string_view bytes) {
    if (::ftruncate(fd_, 0) != 0) broken("the memory file can be emptied");
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n =
          ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
      if (n <= 0) broken("the memory file can be written");
      done += static_cast<std::size_t>(n);
    }
  }
  const std::string& path() const { return path_; }

 private:
  int fd_;
  std::string path_;
};

}  // namespace ledgerloom::fuzz
