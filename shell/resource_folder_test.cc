#include "shell/resource_folder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "shell/report_command.h"
#include "shell/testing/temp_folder.h"
#include "shell/tool_runner.h"

namespace ledgerloom::shell {
namespace {

namespace fs = std::filesystem;
using test_support::TempFolder;

// Both tools must be where the runner looks, and runnable; the lookup workbook must be where the
// shell passes it from and beside the tools, where ziptally run by hand looks by itself.
void expect_tools_in(const fs::path& resources) {
  const fs::path tools = resources / "tools" / std::string(platform_folder_name());
  for (const char* tool : {"ziptally", "rowmask"}) {
    const fs::path path = tool_executable_path(resources, project_root(), tool);
    EXPECT_EQ(path, tools / tool);
    EXPECT_EQ(::access(path.c_str(), X_OK), 0) << path;
  }
  for (const fs::path& folder : {resources, tools}) {
    EXPECT_TRUE(fs::is_regular_file(folder / "config" / "apportionment_zips.xlsx")) << folder;
  }
}

TEST(ResourceFolderTest, IsTheResourcesFolderBesideTheProgramElseTheInstalledOne) {
  TempFolder temp;
  fs::create_directories(temp.path() / "build" / "resources");
  EXPECT_EQ(resource_folder_for_executable(temp.path() / "build" / "ledgerloom"),
            temp.path() / "build" / "resources");
  EXPECT_EQ(resource_folder_for_executable("/usr/bin/ledgerloom"), fs::path("/usr/lib/ledgerloom"));
}

TEST(ResourceFolderTest, TheBuildTreeHoldsTheToolsWhereTheRunnerLooks) {
  // This test program lies beside the shell's own programs in the build tree.
  const std::optional<fs::path> resources = find_resource_folder();
  ASSERT_TRUE(resources.has_value());
  EXPECT_EQ(resources->filename(), "resources");
  expect_tools_in(*resources);
}

TEST(ResourceFolderTest, TheInstalledTreeHoldsTheToolsWhereTheRunnerLooks) {
  TempFolder prefix;
  const std::string command = std::string("'") + CMAKE_PROGRAM + "' --install '" +
                              LEDGERLOOM_BINARY_DIR + "' --component resources --prefix '" +
                              prefix.path().string() + "' > /dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const fs::path resources =
      resource_folder_for_executable(prefix.path() / LEDGERLOOM_INSTALL_BINDIR / "ledgerloom");
  EXPECT_EQ(resources, prefix.path() / LEDGERLOOM_INSTALL_RESOURCES);
  expect_tools_in(resources);
}

}  // namespace
}  // namespace ledgerloom::shell
