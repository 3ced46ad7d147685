// A fresh temporary folder for one test, removed with everything in it when the test ends.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace ledgerloom::test {

class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // `relative` inside the folder, as text.
  std::string operator/(const std::string& relative) const { return (path_ / relative).string(); }

  // Writes `content` to `relative` inside the folder, creating parent folders; returns its path.
  std::string write(const std::string& relative, const std::string& content) const;
  // The whole content of `relative` inside the folder.
  std::string read(const std::string& relative) const;
  // Every path in the folder, relative to it, sorted: what a run wrote, or that it wrote nothing.
  std::vector<std::string> listing() const;

 private:
  std::filesystem::path path_;
};

}  // namespace ledgerloom::test
