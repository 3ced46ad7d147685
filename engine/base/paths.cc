/*
 * Turns path texts into the forms a tool opens, shows and compares. normal_path and
 * output_suffix_is_xlsx work on the text alone; expand_home asks the environment and the user
 * database, and resolved_path and same_existing_file look at the disk. The two refuse_ checks
 * build on those disk lookups and throw Error on a clash. default_apportionment_path starts from
 * the running program's own link and builds its result with join_path.
 */
#include "engine/base/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "engine/base/error.h"

namespace ledgerloom {
namespace {

// The home folder in the user database: of the current user when `name` is empty.
std::optional<std::string> database_home(const std::string& name) {
  long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it has no suggestion, so the buffer then starts at 4096 bytes.
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 4096);
  while (true) {
    passwd entry{};
    passwd* result = nullptr;
    int status = name.empty()
                     ? getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result)
                     : getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &result);
    // ERANGE means the entry did not fit. Doubling stops at 1 MiB, which 4096 reaches after eight
    // rounds; a larger entry counts as not found.
    if (status == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    // An unknown user is no error to these calls: status is 0 and result stays null.
    if (status != 0 || result == nullptr || result->pw_dir == nullptr) return std::nullopt;
    // pw_dir points into buffer, so the text must be copied before the buffer goes.
    return std::string(result->pw_dir);
  }
}

}  // namespace

std::string expand_home(std::string_view path) {
  if (!path.starts_with('~')) return std::string(path);
  std::size_t slash = path.find('/');
  // For "~bob/x" the slash is at 4, so user is "bob" and rest is "/x"; for "~/x" user is empty,
  // and for "~" rest is empty too.
  std::string_view user = path.substr(1, slash == std::string_view::npos ? path.npos : slash - 1);
  std::string_view rest = slash == std::string_view::npos ? std::string_view() : path.substr(slash);

  std::optional<std::string> home;
  if (user.empty()) {
    const char* env_home = std::getenv("HOME");
    if (env_home != nullptr && *env_home != '\0') home = env_home;
    if (!home) home = database_home("");
  } else {
    home = database_home(std::string(user));
  }
  if (!home) return std::string(path);

  // A home of "/" must not turn "~/a" into "//a".
  while (home->size() > 1 && home->back() == '/') home->pop_back();
  // rest begins with its own slash, so with a home of "/" it is already the whole path.
  if (*home == "/" && !rest.empty()) return std::string(rest);
  return *home + std::string(rest);
}

// resolved is built from the member given, which must therefore stay declared before it.
GivenPath::GivenPath(std::string text) : given(std::move(text)), resolved(expand_home(given)) {}

std::string normal_path(std::string_view path) {
  std::string normal;
  const bool absolute = path.starts_with('/');
  if (absolute) normal = "/";
  std::size_t start = 0;
  // The bound includes size() so that an empty path makes one harmless pass. "/a//./b/" yields "",
  // "a", "", ".", "b", "" and becomes "/a/b".
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view component = path.substr(start, end - start);
    if (!component.empty() && component != ".") {
      if (!normal.empty() && normal.back() != '/') normal += '/';
      normal += component;
    }
    start = end + 1;
  }
  if (normal.empty()) return ".";
  return normal;
}

std::string resolved_path(std::string_view path) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(std::string(path), ec);
  if (ec) return normal_path(path);
  // Only the leading part that exists has its links resolved, so a file yet to be written still
  // gets a comparable path.
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(absolute, ec);
  return normal_path(ec ? absolute.string() : resolved.string());
}

void refuse_summary_over_files(const std::string& summary,
                               std::initializer_list<std::string> files) {
  const std::string target = resolved_path(summary);
  for (const std::string& file : files) {
    // Equal resolved texts catch files that do not exist yet; the second test catches two hard
    // links to one file, whose texts differ.
    if (resolved_path(file) == target || same_existing_file(summary, file)) {
      throw Error("Summary path must not be one of the input or output files.");
    }
  }
}

std::string join_path(std::string_view directory, std::string_view name) {
  if (directory.empty()) return normal_path(name);
  return normal_path(std::string(directory) + "/" + std::string(name));
}

bool output_suffix_is_xlsx(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::size_t slash = path.rfind('/');
  std::string_view component = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::size_t dot = component.rfind('.');
  // Position 0 is a leading dot, as in ".xlsx", and starts no suffix.
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string_view suffix = component.substr(dot);
  constexpr std::string_view XLSX_SUFFIX = ".xlsx";
  if (suffix.size() != XLSX_SUFFIX.size()) return false;
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    char c = suffix[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != XLSX_SUFFIX[i]) return false;
  }
  return true;
}

bool same_existing_file(const std::string& a, const std::string& b) {
  std::error_code error;
  bool same = std::filesystem::equivalent(a, b, error);
  return !error && same;
}

void refuse_output_over_input(const std::string& output,
                              std::initializer_list<std::string> inputs) {
  for (const std::string& input : inputs) {
    if (same_existing_file(output, input)) {
      throw Error("Output path must not be one of the input files.");
    }
  }
}

bool nothing_at(const std::string& path) {
  struct stat info {};
  // stat follows links, so a link whose target is gone counts as nothing there.
  if (::stat(path.c_str(), &info) == 0) return false;
  return errno == ENOENT || errno == ENOTDIR || errno == ELOOP || errno == ENAMETOOLONG;
}

std::string program_directory() {
  std::error_code error;
  std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return program.parent_path().string();
}

std::string default_apportionment_path() {
  // An empty program directory makes the inner join just "config", which keeps the result
  // relative.
  return join_path(join_path(program_directory(), "config"), "apportionment_zips.xlsx");
}

}  // namespace ledgerloom
