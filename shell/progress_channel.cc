/*
 * Turns the bytes of a tool's progress channel into callbacks and a stored record.
 * ProgressChannel::take gathers bytes into whole lines; a record line replaces the stored record,
 * while other lines are tried as words and then as progress. Words are kept per stage and attached
 * when a progress line arrives, so they label only the lines that come after them. The record's
 * JSON is checked only when record() is called.
 */
#include "shell/progress_channel.h"

#include <nlohmann/json.hpp>

namespace ledgerloom::shell {

namespace {

constexpr std::string_view WORDS_PREFIX = "words ";
constexpr std::string_view RECORD_PREFIX = "record ";

bool is_stage_name(std::string_view stage) {
  if (stage.empty()) return false;
  for (char c : stage) {
    if (!((c >= 'a' && c <= 'z') || c == '_')) return false;
  }
  return true;
}

bool count(std::string_view digits, std::uint64_t& value) {
  // Nineteen digits at most: 9999999999999999999 still fits in 64 bits, so the sum below cannot
  // overflow.
  if (digits.empty() || digits.size() > 19) return false;
  value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return true;
}

// Whether `line` may still grow into a record line: it is one, or a beginning of the prefix.
bool may_be_record(std::string_view line) {
  return line.size() < RECORD_PREFIX.size() ? RECORD_PREFIX.starts_with(line)
                                            : line.starts_with(RECORD_PREFIX);
}

}  // namespace

std::vector<std::string> environment_with_progress(char** environment) {
  const std::string prefix = std::string(PROGRESS_VARIABLE) + "=";
  std::vector<std::string> variables;
  for (char** entry = environment; *entry; ++entry) {
    // The prefix ends in "=", so a variable whose name merely starts the same way is kept.
    if (!std::string_view(*entry).starts_with(prefix)) variables.emplace_back(*entry);
  }
  variables.push_back(prefix + std::to_string(PROGRESS_DESCRIPTOR));
  return variables;
}

std::optional<ToolProgress> parse_progress_line(std::string_view line) {
  const std::size_t first = line.find(' ');
  if (first == std::string_view::npos || !is_stage_name(line.substr(0, first))) {
    return std::nullopt;
  }
  const std::string_view rest = line.substr(first + 1);
  const std::size_t second = rest.find(' ');
  ToolProgress progress;
  progress.stage = std::string(line.substr(0, first));
  // The total is everything after the second space: in "matching 5 10 2" it is "10 2", and count()
  // refuses the space.
  if (second == std::string_view::npos || !count(rest.substr(0, second), progress.done) ||
      !count(rest.substr(second + 1), progress.total)) {
    return std::nullopt;
  }
  if (progress.total != 0 && progress.done > progress.total) return std::nullopt;
  return progress;
}

std::optional<StageWords> parse_words_line(std::string_view line) {
  if (!line.starts_with(WORDS_PREFIX)) return std::nullopt;
  const std::string_view rest = line.substr(WORDS_PREFIX.size());
  const std::size_t space = rest.find(' ');
  if (space == std::string_view::npos || !is_stage_name(rest.substr(0, space))) {
    return std::nullopt;
  }
  const std::string_view text = rest.substr(space + 1);
  if (text.empty() || text.front() == ' ') return std::nullopt;
  for (char c : text) {
    // Bytes from 0x80 up fail whether char is signed (negative, so below 0x20) or unsigned (above
    // 0x7E).
    if (c < 0x20 || c > 0x7E) return std::nullopt;
  }
  return StageWords{std::string(rest.substr(0, space)), std::string(text)};
}

ProgressChannel::ProgressChannel(std::function<void(const ToolProgress&)> on_progress)
    : on_progress_(std::move(on_progress)) {}

void ProgressChannel::take(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t end = bytes.find('\n');
    const std::string_view piece = bytes.substr(0, end);
    if (!discarding_) {
      pending_.append(piece);
      // The limit counts the prefix but not the line feed: an ordinary line of 256 bytes passes,
      // one of 257 does not.
      const std::size_t limit = may_be_record(pending_) ? LONGEST_RECORD : LONGEST_LINE;
      if (pending_.size() > limit) {
        pending_.clear();
        pending_.shrink_to_fit();
        discarding_ = true;
      }
    }
    // Without a line feed, pending_ and discarding_ carry the unfinished line over to the next
    // call.
    if (end == std::string_view::npos) return;
    if (!discarding_ && pending_.starts_with(RECORD_PREFIX)) {
      record_ = std::move(pending_);  // megabytes: moved, not copied
      record_.erase(0, RECORD_PREFIX.size());
    } else if (!discarding_) {
      take_line(pending_);
    }
    // After the move above the string's content is unspecified, so it must be emptied before the
    // next line.
    pending_.clear();
    discarding_ = false;
    bytes.remove_prefix(end + 1);
  }
}

void ProgressChannel::take_line(std::string_view line) {
  // "words 5 10" fails here, as "5" is no stage name, and is then read as progress of a stage
  // called "words".
  if (const std::optional<StageWords> words = parse_words_line(line)) {
    words_[words->stage] = words->text;
    return;
  }
  if (std::optional<ToolProgress> progress = parse_progress_line(line)) {
    if (const auto found = words_.find(progress->stage); found != words_.end()) {
      progress->words = found->second;
    }
    if (on_progress_) on_progress_(*progress);
  }
}

std::optional<std::string> ProgressChannel::record() const {
  const std::size_t start = record_.find_first_not_of(" \t");
  // Valid JSON that opens with a brace can only be an object, so this rules out arrays and
  // strings.
  if (start == std::string::npos || record_[start] != '{') return std::nullopt;
  if (!nlohmann::json::accept(record_)) return std::nullopt;
  return record_;
}

}  // namespace ledgerloom::shell
