/*
 * Exercises atomic writing on real files in a temporary folder, first where it succeeds and then
 * where it must refuse. The failing writes run in a forked child, because dropping root and
 * lowering the file size limit would otherwise carry over into later cases. The child sends its
 * error text back through a pipe, and the parent then checks that text and the files left on disk.
 */
#include "engine/base/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/base/error.h"
#include "engine/testing/temp_folder.h"

namespace ledgerloom {
namespace {

namespace fs = std::filesystem;
using test_support::TempFolder;

// Runs `body` in a child process, which may give up root (tests may run as root in containers)
// or take on limits; returns the message of the Error it threw, "" when none.
std::string error_in_child(const std::function<void()>& body, bool as_nobody) {
  int ends[2];
  if (::pipe(ends) != 0) return "pipe failed";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ends[0]);
    // The group is changed first, since a process that has given up root may no longer change it.
    // Exit status 3 makes the parent's status check fail, so a failed switch is not mistaken for a
    // result.
    if (as_nobody && ::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      ::_exit(3);
    }
    std::string message;
    try {
      body();
    } catch (const Error& error) {
      message = error.what();
    }
    const ssize_t ignored = ::write(ends[1], message.data(), message.size());
    (void)ignored;
    ::_exit(0);
  }
  ::close(ends[1]);
  std::string message;
  char buffer[512];
  // Reading ends when the child exits, as the parent has closed its own write end. It comes before
  // waitpid so that a child blocked on a full pipe cannot hang both.
  for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) message.append(buffer, n);
  ::close(ends[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return message;
}

TEST(WriteFileAtomically, WritesWholeThroughLinksAndMissingFoldersKeepingPermissions) {
  TempFolder folder;
  folder.write("real/kept.json", "old");
  ::chmod(folder.path("real/kept.json").c_str(), 0640);
  // The link's target is relative, so it is resolved from the folder that holds the link, not from
  // the working directory.
  fs::create_symlink("real/kept.json", folder.path() / "link.json");
  const std::string large(3'000'000, 'x');  // more than one write of a pipe or a page

  write_file_atomically(folder.path("link.json"), "new\n");
  write_file_atomically(folder.path("a/b/c/record.json"), large);
  // Six bytes replace three million, so any leftover tail of the longer file would show.
  write_file_atomically(folder.path("a/b/c/record.json"), "second");

  EXPECT_TRUE(fs::is_symlink(folder.path() / "link.json"));
  EXPECT_EQ(folder.read("real/kept.json"), "new\n");
  struct stat info {};
  ASSERT_EQ(::stat(folder.path("real/kept.json").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(folder.read("a/b/c/record.json"), "second");
  EXPECT_EQ(folder.listing("real"), std::vector<std::string>{"kept.json"});
  EXPECT_EQ(folder.listing("a/b/c"), std::vector<std::string>{"record.json"});
}

TEST(WriteFileAtomically, AFailureLeavesTheEarlierFileAndNoTemporaryOne) {
  TempFolder folder;
  const std::string kept = folder.write("out/kept.json", "earlier");
  folder.write("plain", "a file");
  folder.write("folder/inside", "kept");
  const std::string locked = folder.write("locked/kept.json", "earlier");
  // Without write permission on the folder, no staging file can be created in it, even though the
  // old file itself could be opened.
  fs::permissions(folder.path() / "locked", fs::perms::owner_read | fs::perms::owner_exec |
                                                fs::perms::others_read | fs::perms::others_exec);
  const std::string read_only = folder.write("open/kept.json", "earlier");
  // Here the folder is open to everyone, so a rename would succeed; only the file's own missing
  // write permission can cause the refusal.
  fs::permissions(folder.path() / "open", fs::perms::all);
  fs::permissions(read_only, fs::perms::owner_read | fs::perms::others_read);
  const struct {
    const char* what;
    std::string path;
    std::string message_start;
    bool as_nobody;
    bool limit_size;
  } cases[] = {
      {"a disk that fills up", kept, "Could not write " + kept + ": File too large.", false, true},
      {"a folder at the path", folder.path("folder"),
       "Could not write " + folder.path("folder") + ": Is a directory.", false, false},
      {"a file where a folder is needed", folder.path("plain/record.json"),
       "Could not create folder " + folder.path("plain") + ": ", false, false},
      {"a folder that may not be written", locked,
       "Could not write " + locked + ": Permission denied.", true, false},
      {"a file that may not be written", read_only,
       "Could not write " + read_only + ": Permission denied.", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string message = error_in_child(
        [&] {
          // With SIGXFSZ ignored, passing the limit makes write fail with EFBIG instead of killing
          // the child. Of the 200,000 bytes, the first 100,000 fit, so the failure comes after the
          // staging file already has contents.
          if (c.limit_size) {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit = {100'000, 100'000};
            ::setrlimit(RLIMIT_FSIZE, &limit);
          }
          write_file_atomically(c.path, std::string(200'000, 'y'));
        },
        c.as_nobody);
    // Only the start is compared, because the case with a file in place of a folder leaves the
    // system's reason open.
    EXPECT_TRUE(message.starts_with(c.message_start)) << message;
  }
  EXPECT_EQ(folder.read("out/kept.json"), "earlier");
  EXPECT_EQ(folder.read("locked/kept.json"), "earlier");
  EXPECT_EQ(folder.read("open/kept.json"), "earlier");
  EXPECT_EQ(folder.read("folder/inside"), "kept");
  // The full listing also catches a stray staging file or a newly created folder, which the
  // content checks above would miss.
  EXPECT_EQ(folder.listing(),
            (std::vector<std::string>{"folder", "folder/inside", "locked", "locked/kept.json",
                                      "open", "open/kept.json", "out", "out/kept.json", "plain"}));
}

}  // namespace
}  // namespace ledgerloom
