// Helpers the C++ tests share: fixture paths, tables from rows, an archive's parts, an XML part
// from text, and a child process with a memory limit (with `TempFolder` from temp_folder.h).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/base/error.h"
#include "engine/cli/option_parser.h"
#include "engine/report/column_roles.h"
#include "engine/tables/table.h"
#include "engine/tables/xml_part.h"
#include "engine/testing/temp_folder.h"
#include "engine/workbook/sheet.h"

namespace ledgerloom::test_support {

// A file under the source tree.
inline std::string source_path(std::string_view relative) {
  return (std::filesystem::path(LEDGERLOOM_SOURCE_DIR) / relative).string();
}

// The message of the Error that `action` raises; fails the test when it raises none.
template <typename Action>
std::string error_message(Action&& action) {
  try {
    action();
  } catch (const Error& error) {
    return error.what();
  }
  ADD_FAILURE() << "no error raised";
  return {};
}

// A table of `headers` and `rows` (each a row's cells in header order), as a reader would give it.
inline Table make_table(std::vector<std::string> headers,
                        const std::vector<std::vector<std::string>>& rows) {
  TableBuilder builder(std::move(headers));
  for (const auto& row : rows) builder.add_row(std::span<const std::string>(row));
  return std::move(builder).finish();
}

// One line of a record as text, "name=value" ("name absent" for an absent value): a test states a
// whole record in such lines, so that a failure shows the fields that differ.
inline std::string field_line(std::string_view name, const std::optional<std::string>& value) {
  return std::string(name) + (value ? "=" + *value : " absent") + "\n";
}

// The column options of either tool's record, one `field_line` each (named as the field:
// "zip_column"), in the order of `COLUMN_ROLES`.
inline std::string column_option_lines(const ColumnOptions& options) {
  std::string text;
  for (const ColumnRoleDefinition& role : COLUMN_ROLES) {
    if (!role.field) continue;
    std::string name(role.option);
    std::replace(name.begin(), name.end(), '-', '_');
    text += field_line(name, options.*role.field);
  }
  return text;
}

// A table as text, one line per row: "key=value|key=value", so a test can state a whole table.
inline std::string describe(const Table& table) {
  std::string out;
  for (std::size_t r = 0; r < table.size(); ++r) {
    const Row row = table.row(r);
    bool first = true;
    for (const std::string_view key : row.keys()) {
      if (!first) out += '|';
      first = false;
      out.append(key).append("=").append(*row.get(key));
    }
    out += '\n';
  }
  return out;
}

// Whether this build runs under AddressSanitizer, whose shadow memory makes a limit on the
// address space meaningless.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool ADDRESS_SANITIZER = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool ADDRESS_SANITIZER = true;
#else
inline constexpr bool ADDRESS_SANITIZER = false;
#endif
#else
inline constexpr bool ADDRESS_SANITIZER = false;
#endif

// Whether this build runs under ThreadSanitizer, whose allocator ends the process instead of
// failing the allocation when a limit on the address space is reached.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool THREAD_SANITIZER = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr bool THREAD_SANITIZER = true;
#else
inline constexpr bool THREAD_SANITIZER = false;
#endif
#else
inline constexpr bool THREAD_SANITIZER = false;
#endif

// Whether a limit on the address space shows how much memory code takes: not under a sanitizer.
inline constexpr bool ADDRESS_SPACE_LIMIT_WORKS = !ADDRESS_SANITIZER && !THREAD_SANITIZER;

// The readers' memory bound (doc/input_files.md): a load takes at most this many times the bytes
// it reads (the file, or an archive's unpacked parts), plus a fixed allowance.
inline constexpr std::size_t MEMORY_PER_INPUT_BYTE = 24;
inline constexpr std::size_t MEMORY_ALLOWANCE = std::size_t{64} << 20;

// The address space the calling process has mapped, in bytes (0 when it cannot be told).
inline std::size_t address_space_in_use() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
  }
  return 0;
}

// Runs `action` in a child process whose address space may grow by at most `extra_bytes` beyond
// what it has mapped when it starts, and tells how it ended: "" when it returned, "Error:
// {message}" for an Error, "out of memory" for std::bad_alloc, otherwise how the child ended.
inline std::string outcome_with_memory_limit(std::size_t extra_bytes,
                                             const std::function<void()>& action) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return "pipe failed";
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    std::string outcome;
    const rlimit limit = {address_space_in_use() + extra_bytes,
                          address_space_in_use() + extra_bytes};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) outcome = "setrlimit failed";
    try {
      if (outcome.empty()) action();
    } catch (const Error& error) {
      outcome = std::string("Error: ") + error.what();
    } catch (const std::bad_alloc&) {
      outcome = "out of memory";
    } catch (const std::exception& other) {
      outcome = std::string("unexpected exception: ") + other.what();
    }
    const ssize_t ignored = ::write(pipe_fds[1], outcome.data(), outcome.size());
    (void)ignored;
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string outcome;
  char buffer[512];
  ssize_t n;
  while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) {
    outcome.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return outcome;
}

// One entry of an archive: its name, its unpacked bytes and how it is stored.
struct ArchivePart {
  std::string name;
  std::string bytes;
  std::int32_t method = 0;  // the compression method
  int extra_fields = 0;     // extra fields, local and central (ZIP64 ones among them)
};

// Every entry of an archive in stored order. Fails the test when the file is no readable archive.
inline std::vector<ArchivePart> archive_parts(const std::string& path) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (archive == nullptr) {
    ADD_FAILURE() << "not an archive: " << path << " (libzip error " << error << ")";
    return {};
  }
  std::vector<ArchivePart> parts;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t stat;
    zip_stat_index(archive, index, 0, &stat);
    std::string bytes(stat.size, '\0');
    zip_file_t* file = zip_fopen_index(archive, index, 0);
    EXPECT_EQ(zip_fread(file, bytes.data(), stat.size), static_cast<zip_int64_t>(stat.size));
    zip_fclose(file);
    parts.push_back({stat.name, std::move(bytes), stat.comp_method,
                     zip_file_extra_fields_count(archive, index, ZIP_FL_LOCAL | ZIP_FL_CENTRAL)});
  }
  zip_close(archive);
  return parts;
}

// Points $HOME at a folder for one test and puts the old value back.
class HomeFolder {
 public:
  explicit HomeFolder(const std::string& path) {
    if (const char* old = getenv("HOME")) old_ = old;
    setenv("HOME", path.c_str(), 1);
  }
  ~HomeFolder() {
    if (old_) {
      setenv("HOME", old_->c_str(), 1);
    } else {
      unsetenv("HOME");
    }
  }
  HomeFolder(const HomeFolder&) = delete;
  HomeFolder& operator=(const HomeFolder&) = delete;

 private:
  std::optional<std::string> old_;
};

// The cells of a row source, as the writer asks for them: every row once, in order.
inline std::vector<Sheet> materialize(const std::vector<StreamedSheet>& streamed) {
  std::vector<Sheet> sheets;
  std::vector<CellView> cells;
  for (const StreamedSheet& source : streamed) {
    Sheet& sheet = sheets.emplace_back(Sheet{source.name, {}});
    for (std::size_t r = 0; r < source.row_count; ++r) {
      source.produce_row(r, cells);
      SheetRow& row = sheet.rows.emplace_back();
      for (const CellView& cell : cells) {
        if (const auto* text = std::get_if<std::string_view>(&cell)) {
          row.emplace_back(std::string(*text));
        } else if (const auto* number = std::get_if<std::int64_t>(&cell)) {
          row.emplace_back(*number);
        } else if (const auto* fraction = std::get_if<double>(&cell)) {
          row.emplace_back(*fraction);
        } else if (const auto* formula = std::get_if<FormulaView>(&cell)) {
          row.emplace_back(Formula{std::string(formula->expression), formula->value});
        } else {
          row.emplace_back();
        }
      }
    }
  }
  return sheets;
}

// The bytes of the part `name` of `parts`; absent when there is none.
inline std::optional<std::string> part_bytes(const std::vector<ArchivePart>& parts,
                                             std::string_view name) {
  for (const ArchivePart& part : parts) {
    if (part.name == name) return part.bytes;
  }
  return std::nullopt;
}

// A part served from `bytes` in pieces of at most `chunk` bytes; small pieces make element and
// character boundaries fall between reads.
inline XmlPart text_part(std::string_view bytes, std::string name = "xl/part.xml",
                         std::size_t chunk = 7) {
  auto state = std::make_shared<std::pair<std::string, std::size_t>>(std::string(bytes), 0);
  return XmlPart{"book.xlsx", std::move(name), [state, chunk](char* buffer, std::size_t capacity) {
                   auto& [text, served] = *state;
                   const std::size_t n = std::min({capacity, chunk, text.size() - served});
                   text.copy(buffer, n, served);
                   served += n;
                   return n;
                 }};
}

// Checks a tool's help: no line wider than 100 characters, and one line per option (and for -h,
// --help and for --version), so that no option's text runs onto a second line.
inline void expect_help_one_line_per_option(const CommandLineDefinition& definition) {
  SCOPED_TRACE(definition.program);
  std::istringstream lines(help_text(definition));
  std::string line;
  std::size_t option_lines = 0;
  bool in_options = false;
  while (std::getline(lines, line)) {
    EXPECT_LE(line.size(), 100u) << line;
    if (in_options) {
      EXPECT_TRUE(line.starts_with("  -")) << "option text runs onto a second line: " << line;
      ++option_lines;
    }
    if (line == "options:") in_options = true;
  }
  EXPECT_EQ(option_lines, definition.options.size() + 2);  // and -h, --help and --version
}

// Checks that options added to a command line keep every leading part of the other options, and
// of --help, selecting what it selected before: `now` against `now` without the options named
// `added`, on every leading part of every older option after `required` (the required options'
// arguments). An ambiguous part may list more candidates now; it is still refused.
inline void expect_older_abbreviations_kept(const CommandLineDefinition& now,
                                            const std::vector<std::string>& added,
                                            const std::vector<std::string>& required) {
  CommandLineDefinition before = now;
  std::erase_if(before.options, [&](const OptionDefinition& option) {
    return std::find(added.begin(), added.end(), option.name) != added.end();
  });
  EXPECT_EQ(before.options.size() + added.size(), now.options.size());
  const auto outcome = [](const ParseResult& result) {
    if (const auto* exit = std::get_if<CommandLineExit>(&result)) {
      return "exit " + std::to_string(exit->status);
    }
    const ParsedOptions& options = std::get<ParsedOptions>(result);
    std::string text;
    for (const auto& [name, value] : options.values) text += name + "=" + value + "\n";
    for (const std::string& flag : options.flags) text += flag + "\n";
    return text;
  };
  std::vector<OptionDefinition> older = before.options;
  older.push_back(flag_option("help", ""));
  std::size_t working = 0;
  for (const OptionDefinition& option : older) {
    for (std::size_t length = 1; length <= option.name.size(); ++length) {
      const std::string part = "--" + option.name.substr(0, length);
      std::vector<std::string> args = required;
      args.push_back(part);
      if (option.kind != OptionKind::flag) {
        args.push_back(option.kind == OptionKind::choice ? option.choices.front() : "value");
      }
      SCOPED_TRACE(part);
      const std::string was = outcome(parse_command_line(before, args));
      EXPECT_EQ(outcome(parse_command_line(now, args)), was);
      working += was.rfind("exit 2", 0) != 0;
    }
  }
  EXPECT_GT(working, 50u);  // the parts that work were reached, not only refusals
}

}  // namespace ledgerloom::test_support
