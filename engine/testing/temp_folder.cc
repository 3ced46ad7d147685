/*
 * Creates a uniquely named folder under the system's temporary directory, gives access to files by
 * paths relative to it, and deletes the tree on destruction. The constructor sets path_, and the
 * other methods build on it. Writing creates missing parent folders, while reading and listing
 * throw when their target does not exist.
 */
#include "engine/testing/temp_folder.h"

#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace ledgerloom::test_support {

TempFolder::TempFolder() {
  // mkdtemp replaces the X's in place, so pattern holds the real folder name afterwards.
  std::string pattern = (std::filesystem::temp_directory_path() / "ledgerloom-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp: " + std::string(std::strerror(errno)));
  }
  path_ = pattern;
  // Readable by all, so that a test that gives up root (for permissions to bind) can still reach
  // its files.
  namespace fs = std::filesystem;
  // mkdtemp creates the folder with access for its owner only.
  fs::permissions(path_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
}

TempFolder::~TempFolder() {
  // Tests lock folders and files; unlock them so that everything can go.
  std::error_code ignored;
  // The iterator enters a folder only on the step after visiting it, so a locked subfolder is
  // unlocked before it is opened.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(path_, ignored)) {
    std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
  }
  std::filesystem::remove_all(path_, ignored);
}

std::string TempFolder::write(std::string_view relative, std::string_view content) const {
  const std::filesystem::path file = path_ / relative;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream stream(file, std::ios::binary);
  stream.write(content.data(), static_cast<std::streamsize>(content.size()));
  // Flushing brings out buffered write errors, and a failed open, before the path is returned.
  if (!stream.flush()) throw std::runtime_error("cannot write " + file.string());
  return file.string();
}

std::string TempFolder::read(std::string_view relative) const {
  std::ifstream stream(path_ / relative, std::ios::binary);
  if (!stream) throw std::runtime_error("cannot read " + (path_ / relative).string());
  std::ostringstream content;
  content << stream.rdbuf();
  return content.str();
}

std::vector<std::string> TempFolder::listing(std::string_view relative) const {
  const std::filesystem::path folder = path_ / relative;
  std::vector<std::string> paths;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    paths.push_back(std::filesystem::relative(entry.path(), folder).string());
  }
  // Directory iteration has no specified order; sorting makes listings comparable.
  std::sort(paths.begin(), paths.end());
  return paths;
}

}  // namespace ledgerloom::test_support
