// Fresh temporary folders and stand-in tools placed in them, for the shell's tests.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace ledgerloom::shell::test_support {

// A new, empty folder under the system's temporary folder, removed with everything in it at the
// end of the test.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ledgerloom-shell-XXXXXX");
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Makes `at` (creating its folders) a link to the stand-in program `standin`.
inline void place_standin(const std::filesystem::path& at, const std::filesystem::path& standin) {
  std::filesystem::create_directories(at.parent_path());
  std::filesystem::create_symlink(standin, at);
}

// Whether the stand-in placed at `at` has run (the echo and failing stand-ins note each run).
inline bool has_run(const std::filesystem::path& at) {
  return std::filesystem::exists(std::filesystem::path(at.string() + ".ran"));
}

}  // namespace ledgerloom::shell::test_support
