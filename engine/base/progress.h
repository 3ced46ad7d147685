// How far a tool's run has come, told to the program that started it through a descriptor of
// its own and, when standard error is a terminal, drawn on one line there. The channel's format
// is described in doc/progress.md. Standard output, the exit status and the files written are the
// same whether anyone listens or not.
#pragma once

#include <cstdint>
#include <limits>
#include <string_view>

namespace ledgerloom {

// The stages of a run, in the order a tool goes through them.
enum class ProgressStage {
  reading_clients,       // bytes of the client list read (of the file, or of its unpacked parts)
  reading_transactions,  // bytes of the transaction report read, likewise
  matching,              // transaction rows done
  writing,               // report rows written
  writing_deidentified,  // de-identified rows written, both workbooks together
  checking_leaks,        // de-identified rows read back and scanned, both workbooks together
};

// The stage's name on the channel ("reading_clients").
std::string_view progress_stage_name(ProgressStage stage);
// The stage in words for a person ("Reading client details").
std::string_view progress_stage_words(ProgressStage stage);

// Where progress goes: a descriptor open for writing (the channel), and a terminal to draw on.
// -1 for none.
struct ProgressOutputs {
  int channel_fd = -1;
  int terminal_fd = -1;
};

// The outputs a tool reports to: the channel when the environment variable
// LEDGERLOOM_PROGRESS_FD names, in decimal, a descriptor above 2 that is open for writing; the
// terminal line when standard error is a terminal. Anything else is no channel.
ProgressOutputs progress_outputs_from_environment();

// Reports one stage at a time. On the channel a stage starts with its words for people
// ("words matching Matching clients"); its first count line says "0 of total" and its last "total
// of total"; between them a line goes out only after the stage grew by 1 % of its total and at
// least 200 ms after the previous line, so reporting costs one comparison per `advance` and the
// listener gets a few lines a second at most. A failed write on the channel (the listener went
// away) ends reporting there and is never an error; SIGPIPE is held back while writing.
//
// Not thread-safe; one object per run, owned by the tool's entry point.
class Progress {
 public:
  // Reports nowhere.
  Progress() = default;
  explicit Progress(ProgressOutputs outputs) : outputs_(outputs) {}
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // Starts a stage of `total` units (0 when unknown); ends the previous one if it is still open.
  void begin(ProgressStage stage, std::uint64_t total);
  // `done` units of the current stage are done; values beyond the total count as the total.
  void advance(std::uint64_t done) {
    if (done >= next_report_) report(done);
  }
  // Reports the stage whole and takes its line off the terminal.
  void end();
  // Takes the progress line off the terminal, so that what is printed next starts a clean line.
  // Safe to call at any time, also when memory ran out.
  void erase();

  // Whether a listener is there to take the run record.
  bool has_channel() const { return outputs_.channel_fd >= 0; }
  // Sends "record <json>" on the channel, the last line of a successful run. `json` must be one
  // line of ASCII. Nothing happens without a channel; a failed write ends reporting as above.
  void send_record(std::string_view json);

 private:
  void report(std::uint64_t done);
  void emit(std::uint64_t done);

  ProgressOutputs outputs_;
  ProgressStage stage_ = ProgressStage::reading_clients;
  bool open_ = false;
  bool drawn_ = false;
  std::uint64_t total_ = 0;
  std::uint64_t step_ = 1;
  std::uint64_t next_report_ = std::numeric_limits<std::uint64_t>::max();
  std::int64_t last_line_ns_ = 0;
};

}  // namespace ledgerloom
