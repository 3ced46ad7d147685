/*
 * Exercises staging names, single and paired commits, cleanup after dead runs and the folder guard
 * on real files in temporary folders. Whether a run is dead is judged by its pid and its file
 * lock, so the tests fork real child processes: some stage a file and wait to be killed, others
 * exit at once to supply a pid that is gone. Half-finished commits are built by hand from staging
 * names and a record text, then passed to the functions a later run would call. Most checks
 * compare the folder's listing, which also shows stray files.
 */
#include "engine/base/output_staging.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "engine/base/error.h"
#include "engine/testing/temp_folder.h"

namespace ledgerloom {
namespace {

using test_support::TempFolder;
namespace fs = std::filesystem;

TEST(StagingFileName, SaysWhatItReplacesAndWhoWritesIt) {
  EXPECT_EQ(staging_file_name("report.xlsx", 4242, "k3x9q2mz"),
            ".report.xlsx.4242.k3x9q2mz.unfinished");
  struct Case {
    std::string name;
    std::optional<std::string> target;  // nullopt: not a staging name
    // Left at 0 in the rows that are not staging names, where it is not compared.
    pid_t pid = 0;
  };
  const std::vector<Case> cases = {
      {".report.xlsx.4242.k3x9q2mz.unfinished", "report.xlsx", 4242},
      {".a.b.c.1.00000000.unfinished", "a.b.c", 1},
      {".zip totals.xlsx.2147483647.abcdefgh.unfinished", "zip totals.xlsx", 2147483647},
      // Not ours: the older temporary name, another suffix, a bad token, no target.
      {".report.xlsx.k3x9q2mz.tmp", std::nullopt},
      {".report.xlsx.4242.k3x9q2mz.unfinishe", std::nullopt},
      {"report.xlsx.4242.k3x9q2mz.unfinished", std::nullopt},
      {".report.xlsx.4242.K3X9Q2MZ.unfinished", std::nullopt},
      {".report.xlsx.4242.k3x9q2m.unfinished", std::nullopt},
      {"..4242.k3x9q2mz.unfinished", std::nullopt},
      {".4242.k3x9q2mz.unfinished", std::nullopt},
      // A pid that no process has: 0 would name the whole process group, -1 every process.
      {".report.xlsx.0.k3x9q2mz.unfinished", std::nullopt},
      {".report.xlsx.-1.k3x9q2mz.unfinished", std::nullopt},
      {".report.xlsx.042.k3x9q2mz.unfinished", std::nullopt},
      {".report.xlsx.99999999999.k3x9q2mz.unfinished", std::nullopt},
      {".report.xlsx.2147483648.k3x9q2mz.unfinished", std::nullopt},
      {".report.xlsx.12a.k3x9q2mz.unfinished", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parsed = parse_staging_file_name(c.name);
    // An assertion rather than an expectation, because the lines below read through both
    // optionals.
    ASSERT_EQ(parsed.has_value(), c.target.has_value());
    if (!parsed) continue;
    EXPECT_EQ(parsed->target_name, *c.target);
    EXPECT_EQ(parsed->pid, c.pid);
  }
}

TEST(StagedFile, IsOwnerOnlyUntilCommittedThenTakesTheModeOfWhatItReplaces) {
  TempFolder folder;
  const fs::path target = folder.path() / "report.xlsx";
  // The temporary stream closes at the end of the statement, so the old content is on file before
  // the mode is changed.
  std::ofstream(target) << "old";
  ::chmod(target.c_str(), 0640);
  // Has to follow the chmod: `create` reads the target's 0640 now and applies it only in `commit`.
  StagedFile staged = StagedFile::create(target, target, O_WRONLY);
  struct stat info {};
  ASSERT_EQ(::stat(staged.path().c_str(), &info), 0);
  // The staging file has its own mode and has not yet taken over the 0640.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  const auto parsed = parse_staging_file_name(staged.path().filename().string());
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->target_name, "report.xlsx");
  EXPECT_EQ(parsed->pid, ::getpid());
  ASSERT_EQ(::write(staged.fd(), "new", 3), 3);
  staged.commit();
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  // A single entry shows that the staging name was renamed and not copied.
  EXPECT_EQ(folder.listing(), std::vector<std::string>{"report.xlsx"});
  EXPECT_EQ(folder.read("report.xlsx"), "new");
}

// A child process that stages a file for `target` and then waits to be killed; returns its pid
// once the file exists.
pid_t stage_in_child(const fs::path& target) {
  // The pipe tells the parent when the file is there; without it the parent could list the folder
  // too early.
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  const pid_t child = ::fork();
  // The child never leaves this branch, so it cannot go on to run the rest of the test.
  if (child == 0) {
    ::close(ready[0]);
    // The child's open descriptor holds the lock. SIGKILL runs no destructors, so the file
    // outlives the child while its lock does not.
    StagedFile staged = StagedFile::create(target, target, O_WRONLY);
    (void)!::write(ready[1], "x", 1);
    while (true) ::pause();
  }
  ::close(ready[1]);
  // The read blocks until the child has written its byte. The parent closed its own writing end
  // first, so if the child dies early the read ends instead of hanging.
  char byte;
  (void)!::read(ready[0], &byte, 1);
  ::close(ready[0]);
  return child;
}

// Uses the parser itself as the filter, so names that merely look similar are left out.
std::vector<std::string> staging_files_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (parse_staging_file_name(entry.path().filename().string())) {
      names.push_back(entry.path().filename().string());
    }
  }
  return names;
}

TEST(RemoveDeadStagingFiles, RemovesOnlyWhatDeadProcessesLeftForTheNamedTargets) {
  TempFolder folder;
  const fs::path target = folder.path() / "report.xlsx";
  const pid_t live = stage_in_child(target);
  const pid_t killed = stage_in_child(target);
  const pid_t other_target = stage_in_child(folder.path() / "other.xlsx");
  ASSERT_GT(live, 0);
  ASSERT_GT(killed, 0);
  ASSERT_GT(other_target, 0);
  // The wait matters as much as the kill: a child that has not been reaped still counts as
  // existing for kill(pid, 0), and its file would be kept.
  for (pid_t pid : {killed, other_target}) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  // Names the tools never write stay, whatever they look like.
  folder.write(".report.xlsx.k3x9q2mz.tmp", "older naming");
  // Differs from a real staging name only in the missing leading dot.
  folder.write("report.xlsx.1.k3x9q2mz.unfinished", "not hidden");
  // One file for each child; the two written by hand do not parse.
  ASSERT_EQ(staging_files_in(folder.path()).size(), 3u);

  // Only "report.xlsx" is named, so the file for "other.xlsx" must stay although its process is
  // dead.
  const std::vector<fs::path> removed = remove_dead_staging_files(folder.path(), {"report.xlsx"});
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(parse_staging_file_name(removed[0].filename().string())->pid, killed);
  std::vector<pid_t> left;
  for (const std::string& name : staging_files_in(folder.path())) {
    left.push_back(parse_staging_file_name(name)->pid);
  }
  // Directory order is unspecified and pids need not rise, so both lists are sorted before they
  // are compared.
  std::sort(left.begin(), left.end());
  std::vector<pid_t> expected = {live, other_target};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected);
  EXPECT_TRUE(fs::exists(folder.path() / ".report.xlsx.k3x9q2mz.tmp"));
  EXPECT_TRUE(fs::exists(folder.path() / "report.xlsx.1.k3x9q2mz.unfinished"));

  // A live process's file goes once it is dead.
  ::kill(live, SIGKILL);
  ::waitpid(live, nullptr, 0);
  EXPECT_EQ(remove_dead_staging_files(folder.path(), {"report.xlsx"}).size(), 1u);
  // A second pass finds nothing, since the first one really removed the file.
  EXPECT_EQ(remove_dead_staging_files(folder.path(), {"report.xlsx"}).size(), 0u);
}

TEST(RemoveDeadStagingFiles, KeepsAFileWhoseLockIsHeldWhateverItsNameSays) {
  TempFolder folder;
  const fs::path target = folder.path() / "report.xlsx";
  const pid_t writer = stage_in_child(target);
  ASSERT_GT(writer, 0);
  // The same file under the name of a process that is gone (a pid that was reused, say).
  const pid_t gone = ::fork();
  // _exit ends the child without running the exit handlers and stream flushes it shares with the
  // test program.
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  // Just one child has staged a file here, so the first name is the writer's.
  const std::string name = staging_files_in(folder.path()).at(0);
  const std::string renamed = staging_file_name("report.xlsx", gone, "aaaaaaaa");
  // Renaming leaves the lock in force, because flock belongs to the open file and not to its name.
  fs::rename(folder.path() / name, folder.path() / renamed);
  // The pid in the name is gone, so only the writer's lock can keep the file.
  EXPECT_TRUE(remove_dead_staging_files(folder.path(), {"report.xlsx"}).empty());
  EXPECT_TRUE(fs::exists(folder.path() / renamed));
  ::kill(writer, SIGKILL);
  ::waitpid(writer, nullptr, 0);
  // The kill closed the writer's descriptor and so freed the lock; the same name may now go.
  EXPECT_EQ(remove_dead_staging_files(folder.path(), {"report.xlsx"}).size(), 1u);
}

TEST(CreatedFolders, RemovesTheFoldersItCreatedUnlessKept) {
  TempFolder folder;
  fs::create_directory(folder.path() / "existing");
  {
    // The block ends the guard's life, which is what triggers the removal checked after it.
    CreatedFolders created;
    std::error_code error;
    created.create(folder.path() / "existing" / "a" / "b", error);
    ASSERT_FALSE(error);
    EXPECT_TRUE(fs::is_directory(folder.path() / "existing" / "a" / "b"));
  }
  // "existing" is empty again but stays, because the guard recorded only "a" and "b" as missing
  // beforehand.
  EXPECT_EQ(folder.listing(), std::vector<std::string>{"existing"});
  {
    // A folder that holds something by the end stays, and so do the folders above it.
    CreatedFolders created;
    std::error_code error;
    created.create(folder.path() / "existing" / "a" / "b", error);
    // Written while the guard is alive: "b" is empty and goes, but rmdir refuses "a" because of
    // this file.
    folder.write("existing/a/kept.txt", "kept");
  }
  EXPECT_EQ(folder.listing(),
            (std::vector<std::string>{"existing", "existing/a", "existing/a/kept.txt"}));
  {
    CreatedFolders created;
    std::error_code error;
    created.create(folder.path() / "new" / "c", error);
    // Empties the guard's lists, so its destructor has nothing to remove.
    created.keep();
  }
  EXPECT_TRUE(fs::is_directory(folder.path() / "new" / "c"));
  {
    // A failure part-way removes what it made on the way.
    folder.write("file", "a file");
    CreatedFolders created;
    std::error_code error;
    // "file" is a regular file, so no folder can be made under it; the guard records nothing and
    // must leave the file alone.
    created.create(folder.path() / "file" / "d", error);
    EXPECT_TRUE(error);
  }
  EXPECT_EQ(folder.read("file"), "a file");
}

// The state a run leaves when it is killed in the middle of committing a pair: both workbooks
// staged under its pid, its commit record, and the first `renamed` of them already in place.
struct HalfCommitted {
  // False leaves out the closing "end" line, as if the run had died while writing.
  bool record_complete = true;
  // Counts from the front, matching the order in which a commit renames.
  std::size_t renamed = 1;
};

// The child is reaped before its pid is returned; otherwise it would still be found as a process
// and its commit would pass for a live one.
pid_t dead_pid() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

TEST(FinishInterruptedCommits, PutsTheRestOfADeadRunsPairInPlace) {
  struct Case {
    const char* what;
    HalfCommitted state;
    std::vector<std::string> expected;  // the two targets' contents afterwards
  };
  // With a complete record both targets end up new, whichever renames were done: a staged name
  // that is already gone is skipped. Without the end line both stay old, so the pair is never
  // mixed.
  const std::vector<Case> cases = {
      {"killed between the renames", {true, 1}, {"new a", "new b"}},
      {"killed after the record, before the renames", {true, 0}, {"new a", "new b"}},
      {"killed while writing the record", {false, 0}, {"old a", "old b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    folder.write("a.xlsx", "old a");
    folder.write("b.xlsx", "old b");
    const pid_t pid = dead_pid();
    // The tokens are fixed but well formed, eight letters each, so that the names parse like real
    // ones.
    const std::vector<std::string> staged = {staging_file_name("a.xlsx", pid, "aaaaaaaa"),
                                             staging_file_name("b.xlsx", pid, "bbbbbbbb")};
    folder.write(staged[0], "new a");
    folder.write(staged[1], "new b");
    std::string record = "ledgerloom commit 1\n" + staged[0] + "\n" + staged[1] + "\n";
    if (c.state.record_complete) record += "end\n";
    // The record is named after the first staged file, and that name is where the dead run's pid
    // is read from.
    folder.write(staged[0] + ".commit", record);
    for (std::size_t i = 0; i < c.state.renamed; ++i) {
      fs::rename(folder.path() / staged[i], folder.path() / (i == 0 ? "a.xlsx" : "b.xlsx"));
    }
    const std::vector<std::string> targets = {"a.xlsx", "b.xlsx"};

    // The plain cleanup leaves what the record lists to the commit's finishing.
    if (c.state.record_complete) {
      // Checked before finishing: deleting the listed files here would lose the new contents that
      // the record promises.
      EXPECT_TRUE(remove_dead_staging_files(folder.path(), targets).empty());
    }
    finish_interrupted_commits(folder.path(), targets);
    // Needed for the incomplete record: finishing removes only the record, and this call then
    // removes the two staged files.
    remove_dead_staging_files(folder.path(), targets);
    // Nothing but the targets may remain, neither a staging file nor a record.
    EXPECT_EQ(folder.listing(), targets);
    EXPECT_EQ(std::vector<std::string>({folder.read("a.xlsx"), folder.read("b.xlsx")}), c.expected);
  }
}

TEST(FinishInterruptedCommits, LeavesALiveRunsCommitAlone) {
  TempFolder folder;
  // This process's own pid stands for a live run, since process_is_gone never reports the caller
  // as gone.
  const std::string staged = staging_file_name("a.xlsx", ::getpid(), "aaaaaaaa");
  folder.write(staged, "new a");
  folder.write(staged + ".commit", "ledgerloom commit 1\n" + staged + "\nend\n");
  EXPECT_TRUE(finish_interrupted_commits(folder.path(), {"a.xlsx"}).empty());
  // The record is complete, so only the live pid keeps it from being carried out.
  EXPECT_EQ(folder.listing(), (std::vector<std::string>{staged, staged + ".commit"}));
}

TEST(CommitTogether, ReplacesThePairAndLeavesNoRecord) {
  TempFolder folder;
  folder.write("a.xlsx", "old a");
  StagedFile a = StagedFile::create(folder.path() / "a.xlsx", "a.xlsx", O_WRONLY);
  // This target does not exist yet, so the pair covers both replacing a file and creating one.
  StagedFile b = StagedFile::create(folder.path() / "b.xlsx", "b.xlsx", O_WRONLY);
  ASSERT_EQ(::write(a.fd(), "new a", 5), 5);
  ASSERT_EQ(::write(b.fd(), "new b", 5), 5);
  // Two files in one folder take the path with the lock and the record.
  commit_together({&a, &b});
  EXPECT_EQ(folder.listing(), (std::vector<std::string>{"a.xlsx", "b.xlsx"}));
  EXPECT_EQ(folder.read("a.xlsx") + folder.read("b.xlsx"), "new anew b");
}

}  // namespace
}  // namespace ledgerloom
