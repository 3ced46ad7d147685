// Fresh temporary folders and stand-in tools placed in them, for the shell's tests.
#pragma once

#include <filesystem>
#include <string>

#include "engine/testing/temp_folder.h"

namespace ledgerloom::shell::test_support {

using ::ledgerloom::test_support::TempFolder;

// Makes `at` (creating its folders) a link to the stand-in program `standin`.
inline void place_standin(const std::filesystem::path& at, const std::filesystem::path& standin) {
  std::filesystem::create_directories(at.parent_path());
  std::filesystem::create_symlink(standin, at);
}

// Whether the stand-in placed at `at` has run (the echo and failing stand-ins note each run).
inline bool has_run(const std::filesystem::path& at) {
  return std::filesystem::exists(std::filesystem::path(at.string() + ".ran"));
}

}  // namespace ledgerloom::shell::test_support
