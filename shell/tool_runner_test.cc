#include "shell/tool_runner.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <optional>

#include "engine/base/error.h"
#include "engine/testing/test_support.h"
#include "shell/testing/temp_folder.h"

namespace ledgerloom::shell {
namespace {

namespace fs = std::filesystem;
using ::ledgerloom::test_support::error_message;
using test_support::place_standin;
using test_support::TempFolder;

// UTF-8 for the replacement character U+FFFD, which lossy decoding puts where bytes are not valid
// UTF-8. Joined with + rather than written into longer literals, because a "b" right after \xBD
// would be read as another hex digit.
const std::string FFFD = "\xEF\xBF\xBD";

// Both calls pass a project root, so the first also shows that a resource folder wins over it.
TEST(ResourcePathTest, AppendsPartsToTheResourceFolderElseTheProjectRoot) {
  EXPECT_EQ(resource_path(fs::path("/opt/res"), "/src/proj", {"config", "apportionment_zips.xlsx"}),
            fs::path("/opt/res/config/apportionment_zips.xlsx"));
  EXPECT_EQ(resource_path(std::nullopt, "/src/proj", {"tools", "ziptally"}),
            fs::path("/src/proj/tools/ziptally"));
}

// On other systems just the shape is checked; MatchesRegex has to match the whole name, so exactly
// one hyphen is allowed.
TEST(PlatformFolderTest, NamesTheOperatingSystemAndProcessor) {
#if defined(__linux__) && defined(__x86_64__)
  EXPECT_EQ(platform_folder_name(), "linux-x64");
#elif defined(__linux__) && defined(__aarch64__)
  EXPECT_EQ(platform_folder_name(), "linux-arm64");
#endif
  EXPECT_THAT(std::string(platform_folder_name()),
              ::testing::MatchesRegex("[a-z0-9_]+-[a-z0-9_]+"));
}

// A resource folder in a fresh temporary folder, with the places the runner looks at.
class ToolLocationTest : public ::testing::Test {
 protected:
  fs::path platform_place(const std::string& tool) const {
    return resources() / "tools" / std::string(platform_folder_name()) / tool;
  }
  fs::path plain_place(const std::string& tool) const { return resources() / "tools" / tool; }
  fs::path resources() const { return temp_.path() / "resources"; }
  fs::path root() const { return temp_.path() / "project"; }

  // The fixture creates neither "resources" nor "project" inside it, so a test starts with no tool
  // installed.
  TempFolder temp_;
};

TEST_F(ToolLocationTest, PrefersThePlatformFolderWhenItsEntryCanBeExamined) {
  // A dangling link cannot be examined, so the plain folder is used; a folder can, so it is kept
  // (and then fails to start).
  enum Setup { platform_only, plain_only, both, neither, dangling_link, folder };
  // With neither file present the plain path is still returned: the lookup reports no error and
  // leaves that to the start of the tool.
  const struct {
    Setup setup;
    bool expect_platform;
  } cases[] = {{platform_only, true}, {plain_only, false},    {both, true},
               {neither, false},      {dangling_link, false}, {folder, true}};
  for (const auto& c : cases) {
    // The cases share one folder, so a tool left by the case before would change which path is
    // chosen.
    fs::remove_all(resources());
    const fs::path platform = platform_place("ziptally");
    const fs::path plain = plain_place("ziptally");
    if (c.setup == platform_only || c.setup == both) place_standin(platform, ECHO_TOOL);
    if (c.setup == plain_only || c.setup == both) place_standin(plain, ECHO_TOOL);
    if (c.setup == dangling_link) place_standin(platform, resources() / "nowhere");
    if (c.setup == folder) fs::create_directories(platform);
    EXPECT_EQ(tool_executable_path(resources(), root(), "ziptally"),
              c.expect_platform ? platform : plain)
        << "case " << c.setup;
  }
}

TEST_F(ToolLocationTest, RunsTheToolInThePlatformFolderOverThePlainOne) {
  place_standin(platform_place("ziptally"), ECHO_TOOL);
  place_standin(plain_place("ziptally"), FAILING_TOOL);
  EXPECT_EQ(run_tool(resources(), root(), "ziptally", {"x"}).stdout_text, "x\n");
  EXPECT_TRUE(test_support::has_run(platform_place("ziptally")));
  EXPECT_FALSE(test_support::has_run(plain_place("ziptally")));
}

TEST_F(ToolLocationTest, FindsAToolInstalledOnlyInThePlainFolder) {
  place_standin(plain_place("rowmask"), ECHO_TOOL);
  EXPECT_EQ(run_tool(resources(), root(), "rowmask", {"y"}).stdout_text, "y\n");
}

TEST_F(ToolLocationTest, UsesTheProjectRootWhenThereIsNoResourceFolder) {
  // Without a resource folder the root takes its place, with the same "tools" and platform folders
  // below it.
  place_standin(root() / "tools" / std::string(platform_folder_name()) / "ziptally", ECHO_TOOL);
  EXPECT_EQ(run_tool(std::nullopt, root(), "ziptally", {"z"}).stdout_text, "z\n");
}

// The three steps build on each other in one folder: nothing installed, then a folder under the
// tool's name, then a file without execute permission.
TEST_F(ToolLocationTest, ReportsAToolThatCannotStart) {
  EXPECT_EQ(error_message([&] { run_tool(resources(), root(), "ziptally", {}); }),
            "Could not run ziptally: No such file or directory");

  fs::create_directories(platform_place("rowmask"));  // a folder where the program should be
  EXPECT_EQ(error_message([&] { run_tool(resources(), root(), "rowmask", {}); }),
            "Could not run rowmask: Permission denied");

  // Nothing is in the platform place for ziptally, so the plain one is used. Its parent folder
  // exists because create_directories above made "tools" on the way to the rowmask folder; an
  // ofstream creates no folders itself.
  const fs::path not_executable = plain_place("ziptally");
  // The stream is a temporary, so the script is written out and closed at the end of this
  // statement.
  std::ofstream(not_executable) << "#!/bin/sh\necho hello\n";
  // With no execute bit set for anyone, the start is refused even when the tests run as root.
  fs::permissions(not_executable, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(error_message([&] { run_tool(resources(), root(), "ziptally", {}); }),
            "Could not run ziptally: Permission denied");
}

// The stand-in tool placed as "ziptally", told how to behave by its first argument.
class ToolRunTest : public ToolLocationTest {
 protected:
  void SetUp() override { place_standin(platform_place("ziptally"), STANDIN_TOOL); }
  ToolOutput run(std::vector<std::string> arguments) {
    return run_tool(resources(), root(), "ziptally", arguments);
  }
  std::string failure(std::vector<std::string> arguments) {
    return error_message([&] { run(arguments); });
  }
};

TEST_F(ToolRunTest, AFailedToolGivesItsStandardErrorUnlessThatIsBlank) {
  // The message is taken from standard error, or from standard output if the former is blank, and
  // is empty if both are. The chosen text keeps its leading spaces and final newline.
  const struct {
    std::string behaviour;
    std::string error;
  } cases[] = {
      {"fail-with-error-on-stderr", "  Error: told on standard error\n"},  // untrimmed
      {"fail-with-error-on-stdout", "Error: told on standard output\n"},   // stderr: only spaces
      {"fail-silently", ""},
      {"fail-with-status-3", "status three\n"},
      // Ended from outside: what happened, above what it printed.
      {"die-by-signal",
       "ziptally stopped unexpectedly (signal 9); the computer may have run out of memory.\n"
       "killed midway\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure({c.behaviour}), c.error) << c.behaviour;
}

TEST_F(ToolRunTest, StatusZeroSucceedsWhateverWasPrintedOnStandardError) {
  const ToolOutput output = run({"succeed-with-stderr"});
  EXPECT_EQ(output.stdout_text, "report written\n");
  EXPECT_EQ(output.stderr_text, "a warning\n");
}

TEST_F(ToolRunTest, DecodesBothStreamsLossily) {
  const ToolOutput output = run({"print-invalid-utf8"});
  EXPECT_EQ(output.stdout_text, "a" + FFFD + "b" + FFFD);
  // The euro sign's three bytes are valid and come through whole; just the stray byte before the
  // bracket is replaced.
  EXPECT_EQ(output.stderr_text, FFFD + "(\xE2\x82\xAC");
}

TEST_F(ToolRunTest, PassesEachArgumentUnchangedWithoutAShell) {
  const std::vector<std::string> arguments = {
      "", "two words", "*", "$HOME", "a\"b'c", "; echo no", "~/clients.csv", "K\xC3\xBCnden"};
  std::vector<std::string> command = {"print-arguments"};
  command.insert(command.end(), arguments.begin(), arguments.end());
  std::string expected;
  for (const std::string& argument : arguments) expected += argument + "\n";
  EXPECT_EQ(run(command).stdout_text, expected);
  // The length 9 counts the NUL, which would otherwise end the string at "cut". Program arguments
  // end at a NUL, so such a value cannot be passed whole and is refused.
  EXPECT_EQ(failure({"print-arguments", std::string("cut\0short", 9)}),
            "Could not run ziptally: an argument contains a NUL character");
}

TEST_F(ToolRunTest, InheritsTheWorkingFolderAndTheEnvironment) {
  // The working folder belongs to the whole test process, so it is saved here and restored before
  // the expectation.
  const fs::path previous = fs::current_path();
  fs::create_directories(temp_.path() / "work");
  fs::current_path(temp_.path() / "work");
  ::setenv("LEDGERLOOM_TEST_VARIABLE", "inherited value", 1);
  const ToolOutput output = run({"print-working-folder-and-variable", "LEDGERLOOM_TEST_VARIABLE"});
  ::unsetenv("LEDGERLOOM_TEST_VARIABLE");
  fs::current_path(previous);
  // The path is made canonical because the temporary folder may be reached through a link, while
  // the tool reports the resolved folder.
  EXPECT_EQ(output.stdout_text,
            fs::canonical(temp_.path() / "work").string() + "\ninherited value\n");
}

TEST_F(ToolRunTest, TheToolReadsEndOfInputAtOnce) {
  // The test's own standard input holds unread bytes and stays open: a tool that inherited it
  // would count them (or wait forever).
  int feed[2];
  ASSERT_EQ(::pipe(feed), 0);
  // Four bytes fit in the pipe's buffer, so this write does not block although nobody reads.
  ASSERT_EQ(::write(feed[1], "leak", 4), 4);
  // Keeps the real standard input under another number, so that it can be put back after the run.
  const int saved_stdin = ::dup(STDIN_FILENO);
  ::dup2(feed[0], STDIN_FILENO);
  const ToolOutput output = run({"read-stdin"});
  ::dup2(saved_stdin, STDIN_FILENO);
  for (int fd : {saved_stdin, feed[0], feed[1]}) ::close(fd);
  EXPECT_EQ(output.stdout_text, "read 0 bytes\n");
}

TEST_F(ToolRunTest, CapturesMegabytesOnBothStreamsInFull) {
  const ToolOutput output = run({"flood", "4"});
  // 4 << 20 is 4,194,304 bytes per stream, far more than a pipe holds. A runner that read one
  // stream to its end before the other would leave the tool blocked on a full pipe.
  EXPECT_EQ(output.stdout_text, std::string(4 << 20, 'o'));
  EXPECT_EQ(output.stderr_text, std::string(4 << 20, 'e'));
}

// Runs the stand-in followed: progress is collected, and the run can be cancelled.
class FollowedRunTest : public ToolRunTest {
 protected:
  // The cancellation is attached to each run, the progress callback just on request. The result is
  // empty when the run was cancelled; a tool that fails throws as in a plain run.
  std::optional<ToolOutput> follow(std::vector<std::string> arguments, bool with_progress) {
    ToolWatch watch;
    // The watch holds a bare pointer; the fixture's member outlives the call.
    watch.cancellation = &cancellation_;
    if (with_progress) {
      watch.on_progress = [this](const ToolProgress& progress) {
        lines_.push_back(progress.stage + " " + std::to_string(progress.done) + " " +
                         std::to_string(progress.total));
        if (cancel_on_progress_) cancellation_.cancel();
      };
    }
    return run_tool_watched(resources(), root(), "ziptally", arguments, watch);
  }

  RunCancellation cancellation_;
  // One "stage done total" entry per report, such as "matching 5 8". Entries add up over the runs
  // of a test.
  std::vector<std::string> lines_;
  bool cancel_on_progress_ = false;
};

TEST_F(FollowedRunTest, TheChannelIsThereOnlyWhenProgressIsFollowed) {
  // Without a follower the tool's start is the plain one: no variable, descriptor 3 closed, even
  // when the program itself has a descriptor 3 and the variable set.
  const int held = ::fcntl(3, F_GETFD) >= 0 ? -1 : ::open("/dev/null", O_RDONLY);  // lowest free
  // open returns the lowest free number, which is 3 if 0 to 2 are in use; this makes sure of it,
  // since the checks below mean little otherwise.
  ASSERT_GE(::fcntl(3, F_GETFD), 0);
  ::setenv("LEDGERLOOM_PROGRESS_FD", "3", 1);
  const std::optional<ToolOutput> plain = follow({"report-progress"}, false);
  ::unsetenv("LEDGERLOOM_PROGRESS_FD");
  EXPECT_EQ(plain->stdout_text, "channel 3 closed\n");  // inherited as it was, and of no use
  const std::optional<ToolOutput> bare = follow({"report-progress"}, false);
  EXPECT_EQ(bare->stdout_text, "channel (unset) closed\n");
  EXPECT_TRUE(lines_.empty());

  const std::optional<ToolOutput> followed = follow({"report-progress"}, true);
  EXPECT_EQ(followed->stdout_text, "channel 3 open\n");
  EXPECT_EQ(followed->stderr_text, "");
  // A malformed line is dropped; a line split over two writes arrives whole.
  EXPECT_EQ(lines_, (std::vector<std::string>{"reading_clients 0 10", "reading_clients 10 10",
                                              "matching 5 8"}));
  // Closed just when this test opened it; -1 means that descriptor 3 was there before.
  if (held >= 0) ::close(held);
}

TEST_F(FollowedRunTest, OutputAndFailuresAreThoseOfAnUnfollowedRun) {
  for (const std::string behaviour :
       {"succeed-with-stderr", "fail-with-error-on-stdout", "print-invalid-utf8"}) {
    std::string plain_error, followed_error;
    // An optional stays empty when its run throws, so comparing has_value compares success with
    // failure, and the assertion guards the dereferences below.
    std::optional<ToolOutput> plain, followed;
    try {
      plain = run({behaviour});
    } catch (const Error& e) {
      plain_error = e.what();
    }
    try {
      followed = follow({behaviour}, true);
    } catch (const Error& e) {
      followed_error = e.what();
    }
    EXPECT_EQ(plain_error, followed_error) << behaviour;
    ASSERT_EQ(plain.has_value(), followed.has_value()) << behaviour;
    if (plain) {
      EXPECT_EQ(plain->stdout_text, followed->stdout_text) << behaviour;
      EXPECT_EQ(plain->stderr_text, followed->stderr_text) << behaviour;
    }
  }
}

TEST_F(FollowedRunTest, ACancelEndsTheToolPolitelyOrByForce) {
  // The stand-in reports progress and then waits; the cancel comes with that report. The second
  // ignores SIGTERM and must be killed after the grace period.
  for (const std::string behaviour : {"progress-then-wait", "progress-then-ignore-term"}) {
    // Each case needs its own cancellation, as one already cancelled would keep the second tool
    // from starting.
    RunCancellation fresh;
    ToolWatch watch;
    watch.cancellation = &fresh;
    watch.on_progress = [&](const ToolProgress&) { fresh.cancel(); };
    EXPECT_FALSE(run_tool_watched(resources(), root(), "ziptally", {behaviour}, watch).has_value())
        << behaviour;
  }
}

TEST_F(FollowedRunTest, NothingStartsOnceCancelled) {
  place_standin(plain_place("ziptally"), ECHO_TOOL);
  fs::remove(platform_place("ziptally"));
  cancellation_.cancel();
  EXPECT_FALSE(follow({"x"}, true).has_value());
  EXPECT_FALSE(test_support::has_run(plain_place("ziptally")));
}

}  // namespace
}  // namespace ledgerloom::shell
