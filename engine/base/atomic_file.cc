/*
 * Saves a file by resolving links in the path, creating missing folders, checking the target, then
 * writing and flushing a staging file before committing it. Errors are thrown as they occur, and
 * the calls that commit the file and keep the new folders come last, so a throw on the way leaves
 * both undone.
 */
#include "engine/base/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "engine/base/error.h"
#include "engine/base/output_staging.h"

namespace ledgerloom {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const std::string& shown, int error_number) {
  throw Error("Could not write " + shown + ": " + std::strerror(error_number) + ".");
}

// Refused as opening the path for writing would refuse it, although a rename would pass.
void refuse_unwritable_target(const fs::path& target, const std::string& shown) {
  std::error_code ec;
  if (fs::is_directory(target, ec)) fail(shown, EISDIR);
  // AT_EACCESS asks with the effective user and group, as open does, rather than the real ones.
  if (fs::exists(target, ec) && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
    fail(shown, errno);
  }
}

// A rename over a link would replace the link itself, so the file it names becomes the target. If
// resolving fails, the path is used as given.
fs::path followed(const std::string& path) {
  std::error_code ec;
  if (fs::is_symlink(path, ec)) {
    fs::path resolved = fs::weakly_canonical(path, ec);
    if (!ec) return resolved;
  }
  return path;
}

}  // namespace

void refuse_unwritable_file(const std::string& path) {
  refuse_unwritable_target(followed(path), path);
  refuse_folder_ending(path);
}

void refuse_folder_ending(const std::string& path) {
  std::error_code ec;
  if (!path.ends_with('/') || fs::is_directory(path, ec)) return;
  throw Error("Could not write " + path +
              ": a path that ends in \"/\" names a folder, not a file; leave out the last \"/\".");
}

void write_file_atomically(const std::string& path, std::string_view contents) {
  const fs::path target = followed(path);
  std::error_code ec;
  CreatedFolders folders;
  if (const fs::path folder = target.parent_path(); !folder.empty()) {
    folders.create(folder, ec);
    if (ec) throw Error("Could not create folder " + folder.string() + ": " + ec.message() + ".");
  }
  refuse_unwritable_target(target, path);

  if (target.has_filename()) {
    remove_dead_staging_files(target.parent_path(), {target.filename().string()});
  }
  StagedFile file = StagedFile::create(target, path, O_WRONLY);
  const char* bytes = contents.data();
  std::size_t left = contents.size();
  // One write may take fewer bytes than asked, so the loop advances by what was accepted and
  // retries after a signal.
  while (left > 0) {
    const ssize_t written = ::write(file.fd(), bytes, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      fail(path, errno);
    }
    bytes += written;
    left -= static_cast<std::size_t>(written);
  }
  // Flushed before the commit, so a crash cannot leave the final name on contents that never
  // reached the disk.
  if (::fsync(file.fd()) != 0) fail(path, errno);
  file.commit();
  folders.keep();
}

}  // namespace ledgerloom
