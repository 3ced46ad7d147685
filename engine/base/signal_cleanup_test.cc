/*
 * Checks the signal cleanup from outside, by letting it end real processes. Each test forks a
 * child that installs the handlers and then meets a signal, a file size limit or both, while the
 * parent waits and judges the wait status and, for staged files, what is left in the folder. The
 * folder object the parent checks is its own, so it survives the child's sudden end.
 */
#include "engine/base/signal_cleanup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "engine/base/output_staging.h"
#include "engine/testing/temp_folder.h"

namespace ledgerloom {
namespace {

using test_support::TempFolder;
namespace fs = std::filesystem;

// Runs `body` in a child that has installed the cleanup, and returns its wait status.
int status_of_child(const std::function<void()>& body, bool ignore_hangup_first = false) {
  // The fork keeps the handlers and a fatal signal out of the test runner, which goes on with the
  // next case.
  const pid_t child = ::fork();
  if (child == 0) {
    // Must come before the install, which reads the current disposition and passes over an ignored
    // signal.
    if (ignore_hangup_first) ::signal(SIGHUP, SIG_IGN);
    install_signal_cleanup();
    body();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return status;
}

TEST(SignalCleanup, AnEndingSignalRemovesWhatIsStagedAndEndsTheProcessWithIt) {
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    TempFolder folder;
    folder.write("a.xlsx", "old");
    const int status = status_of_child([&] {
      std::error_code error;
      CreatedFolders created;
      // Nested on purpose: `new` can go only after `sub`, and `sub` only after the staging file
      // inside it.
      created.create(folder.path() / "new" / "sub", error);
      StagedFile staged = StagedFile::create(folder.path() / "a.xlsx", "a.xlsx", O_WRONLY);
      StagedFile inner =
          StagedFile::create(folder.path() / "new" / "sub" / "b.xlsx", "b", O_WRONLY);
      ::kill(::getpid(), signal_number);
      ::pause();
    });
    // `WTERMSIG` means something only for a process that a signal ended, so `WIFSIGNALED` is
    // tested first.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << status;
    EXPECT_EQ(folder.listing(), std::vector<std::string>{"a.xlsx"});
    EXPECT_EQ(folder.read("a.xlsx"), "old");
  }
}

TEST(SignalCleanup, ASignalDuringACommitOfTwoEndsTheProcessOnlyOnceBothAreInPlace) {
  TempFolder folder;
  folder.write("a.xlsx", "old a");
  folder.write("b.xlsx", "old b");
  const int status = status_of_child([&] {
    StagedFile a = StagedFile::create(folder.path() / "a.xlsx", "a.xlsx", O_WRONLY);
    StagedFile b = StagedFile::create(folder.path() / "b.xlsx", "b.xlsx", O_WRONLY);
    (void)!::write(a.fd(), "new a", 5);
    (void)!::write(b.fd(), "new b", 5);
    {
      // With the count at one, the handler only notes SIGTERM and returns, so both commits run;
      // the guard's destructor then finds the signal pending and ends the child.
      EndingSignalsHeld held;
      ::kill(::getpid(), SIGTERM);
      a.commit();
      b.commit();
    }
    ::_exit(0);  // not reached: the held signal ends the process
  });
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_EQ(folder.listing(), (std::vector<std::string>{"a.xlsx", "b.xlsx"}));
  EXPECT_EQ(folder.read("a.xlsx") + folder.read("b.xlsx"), "new anew b");
}

TEST(SignalCleanup, ASignalIgnoredAtStartStaysIgnoredAndAFileSizeLimitFailsTheWrite) {
  TempFolder folder;
  const int status = status_of_child(
      [&] {
        ::kill(::getpid(), SIGHUP);
        // A write beyond the limit fails with EFBIG instead of ending the process.
        const rlimit limit = {1000, 1000};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const int fd = ::open(folder.path("big").c_str(), O_WRONLY | O_CREAT, 0600);
        const std::string bytes(2000, 'x');
        // The first write of 2000 bytes is cut short at the limit of 1000; the second starts at
        // the limit and can write nothing. The exit codes 3 and 4 tell which step went wrong.
        if (::write(fd, bytes.data(), bytes.size()) != 1000) ::_exit(3);
        if (::write(fd, bytes.data(), bytes.size()) >= 0 || errno != EFBIG) ::_exit(4);
        ::_exit(0);
      },
      /*ignore_hangup_first=*/true);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace ledgerloom
