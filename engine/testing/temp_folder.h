// A fresh temporary folder for one test, removed with everything in it when the test ends. Every
// test that writes files (the engine's, the tools', the shell's and the end-to-end tests) uses this
// one; it needs nothing but the standard library. The folder is readable by all users, and is
// removed even where a test has locked parts of it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace ledgerloom::test_support {

class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // `relative` inside the folder, as text.
  std::string path(std::string_view relative) const { return (path_ / relative).string(); }

  // Writes `content` to `relative` inside the folder, creating parent folders; returns its path.
  std::string write(std::string_view relative, std::string_view content) const;
  // The whole content of `relative` inside the folder.
  std::string read(std::string_view relative) const;
  // Every path in the folder (or in `relative` inside it), relative to that, sorted: what a run
  // wrote, or that it wrote nothing.
  std::vector<std::string> listing(std::string_view relative = {}) const;

 private:
  std::filesystem::path path_;
};

}  // namespace ledgerloom::test_support
