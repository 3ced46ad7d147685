/*
 * Checks the path helpers against tables of spellings, the real user database and real files in a
 * temporary folder. Tests that depend on $HOME set it through HomeVariable, whose destructor
 * restores it even when an assertion leaves the test early. The file and program tests need a
 * writable temporary folder and the test program's own location.
 */
#include "engine/base/paths.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace ledgerloom {
namespace {

namespace fs = std::filesystem;

// Sets $HOME for one test and puts the old value back.
class HomeVariable {
 public:
  // A null `value` removes HOME, while "" sets it to an empty text; expand_home has to treat both
  // as no home. The old value is copied before the change, since the pointer from getenv need not
  // stay valid after setenv.
  explicit HomeVariable(const char* value) {
    if (const char* old = getenv("HOME")) old_ = old;
    if (value) {
      setenv("HOME", value, 1);
    } else {
      unsetenv("HOME");
    }
  }
  ~HomeVariable() {
    if (old_) {
      setenv("HOME", old_->c_str(), 1);
    } else {
      unsetenv("HOME");
    }
  }

 private:
  // Empty when HOME was not set at all, so that the destructor can tell this from a HOME set to
  // "".
  std::optional<std::string> old_;
};

// Empty when the user has no entry. The result is a copy, because getpwuid reuses its storage on
// later calls.
std::string database_home_of(uid_t uid) {
  passwd* entry = getpwuid(uid);
  return entry ? entry->pw_dir : "";
}

// Covers a tilde in the middle of a path, which stays as it is, and an unknown user, whose path
// comes back unchanged.
TEST(ExpandHome, ExpandsOnlyALeadingTilde) {
  HomeVariable home("/home/pat");
  const struct {
    std::string path, expanded;
  } cases[] = {
      {"~", "/home/pat"},
      {"~/", "/home/pat/"},
      {"~/reports/out.xlsx", "/home/pat/reports/out.xlsx"},
      {"reports/~/out.xlsx", "reports/~/out.xlsx"},
      {"/abs/~", "/abs/~"},
      {"", ""},
      {"~no-such-user-ledgerloom/a.csv", "~no-such-user-ledgerloom/a.csv"},
  };
  for (const auto& c : cases) EXPECT_EQ(expand_home(c.path), c.expanded) << c.path;
}

TEST(ExpandHome, NamedUserComesFromTheUserDatabase) {
  const std::string root_home = database_home_of(0);
  // The cases below compare with user id 0's folder, so without that entry there is nothing to
  // compare.
  ASSERT_FALSE(root_home.empty());
  HomeVariable home("/home/pat");  // not consulted for a named user
  EXPECT_EQ(expand_home("~root"), root_home);
  // When root's home is "/", plain joining would expect "//x.csv", but expand_home gives "/x.csv".
  EXPECT_EQ(expand_home("~root/x.csv"), (root_home == "/" ? "" : root_home) + "/x.csv");
}

// Each HomeVariable has its own scope, so HOME is restored before the next value is set.
TEST(ExpandHome, HomeVariableEdgeCases) {
  {
    HomeVariable home("/home/pat/");
    EXPECT_EQ(expand_home("~/a"), "/home/pat/a");
  }
  {
    HomeVariable home("/");
    EXPECT_EQ(expand_home("~/a"), "/a");
    EXPECT_EQ(expand_home("~"), "/");
  }
  const std::string own_home = database_home_of(getuid());
  // The skip comes after the blocks that need no database entry, so those are checked on every
  // machine.
  if (own_home.empty()) GTEST_SKIP() << "the current user has no entry in the user database";
  // The cast gives both list elements the type const char*; a bare nullptr beside "" would leave
  // the list's type undeducible.
  for (const char* unset_or_empty : {static_cast<const char*>(nullptr), ""}) {
    HomeVariable home(unset_or_empty);
    // normal_path evens out a database home that is "/" or ends in a separator, as expand_home
    // does.
    EXPECT_EQ(expand_home("~/a"), normal_path(own_home + "/a"));
  }
}

TEST(NormalPath, DropsRepeatedSeparatorsDotsAndTrailingSeparators) {
  const struct {
    std::string path, normal;
  } cases[] = {
      {"out/report.xlsx", "out/report.xlsx"},
      {"out//report.xlsx", "out/report.xlsx"},
      {"./out/./report.xlsx", "out/report.xlsx"},
      {"out/", "out"},
      {"out/.//", "out"},
      {"../out/../x", "../out/../x"},
      {"/", "/"},
      {"//", "/"},
      {"///tmp//x/", "/tmp/x"},
      {"/./tmp", "/tmp"},
      {".", "."},
      {"./", "."},
      {"", "."},
      {"..", ".."},
      {".hidden/.x", ".hidden/.x"},
  };
  for (const auto& c : cases) EXPECT_EQ(normal_path(c.path), c.normal) << c.path;
}

// The added separator may double one already there: "out/" first becomes "out//a.xlsx" and is then
// reduced.
TEST(JoinPath, JoinsInNormalForm) {
  EXPECT_EQ(join_path("anonymized_output", "a.xlsx"), "anonymized_output/a.xlsx");
  EXPECT_EQ(join_path("out/", "a.xlsx"), "out/a.xlsx");
  EXPECT_EQ(join_path(".", "a.xlsx"), "a.xlsx");
  EXPECT_EQ(join_path("", "a.xlsx"), "a.xlsx");
  EXPECT_EQ(join_path("/", "a.xlsx"), "/a.xlsx");
  EXPECT_EQ(join_path("./x//y/", "a.xlsx"), "x/y/a.xlsx");
}

// The suffix starts at the last dot unless that dot is the component's first character. In
// "..xlsx" the last dot is at 1, so ".xlsx" counts; in ".xlsx" it is at 0, so there is no suffix.
TEST(OutputSuffix, IsXlsxInAnyLetterCase) {
  const struct {
    std::string path;
    bool xlsx;
  } cases[] = {
      {"report.xlsx", true},
      {"report.XLSX", true},
      {"report.XlSx", true},
      {"dir.d/report.xlsx", true},
      {"~/2025.report.xlsx", true},
      {"report.xlsx/", true},  // the trailing separator is not part of the component
      {"..xlsx", true},        // only the leading dot starts no suffix
      {"report.xls", false},
      {"report.xlsxx", false},
      {"report.xlsx.bak", false},
      {"report.csv", false},
      {".xlsx", false},
      {"dir/.xlsx", false},
      {"dir.xlsx/report", false},
      {"report", false},
      {"xlsx", false},
      {"", false},
      {"/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(output_suffix_is_xlsx(c.path), c.xlsx) << c.path;
}

TEST(SameExistingFile, ComparesFilesNotSpellings) {
  // The process id keeps test programs running at the same time out of each other's folder.
  const fs::path folder =
      fs::temp_directory_path() / ("ledgerloom-paths-" + std::to_string(getpid()));
  fs::create_directories(folder / "sub");
  std::ofstream(folder / "a.csv") << "x\n";
  std::ofstream(folder / "b.csv") << "x\n";
  fs::create_symlink(folder / "a.csv", folder / "link.csv");
  fs::create_hard_link(folder / "a.csv", folder / "hard.csv");
  const std::string a = (folder / "a.csv").string();

  EXPECT_TRUE(same_existing_file(a, a));
  EXPECT_TRUE(same_existing_file(a, (folder / "sub/../a.csv").string()));
  EXPECT_TRUE(same_existing_file(a, (folder / "./a.csv").string()));
  EXPECT_TRUE(same_existing_file(a, (folder / "link.csv").string()));
  EXPECT_TRUE(same_existing_file(a, (folder / "hard.csv").string()));
  EXPECT_FALSE(same_existing_file(a, (folder / "b.csv").string()));  // same content, other file
  EXPECT_FALSE(same_existing_file(a, (folder / "missing.csv").string()));
  // Equal spelling is not enough: neither path names an existing file.
  EXPECT_FALSE(
      same_existing_file((folder / "missing.csv").string(), (folder / "missing.csv").string()));
  EXPECT_FALSE(same_existing_file(a, ""));

  fs::remove_all(folder);
}

TEST(ProgramDirectory, HoldsTheRunningProgram) {
  const std::string directory = program_directory();
  ASSERT_FALSE(directory.empty());
  EXPECT_TRUE(fs::path(directory).is_absolute());
  // Ties the test to a program file named engine_tests; renaming the test program means changing
  // this line.
  EXPECT_TRUE(fs::exists(fs::path(directory) / "engine_tests"));
  EXPECT_EQ(default_apportionment_path(), directory + "/config/apportionment_zips.xlsx");
}

}  // namespace
}  // namespace ledgerloom
