// How a tool puts an output file in place without ever leaving a part of it behind: the file is
// written under a staging name beside its target and renamed over the target only when complete;
// the folders the run created go again when the run fails; a staging file that a killed run could
// not remove is removed by a later run. The names and rules are described in
// doc/workbook_package.md ("Staging files and endings").
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "engine/base/signal_cleanup.h"

namespace ledgerloom {

// A staging file's name: ".{target}.{pid}.{token}.unfinished", hidden, naming the target file it
// will replace and the process that writes it; the token is 8 letters a-z or digits.
std::string staging_file_name(std::string_view target_name, pid_t pid, std::string_view token);

// What a staging file's name says; nullopt for any other name (also for a pid that is not a
// positive number in the range of process ids).
struct StagingFileName {
  std::string target_name;
  pid_t pid = 0;
};
std::optional<StagingFileName> parse_staging_file_name(std::string_view file_name);

// A file being written beside its target. It is readable and writable by its owner only, holds an
// exclusive lock (flock) for as long as it is open, and is in the signal cleanup registry until it
// is committed or removed. Destroying an uncommitted staged file removes it.
class StagedFile {
 public:
  // Creates a new staging file in the folder of `target` (which must exist), open with `access`
  // (O_WRONLY or O_RDWR). Throws Error "Could not write {shown}: {reason}." on failure.
  static StagedFile create(const std::filesystem::path& target, const std::filesystem::path& shown,
                           int access);

  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&&) = delete;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  ~StagedFile();

  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }
  const std::filesystem::path& target() const { return target_; }

  // Gives the file the permissions of the file it replaces (or those a new file gets under the
  // process's umask) and renames it over `target_`. Throws Error "Could not write {shown}:
  // {reason}." when it fails; the staged file is then removed.
  void commit();

  // Removes the file now, without replacing anything. Never throws.
  void discard();

  // Forgets the file: it is neither removed nor registered any more (an unnamed scratch file, say).
  void forget_name();

 private:
  StagedFile(int fd, std::filesystem::path path, std::filesystem::path target,
             std::filesystem::path shown, mode_t final_mode);
  void close_file();

  int fd_ = -1;
  std::filesystem::path path_;
  std::filesystem::path target_;
  std::filesystem::path shown_;
  mode_t final_mode_ = 0;
  CleanupEntry registered_;
};

// Commits several staged files of one folder as one result. Holding the folder's lock
// (`FolderLock`), it first finishes what a dead run's commit into that folder left half done
// (`finish_interrupted_commits`), then writes a commit record beside the files, renames them and
// removes the record; an ending signal that comes meanwhile ends the process only once all are in
// place, and after SIGKILL or power loss a later run finishes the renames from the record. On the
// first failure the rest are removed and the Error is raised. Files of several folders are
// committed one after the other without a record.
void commit_together(const std::vector<StagedFile*>& files);

// Finishes the commits into `folder` of `target_names` that dead runs began and did not end:
// takes the folder's lock, renames each staged file that such a run's commit record lists over
// its target, and removes the record. A record that was not written to its end is removed
// alone. Returns the targets put in place, in record order.
std::vector<std::filesystem::path> finish_interrupted_commits(
    const std::filesystem::path& folder, const std::vector<std::string>& target_names);

// Removes from `folder` the staging files of `target_names` that dead runs left: a name of the
// staging form for one of the targets, a regular file owned by this user, whose process is gone
// and whose lock nobody holds, and that no commit record lists (those are for
// `finish_interrupted_commits`). Returns their paths, in folder order. Files it cannot remove are
// named in `not_removed` when given. A folder that cannot be listed holds nothing to remove.
std::vector<std::filesystem::path> remove_dead_staging_files(
    const std::filesystem::path& folder, const std::vector<std::string>& target_names,
    std::vector<std::filesystem::path>* not_removed = nullptr);

// Creates a folder with every missing folder above it, as std::filesystem::create_directories does,
// and remembers which it created. Unless `keep` is called, those folders are removed again when
// the guard ends, or by the signal cleanup, each only when empty.
class CreatedFolders {
 public:
  CreatedFolders() = default;
  CreatedFolders(CreatedFolders&& other) noexcept = default;
  CreatedFolders& operator=(CreatedFolders&& other) noexcept;
  CreatedFolders(const CreatedFolders&) = delete;
  CreatedFolders& operator=(const CreatedFolders&) = delete;
  ~CreatedFolders() { remove(); }

  // Sets `error` as std::filesystem::create_directories does; on failure the folders it created on
  // the way are removed at once.
  void create(const std::filesystem::path& folder, std::error_code& error);
  void keep();

 private:
  void remove();

  std::vector<std::filesystem::path> created_;  // outermost first
  std::vector<CleanupEntry> registered_;
};

// An exclusive advisory lock (flock) on a folder, so that runs writing into one folder take turns.
// Waits for the lock; it is released when the guard ends or the process ends in any way. Where the
// file system has no such locks, the guard holds nothing.
class FolderLock {
 public:
  explicit FolderLock(const std::filesystem::path& folder);
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock();

 private:
  int fd_ = -1;
};

}  // namespace ledgerloom
