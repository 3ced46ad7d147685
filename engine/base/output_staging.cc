/*
 * Puts output files in place by renaming them, and tidies up after runs that died. A StagedFile
 * gets a random hidden name beside its target, is written through its descriptor, and ends in
 * either a commit or a discard; both empty its path and release its signal cleanup entry. Several
 * files go through commit_together, which keeps a commit record on disk while it renames under the
 * folder's lock. Later runs recognise leftovers by parsing the same names, so building and parsing
 * them must stay in step. Interrupted commits should be finished before dead staging files are
 * removed, because the removal skips what a record lists.
 */
#include "engine/base/output_staging.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <system_error>
#include <utility>

#include "engine/base/error.h"

namespace ledgerloom {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view STAGING_SUFFIX = ".unfinished";
constexpr std::size_t TOKEN_LENGTH = 8;
// Must stay within what is_token_letter accepts; a name with any other character in its token
// would not parse, and its leftover would never be cleaned up.
constexpr char TOKEN_LETTERS[] = "abcdefghijklmnopqrstuvwxyz0123456789";

// Takes the error number as an argument because cleanup done before the throw may overwrite errno.
[[noreturn]] void fail_with_errno(const fs::path& shown, int error_number) {
  throw Error("Could not write " + shown.string() + ": " + std::strerror(error_number) + ".");
}

bool is_token_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// The mode a new file gets: 0666 less the umask. The umask is read without changing it where the
// platform tells it, since changing it, even for a moment, races with other threads' files.
mode_t new_file_mode() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (!line.starts_with("Umask:")) continue;
    unsigned mask = 0;
    // The mask is printed in octal: "0022" is read as 2 * 8 + 2 = 18, which is 022, and 0666 &
    // ~022 gives 0644.
    std::size_t i = line.find_first_of("01234567");
    for (; i < line.size() && line[i] >= '0' && line[i] <= '7'; ++i)
      mask = mask * 8 + (line[i] - '0');
    return static_cast<mode_t>(0666 & ~mask);
  }
  // umask can only report the old mask by setting a new one, so the next call puts it back.
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return 0666 & ~mask;
}

// A commit record: ".{first staged file's name without its dot}.commit", holding the header line,
// the names of the staged files in commit order, one a line, and "end".
constexpr std::string_view COMMIT_SUFFIX = ".commit";
// A record whose first line differs from this in any way counts as incomplete, and nothing is
// renamed on its word.
constexpr std::string_view COMMIT_HEADER = "ledgerloom commit 1";
constexpr std::string_view COMMIT_END = "end";

struct CommitRecord {
  fs::path path;
  // Taken from the record's file name, so it is known even when the content is cut short.
  pid_t pid = 0;
  bool complete = false;            // written to its end
  std::vector<std::string> staged;  // the staging names it lists, all of its own process
};

// The commit records in `folder` for any of `target_names`, owned by this user.
std::vector<CommitRecord> commit_records(const fs::path& folder,
                                         const std::vector<std::string>& target_names) {
  const auto is_target = [&](const std::string& name) {
    return std::find(target_names.begin(), target_names.end(), name) != target_names.end();
  };
  std::vector<CommitRecord> records;
  std::error_code error;
  // An empty folder path means the current directory. An error ends the loop, so a folder that
  // cannot be listed gives no records.
  for (fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, error), end;
       !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (!name.ends_with(COMMIT_SUFFIX)) continue;
    // Without its suffix, a record's name is its first staged file's name:
    // ".a.xlsx.42.aaaaaaaa.unfinished.commit" gives target "a.xlsx" and pid 42.
    const auto first = parse_staging_file_name(name.substr(0, name.size() - COMMIT_SUFFIX.size()));
    if (!first || !is_target(first->target_name)) continue;
    CommitRecord record;
    record.path = folder / name;
    record.pid = first->pid;
    struct stat info {};
    // lstat does not follow links, so a symbolic link fails the regular file test. Records above
    // 65536 bytes are passed over.
    if (::lstat(record.path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_uid != ::geteuid() || info.st_size > 64 * 1024) {
      continue;
    }
    std::ifstream in(record.path);
    std::string line;
    // An empty file or another header still yields a record, with `complete` false, so that the
    // caller can remove it once its process is gone.
    if (!std::getline(in, line) || line != COMMIT_HEADER) {
      records.push_back(std::move(record));
      continue;
    }
    while (std::getline(in, line)) {
      if (line == COMMIT_END) {
        record.complete = true;
        break;
      }
      // A line counts only if it names a staging file of the record's own process for a requested
      // target. The slash test is separate because the parser accepts slashes in a target, and a
      // listed name must stay inside the folder.
      const auto listed = parse_staging_file_name(line);
      if (listed && listed->pid == record.pid && is_target(listed->target_name) &&
          line.find('/') == std::string::npos) {
        record.staged.push_back(line);
      }
    }
    records.push_back(std::move(record));
  }
  return records;
}

// Writes the record of a commit of `files` beside them; returns its path, empty when it could not
// be written (the commit then goes on without one, as it would have without records at all).
fs::path write_commit_record(const std::vector<StagedFile*>& files) {
  // Needs a non-empty list of files not yet committed, since committing empties their paths.
  const fs::path path = files.front()->path().string() + std::string(COMMIT_SUFFIX);
  std::string text = std::string(COMMIT_HEADER) + "\n";
  // Bare names without folders; the reader joins them to the folder in which it found the record.
  for (const StagedFile* file : files) text += file->path().filename().string() + "\n";
  text += std::string(COMMIT_END) + "\n";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return {};
  // A short write counts as a failure. The sync flushes the record's content before the first
  // rename, which is when a later run may start to need it.
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                       ::fsync(fd) == 0;
  ::close(fd);
  if (!written) {
    ::unlink(path.c_str());
    return {};
  }
  return path;
}

// Signal 0 only probes and delivers nothing. A process of another user fails with EPERM yet
// exists, so ESRCH alone counts as gone.
bool process_is_gone(pid_t pid) {
  if (pid == ::getpid()) return false;
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// Whether the staging file at `path` was left by a dead run and may go: ours, a regular file,
// and nobody holds its lock. The file is still the one that was checked when this says yes.
bool left_by_dead_run(const fs::path& path) {
  // O_NOFOLLOW refuses a symbolic link, and O_NONBLOCK keeps the open from waiting when the name
  // belongs to a FIFO.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  bool dead = false;
  struct stat opened {};
  if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_uid == ::geteuid()) {
    // A lock held by a writer fails with EWOULDBLOCK and keeps the file. The listed errors mean
    // that locks do not work here, which leaves the decision to the caller's check of the pid.
    const bool unlocked = ::flock(fd, LOCK_EX | LOCK_NB) == 0 || errno == ENOLCK ||
                          errno == EOPNOTSUPP || errno == EINVAL;
    struct stat named {};
    // The name may have come to mean another file since the open, so device and inode are compared
    // with those of the locked descriptor.
    dead = unlocked && ::lstat(path.c_str(), &named) == 0 && named.st_dev == opened.st_dev &&
           named.st_ino == opened.st_ino;
  }
  ::close(fd);
  return dead;
}

// `finish_interrupted_commits` for a caller that holds the folder's lock.
std::vector<fs::path> finish_interrupted_commits_held(
    const fs::path& folder, const std::vector<std::string>& target_names) {
  std::vector<fs::path> finished;
  for (const CommitRecord& record : commit_records(folder, target_names)) {
    if (!process_is_gone(record.pid)) continue;
    // The record is written before the first rename, so one without its end normally means that
    // the old targets are all still there. Its staged files are left to remove_dead_staging_files,
    // which no longer finds them listed once the record is gone.
    if (record.complete) {
      for (const std::string& name : record.staged) {
        const fs::path staged = folder / name;
        if (!left_by_dead_run(staged)) continue;  // already renamed, or not the dead run's
        // The name is sure to parse, since commit_records keeps no others.
        const fs::path target = folder / parse_staging_file_name(name)->target_name;
        struct stat existing {};
        // The record does not hold the mode the dead run had chosen, so it is worked out again in
        // the way StagedFile::create does it. The mask 07777 drops the file type bits.
        const mode_t mode =
            ::stat(target.c_str(), &existing) == 0 ? existing.st_mode & 07777 : new_file_mode();
        // The mode is set before the rename, so the target never shows up with the staging file's
        // 0600.
        if (::chmod(staged.c_str(), mode) == 0 && ::rename(staged.c_str(), target.c_str()) == 0) {
          finished.push_back(target);
        }
      }
    }
    ::unlink(record.path.c_str());
  }
  return finished;
}

}  // namespace

// The inverse of parse_staging_file_name, provided that the token has TOKEN_LENGTH characters from
// TOKEN_LETTERS; neither is checked here.
std::string staging_file_name(std::string_view target_name, pid_t pid, std::string_view token) {
  std::string name(1, '.');
  name += target_name;
  name += '.';
  name += std::to_string(pid);
  name += '.';
  name += token;
  name += STAGING_SUFFIX;
  return name;
}

// Works from the right end, where the parts have known forms, so the target may itself contain
// dots: ".a.b.c.1.00000000.unfinished" gives "a.b.c" and pid 1.
std::optional<StagingFileName> parse_staging_file_name(std::string_view name) {
  if (!name.starts_with('.') || !name.ends_with(STAGING_SUFFIX)) return std::nullopt;
  // For the bare name ".unfinished" the count wraps round and `rest` becomes "unfinished"; the
  // token is then "finished", and the remaining "un" is refused for not ending in a dot.
  std::string_view rest = name.substr(1, name.size() - 1 - STAGING_SUFFIX.size());
  // "{target}.{pid}.{token}", the target being everything before the last two dots.
  if (rest.size() < TOKEN_LENGTH + 1) return std::nullopt;
  const std::string_view token = rest.substr(rest.size() - TOKEN_LENGTH);
  if (!std::all_of(token.begin(), token.end(), is_token_letter)) return std::nullopt;
  rest.remove_suffix(TOKEN_LENGTH);
  if (!rest.ends_with('.')) return std::nullopt;
  rest.remove_suffix(1);
  const std::size_t dot = rest.rfind('.');
  // No dot means that there is no target part, and a dot at the start means that the target is
  // empty.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string_view digits = rest.substr(dot + 1);
  // Ten digits are enough for 2147483647 and cannot overflow a long long. Refusing a leading zero
  // leaves one spelling for each pid.
  if (digits.empty() || digits.size() > 10 || digits[0] == '0') return std::nullopt;
  long long pid = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  // Stopping early means trailing characters, as in "12a".
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  // "-1" gets through the digit checks and is refused here, as is 2147483648 where pid_t has 32
  // bits.
  if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return std::nullopt;
  return StagingFileName{std::string(rest.substr(0, dot)), static_cast<pid_t>(pid)};
}

// --- StagedFile
// -----------------------------------------------------------------------------------

StagedFile::StagedFile(int fd, fs::path path, fs::path target, fs::path shown, mode_t final_mode)
    : fd_(fd),
      path_(std::move(path)),
      target_(std::move(target)),
      shown_(std::move(shown)),
      final_mode_(final_mode),
      registered_(path_.native(), CleanupEntry::Kind::file) {}

// The source keeps no descriptor and no path, so its destructor neither closes nor unlinks what
// the new object now owns.
StagedFile::StagedFile(StagedFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      target_(std::move(other.target_)),
      shown_(std::move(other.shown_)),
      final_mode_(other.final_mode_),
      registered_(std::move(other.registered_)) {
  // A moved-from path has an unspecified value, and a leftover name would make the source's
  // discard delete the file.
  other.path_.clear();
}

// After a commit the path is empty and the descriptor closed, so this does nothing more.
StagedFile::~StagedFile() { discard(); }

StagedFile StagedFile::create(const fs::path& target, const fs::path& shown, int access) {
  // Fixed at creation: a later change to the target's permissions does not reach the committed
  // file.
  const mode_t final_mode = [&] {
    struct stat existing {};
    return ::stat(target.c_str(), &existing) == 0 ? existing.st_mode & 07777 : new_file_mode();
  }();
  std::random_device random;
  // sizeof counts the terminating null, so 37 - 2 = 35 is the index of the last letter.
  std::uniform_int_distribution<std::size_t> pick(0, sizeof TOKEN_LETTERS - 2);
  const std::string target_name = target.filename().string();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string token;
    for (std::size_t i = 0; i < TOKEN_LENGTH; ++i) token.push_back(TOKEN_LETTERS[pick(random)]);
    // The same folder as the target keeps the later rename within one directory.
    fs::path candidate = target.parent_path() / staging_file_name(target_name, ::getpid(), token);
    // O_EXCL guarantees a new file instead of opening one that another run is writing.
    const int fd = ::open(candidate.c_str(), access | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      // Held until the file is renamed or removed: a later run sees that it is still being
      // written, whatever became of the pid in its name.
      ::flock(fd, LOCK_EX | LOCK_NB);
      return StagedFile(fd, std::move(candidate), target, shown, final_mode);
    }
    // Only a name already in use is worth another token; other errors would come back on each
    // attempt.
    if (errno != EEXIST) fail_with_errno(shown, errno);
  }
  fail_with_errno(shown, EEXIST);
}

// Closing also gives up the lock taken in `create`.
void StagedFile::close_file() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void StagedFile::commit() {
  // If the mode cannot be set the rename is not tried, and the old target stays as it was.
  if (::fchmod(fd_, final_mode_) != 0 || ::rename(path_.c_str(), target_.c_str()) != 0) {
    // Saved first, because the unlink and close in `discard` may change errno.
    const int error_number = errno;
    discard();
    fail_with_errno(shown_, error_number);
  }
  // Only after the rename has succeeded is the staging name given up; clearing it keeps the
  // destructor from unlinking. The lock goes last, with the close.
  path_.clear();
  registered_.release();
  close_file();
}

// May be called repeatedly: an empty path and a closed descriptor are skipped.
void StagedFile::discard() {
  if (!path_.empty()) ::unlink(path_.c_str());
  path_.clear();
  registered_.release();
  close_file();
}

// The descriptor stays open and keeps its lock until the object ends.
void StagedFile::forget_name() {
  path_.clear();
  registered_.release();
}

void commit_together(const std::vector<StagedFile*>& files) {
  if (files.empty()) return;
  const fs::path folder = files.front()->path().parent_path();
  const bool one_folder = std::all_of(files.begin(), files.end(), [&](const StagedFile* file) {
    return file->path().parent_path() == folder;
  });
  // Taken before the signals are held, so that a run waiting for its turn can still be ended.
  std::optional<FolderLock> lock;
  // A single file needs no record, since one rename either happens or does not.
  if (one_folder && files.size() > 1) lock.emplace(folder);
  fs::path record;
  EndingSignalsHeld held;
  if (lock) {
    std::vector<std::string> targets;
    for (const StagedFile* file : files) targets.push_back(file->target().filename().string());
    // Must come before this run's renames. If an older record were left, a later run could follow
    // it and put the dead run's files over the newer ones.
    finish_interrupted_commits_held(folder, targets);
    record = write_commit_record(files);
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    try {
      files[i]->commit();
    } catch (...) {
      // Of three files where the second fails, the first stays in place, the second was already
      // discarded by its own commit, and the third is removed here.
      for (std::size_t j = i + 1; j < files.size(); ++j) files[j]->discard();
      if (!record.empty()) ::unlink(record.c_str());
      throw;
    }
  }
  // If the process dies just before this, a later run finds the listed names gone, skips them and
  // removes the record.
  if (!record.empty()) ::unlink(record.c_str());
}

std::vector<fs::path> finish_interrupted_commits(const fs::path& folder,
                                                 const std::vector<std::string>& target_names) {
  // commit_together calls the `_held` form instead: a second flock through a new descriptor would
  // wait for the lock that the same process already holds.
  const FolderLock lock(folder);
  return finish_interrupted_commits_held(folder, target_names);
}

// --- Leftovers
// ------------------------------------------------------------------------------------

std::vector<fs::path> remove_dead_staging_files(const fs::path& folder,
                                                const std::vector<std::string>& target_names,
                                                std::vector<fs::path>* not_removed) {
  std::vector<fs::path> removed;
  std::vector<std::string> listed;
  // Names from incomplete records and from those of live processes are spared too.
  for (const CommitRecord& record : commit_records(folder, target_names)) {
    listed.insert(listed.end(), record.staged.begin(), record.staged.end());
  }
  std::error_code error;
  for (fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, error), end;
       !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    const std::optional<StagingFileName> parsed = parse_staging_file_name(name);
    if (!parsed ||
        std::find(target_names.begin(), target_names.end(), parsed->target_name) ==
            target_names.end() ||
        std::find(listed.begin(), listed.end(), name) != listed.end()) {
      continue;
    }
    const fs::path path = folder / name;
    // Both tests are needed: the pid in a name may be gone while some process still holds the
    // file's lock, and where locks do not work only the pid tells.
    if (!process_is_gone(parsed->pid) || !left_by_dead_run(path)) continue;
    if (::unlink(path.c_str()) == 0) {
      removed.push_back(path);
    } else if (errno != ENOENT && not_removed != nullptr) {
      not_removed->push_back(path);
    }
  }
  return removed;
}

// --- CreatedFolders
// -------------------------------------------------------------------------------

CreatedFolders& CreatedFolders::operator=(CreatedFolders&& other) noexcept {
  if (this != &other) {
    // The folders this guard already had are removed first, as its destructor would have done.
    remove();
    created_ = std::move(other.created_);
    registered_ = std::move(other.registered_);
    other.created_.clear();
    other.registered_.clear();
  }
  return *this;
}

void CreatedFolders::create(const fs::path& folder, std::error_code& error) {
  // The folders that are missing now, innermost first; "." and ".." name folders that exist.
  std::vector<fs::path> missing;
  // For "out/a/b" where only "out" exists, this collects "out/a/b" and then "out/a". A trailing
  // slash gives an empty file name and is stepped over.
  for (fs::path p = folder; !p.empty() && p != p.root_path(); p = p.parent_path()) {
    if (p.filename() == "." || p.filename() == ".." || p.filename().empty()) continue;
    struct stat info {};
    if (::lstat(p.c_str(), &info) == 0 || errno != ENOENT) break;
    missing.push_back(p);
  }
  fs::create_directories(folder, error);
  // Runs even after a failure, to pick up the folders made before it. The walk is outermost first,
  // so once one is absent the inner ones cannot exist.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    struct stat info {};
    if (::lstat(it->c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) break;
    created_.push_back(*it);
    registered_.emplace_back(it->native(), CleanupEntry::Kind::folder);
  }
  if (error) remove();
}

void CreatedFolders::keep() {
  created_.clear();
  registered_.clear();
}

void CreatedFolders::remove() {
  // Innermost first, so that a parent is empty by its turn; rmdir refuses a folder that still
  // holds something.
  for (auto it = created_.rbegin(); it != created_.rend(); ++it) ::rmdir(it->c_str());
  created_.clear();
  registered_.clear();
}

// --- FolderLock
// -----------------------------------------------------------------------------------

FolderLock::FolderLock(const fs::path& folder) {
  fd_ = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) return;
  // A signal handler may interrupt the wait, which then starts again.
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    ::close(fd_);  // no locks on this file system
    fd_ = -1;
    return;
  }
}

// Closing the descriptor releases the lock, so no explicit unlock is needed.
FolderLock::~FolderLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace ledgerloom
