// The tools' progress channel, as the shell reads it (doc/progress.md): lines of progress, the
// words for each stage, and the run record as the last line of a successful run.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ledgerloom::shell {

// The name of the variable that tells a tool which descriptor is its progress channel, and that
// descriptor in the tool.
inline constexpr char PROGRESS_VARIABLE[] = "LEDGERLOOM_PROGRESS_FD";
inline constexpr int PROGRESS_DESCRIPTOR = 3;

// The program's environment (`environment`, a null-terminated list as `environ` is) with the
// progress variable set to PROGRESS_DESCRIPTOR, replacing any value it had.
std::vector<std::string> environment_with_progress(char** environment);

// One line of a tool's progress channel, "<stage> <done> <total>": `done` of `total` units of the
// named stage are finished (`total` 0 when unknown). `words` are the tool's words for people for
// the stage, from its "words" line; empty when it sent none.
struct ToolProgress {
  std::string stage;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::string words;
};

// The line (without its line feed) as progress; nothing when it does not have the form: a stage
// of lower-case letters and underscores, two decimal counts, single spaces, `done` <= `total`
// unless `total` is 0.
std::optional<ToolProgress> parse_progress_line(std::string_view line);

// A "words <stage> <text>" line as the stage and its text; nothing when it does not have that
// form (a stage as above, a text of printable ASCII that does not start with a space).
struct StageWords {
  std::string stage;
  std::string text;
};
std::optional<StageWords> parse_words_line(std::string_view line);

// Reads one run's channel as its bytes arrive, in pieces of any size. Lines it does not
// understand are dropped; a line other than the record longer than LONGEST_LINE is dropped whole.
class ProgressChannel {
 public:
  static constexpr std::size_t LONGEST_LINE = 256;
  // A record longer than this is dropped (the run then has none).
  static constexpr std::size_t LONGEST_RECORD = 256u << 20;

  // `on_progress` gets each progress line, with the words its stage was given.
  explicit ProgressChannel(std::function<void(const ToolProgress&)> on_progress);

  void take(std::string_view bytes);

  // The JSON text of the last complete "record <json>" line, when it holds one JSON object;
  // nothing otherwise.
  std::optional<std::string> record() const;

 private:
  void take_line(std::string_view line);

  std::function<void(const ToolProgress&)> on_progress_;
  std::map<std::string, std::string, std::less<>> words_;
  std::string pending_;      // the line not yet complete
  bool discarding_ = false;  // the rest of an overlong line is being skipped
  std::string record_;       // JSON text of the last record line
};

}  // namespace ledgerloom::shell
