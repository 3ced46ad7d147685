// Where the report tool cannot write its workbook, it says so in one line, exits with status 1 and
// leaves whatever was at the output path as it was.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/testing/temp_folder.h"
#include "tests/process.h"

namespace ledgerloom::test {
namespace {

using test_support::TempFolder;

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr char OLD_WORKBOOK[] = "the workbook of an earlier run";

class ReportOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    // Inputs inside the test's folder, so that a run under another user can read them.
    for (const char* name : {"clients.csv", "transactions.csv"}) {
      fs::copy_file(fs::path(LEDGERLOOM_SOURCE_DIR) / "examples" / name, folder_.path() / name);
    }
    fs::copy_file(fs::path(LEDGERLOOM_SOURCE_DIR) / "config" / "apportionment_zips.csv",
                  folder_.path() / "zips.csv");
  }

  // Runs the report tool writing to `output`; as the user "nobody" when `unprivileged` and the
  // test runs as the superuser, whom permissions do not bind.
  ProcessResult ziptally(const std::string& output, bool unprivileged = false) const {
    std::vector<std::string> args = {"--clients",
                                     "clients.csv",
                                     "--transactions",
                                     "transactions.csv",
                                     "--apportionment-file",
                                     "zips.csv",
                                     "--output",
                                     output};
    ProcessOptions options;
    options.working_dir = folder_.path().string();
    if (unprivileged && ::geteuid() == 0) {
      args.insert(args.begin(),
                  {"--reuid=65534", "--regid=65534", "--clear-groups", ZIPTALLY_PATH});
      return run_program("/usr/bin/setpriv", args, options);
    }
    return run_program(ZIPTALLY_PATH, args, options);
  }

  TempFolder folder_;
};

TEST_F(ReportOutput, WritesTheWorkbookWhereItCan) {
  const ProcessResult result = ziptally(folder_.path("out/report.xlsx"));
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_THAT(folder_.read("out/report.xlsx"), StartsWith("PK"));
}

TEST_F(ReportOutput, RefusesAFolderAtTheOutputPath) {
  folder_.write("report.xlsx/kept.txt", "kept");
  const ProcessResult result = ziptally(folder_.path("report.xlsx"));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            "Error: Could not write " + folder_.path("report.xlsx") + ": Is a directory.\n");
  EXPECT_EQ(folder_.read("report.xlsx/kept.txt"), "kept");
  EXPECT_EQ(folder_.listing("report.xlsx"), std::vector<std::string>{"kept.txt"});
}

// A path that ends in "/" names a folder: the run refuses it before reading its inputs, and never
// writes a file of that name without the "/".
TEST_F(ReportOutput, APathEndingInASeparatorIsNeverWrittenAsAFile) {
  folder_.write("file.xlsx", OLD_WORKBOOK);
  fs::create_directory(folder_.path("folder"));
  const std::string names_a_folder =
      ": a path that ends in \"/\" names a folder, not a file; leave out the last \"/\".\n";
  const struct {
    std::string output;
    std::vector<std::string> more;
    std::string error;
  } cases[] = {
      {"sub/r.xlsx/", {}, "Error: Could not write sub/r.xlsx/" + names_a_folder},
      {"file.xlsx/", {}, "Error: Could not write file.xlsx/" + names_a_folder},
      {"r.xlsx", {"--summary-json", "record/"}, "Error: Could not write record/" + names_a_folder},
      {"r.xlsx",
       {"--summary-json", "file.xlsx/"},
       "Error: Could not write file.xlsx/" + names_a_folder},
      {"r.xlsx",
       {"--summary-json", "folder/"},
       "Error: Could not write folder/: Is a directory.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output + " " + ::testing::PrintToString(c.more));
    std::vector<std::string> args = {"--clients",        "clients.csv", "--transactions",
                                     "transactions.csv", "--output",    c.output};
    args.insert(args.end(), c.more.begin(), c.more.end());
    const ProcessResult result =
        run_program(ZIPTALLY_PATH, args, {.working_dir = folder_.path().string()});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.error);
    EXPECT_EQ(folder_.listing(), (std::vector<std::string>{"clients.csv", "file.xlsx", "folder",
                                                           "transactions.csv", "zips.csv"}));
    EXPECT_EQ(folder_.read("file.xlsx"), OLD_WORKBOOK);
  }
}

TEST_F(ReportOutput, LeavesAReadOnlyWorkbookAndAFolderItMayNotWriteAlone) {
  if (::geteuid() == 0 && !fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "no setpriv";
  const std::string read_only = folder_.write("read_only.xlsx", OLD_WORKBOOK);
  fs::permissions(read_only,
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const std::string in_locked = folder_.write("locked/report.xlsx", OLD_WORKBOOK);
  fs::permissions(folder_.path() / "locked", fs::perms::owner_read | fs::perms::owner_exec |
                                                 fs::perms::group_read | fs::perms::group_exec |
                                                 fs::perms::others_read | fs::perms::others_exec);
  // The folder of the test lets others create files, as a shared folder may.
  fs::permissions(folder_.path(), fs::perms::all);

  for (const std::string& output : {read_only, in_locked}) {
    SCOPED_TRACE(output);
    const ProcessResult result = ziptally(output, /*unprivileged=*/true);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "Error: Could not write " + output + ": Permission denied.\n");
    std::ifstream in(output);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), OLD_WORKBOOK);
  }
  EXPECT_EQ(folder_.listing("locked"), std::vector<std::string>{"report.xlsx"});
  fs::permissions(folder_.path() / "locked", fs::perms::owner_all, fs::perm_options::add);
}

// A disk that fills up while the workbook is written: a small file system of its own, mounted for
// the test (which needs the superuser; elsewhere the test is skipped).
TEST_F(ReportOutput, FullDiskLeavesTheOldWorkbookAndNoPartialFile) {
  const fs::path disk = folder_.path() / "disk";
  fs::create_directory(disk);
  if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "cannot mount a small file system here: " << std::strerror(errno);
  }
  struct Unmount {
    fs::path path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{disk};

  const std::string output = (disk / "report.xlsx").string();
  std::ofstream(output) << OLD_WORKBOOK;
  // Fill the disk but for a few kilobytes, less than any workbook takes.
  {
    std::ofstream filler(disk / "filler", std::ios::binary);
    const std::string block(1024, 'x');
    while (filler.write(block.data(), block.size()) && filler.flush()) {
    }
  }
  fs::resize_file(disk / "filler", fs::file_size(disk / "filler") - 4096);

  const ProcessResult result = ziptally(output);
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.err, StartsWith("Error: Could not write " + output + ": "));
  EXPECT_THAT(result.err, HasSubstr("No space left on device"));
  std::ifstream in(output);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), OLD_WORKBOOK);
  EXPECT_EQ(folder_.listing("disk"), (std::vector<std::string>{"filler", "report.xlsx"}));
}

}  // namespace
}  // namespace ledgerloom::test
