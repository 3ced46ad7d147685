// Helpers the engine's tests share: a fresh temporary folder and fixture paths.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "engine/error.h"
#include "engine/table.h"

namespace ledgerloom::testing {

// A new empty folder, removed with everything in it when the object goes.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ledgerloom-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // The path of `name` inside the folder.
  std::string path(std::string_view name) const { return (path_ / name).string(); }

  // Writes `bytes` to `name` and returns its path.
  std::string write(std::string_view name, std::string_view bytes) const {
    const std::string file = path(name);
    std::ofstream out(file, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return file;
  }

 private:
  std::filesystem::path path_;
};

// A file under the source tree.
inline std::string source_path(std::string_view relative) {
  return (std::filesystem::path(LEDGERLOOM_SOURCE_DIR) / relative).string();
}

// The message of the Error that `action` raises; fails the test when it raises none.
template <typename Action>
std::string error_message(Action&& action) {
  try {
    action();
  } catch (const Error& error) {
    return error.what();
  }
  ADD_FAILURE() << "no error raised";
  return {};
}

// A table as text, one line per row: "key=value|key=value", so a test can state a whole table.
inline std::string describe(const Table& table) {
  std::string out;
  for (std::size_t r = 0; r < table.size(); ++r) {
    const Row row = table.row(r);
    bool first = true;
    for (const std::string_view key : row.keys()) {
      if (!first) out += '|';
      first = false;
      out.append(key).append("=").append(*row.get(key));
    }
    out += '\n';
  }
  return out;
}

}  // namespace ledgerloom::testing
