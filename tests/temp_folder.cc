/*
 * Creates a uniquely named folder under the system's temporary directory and deletes it with the
 * object. In between, writing, reading and listing work from the one path set at construction.
 */
#include "tests/temp_folder.h"

#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace ledgerloom::test {

TempFolder::TempFolder() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "ledgerloom-test-XXXXXX").string();
  // mkdtemp replaces the trailing X characters in place, so the buffer must be writable and
  // afterwards holds the real folder name.
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp: " + std::string(std::strerror(errno)));
  }
  path_ = pattern;
}

TempFolder::~TempFolder() {
  // Errors are dropped because a destructor must not throw.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempFolder::write(const std::string& relative, const std::string& content) const {
  const std::filesystem::path file = path_ / relative;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream stream(file, std::ios::binary);
  stream << content;
  // Flushing now makes a failed open or write throw here.
  if (!stream.flush()) throw std::runtime_error("cannot write " + file.string());
  return file.string();
}

std::string TempFolder::read(const std::string& relative) const {
  std::ifstream stream(path_ / relative, std::ios::binary);
  if (!stream) throw std::runtime_error("cannot read " + (path_ / relative).string());
  std::ostringstream content;
  content << stream.rdbuf();
  return content.str();
}

std::vector<std::string> TempFolder::listing() const {
  std::vector<std::string> paths;
  // Folders are listed too: writing a/b.csv gives a and a/b.csv.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(path_)) {
    paths.push_back(std::filesystem::relative(entry.path(), path_).string());
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

}  // namespace ledgerloom::test
