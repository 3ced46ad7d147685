/*
 * Runs Progress against a real pipe and checks the exact lines a listener would receive. Each test
 * hands the write end of a Listener to Progress as its channel, drives stages on the same thread,
 * then reads the pipe back as lines. The terminal descriptor stays -1 throughout, so terminal
 * drawing is not exercised. Since nothing reads during the run, what a test writes must fit in the
 * pipe.
 */
#include "engine/base/progress.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace ledgerloom {
namespace {

// A pipe that reads back everything written to its other end.
class Listener {
 public:
  // The read end is non-blocking because the write end is still open when lines() reads: an empty
  // pipe then gives an error instead of waiting for ever.
  Listener() {
    EXPECT_EQ(::pipe(ends_), 0);
    ::fcntl(ends_[0], F_SETFL, O_NONBLOCK);
  }
  ~Listener() {
    ::close(ends_[0]);
    if (ends_[1] >= 0) ::close(ends_[1]);
  }
  int write_end() const { return ends_[1]; }
  // Closing the only read end makes later writes fail with EPIPE. /dev/null takes its place so the
  // destructor still has a descriptor of its own to close.
  void hang_up() {
    ::close(ends_[0]);
    ends_[0] = ::open("/dev/null", O_RDONLY);
  }
  // Drains the pipe, so a second call returns only what was written since the first.
  std::vector<std::string> lines() {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(ends_[0], buffer, sizeof(buffer))) > 0) text.append(buffer, n);
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

 private:
  int ends_[2] = {-1, -1};
};

TEST(Progress, EachStageGoesFromZeroToItsTotalInAtMostOneLinePerPercent) {
  const struct {
    std::uint64_t total;
    // The pairs cover a step of 10,000, a step rounded up to 2, a count that runs past its total,
    // and an unknown total.
    std::uint64_t advanced_to;  // beyond the total counts as the total
  } cases[] = {{1'000'000, 1'000'000}, {150, 150}, {7, 20}, {0, 500'000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.total);
    Listener listener;
    Progress progress(ProgressOutputs{listener.write_end(), -1});
    progress.begin(ProgressStage::matching, c.total);
    for (std::uint64_t done = 0; done <= c.advanced_to; ++done) progress.advance(done);
    progress.end();
    std::vector<std::string> lines = listener.lines();
    // Asserted rather than expected, because front, back and erase below need the lines to exist.
    // Three is the least: words, zero line, last line.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.front(), "words matching Matching clients");
    lines.erase(lines.begin());
    // The words line is gone by now, which leaves the zero line, at most 100 steps and the last
    // line: 102.
    EXPECT_LE(lines.size(), 102u);
    EXPECT_EQ(lines.front(), "matching 0 " + std::to_string(c.total));
    EXPECT_EQ(lines.back(), "matching " + std::to_string(c.total) + " " + std::to_string(c.total));
    for (const std::string& line : lines) {
      std::istringstream fields(line);
      std::string stage;
      std::uint64_t done = 0, total = 0;
      fields >> stage >> done >> total;
      EXPECT_EQ(total, c.total) << line;
      EXPECT_LE(done, total) << line;
    }
  }
}

TEST(Progress, StagesFollowOneAnotherAndAnOpenStageEndsWhenTheNextBegins) {
  Listener listener;
  Progress progress(ProgressOutputs{listener.write_end(), -1});
  progress.begin(ProgressStage::reading_clients, 10);
  // Begun without an end for the first stage, so "reading_clients 10 10" below can only come from
  // begin closing it.
  progress.begin(ProgressStage::reading_transactions, 20);
  progress.end();
  progress.end();  // no second last line
  // No advance was called, so each stage has just its words, zero line and last line, and the list
  // is exact whatever the timing.
  EXPECT_EQ(listener.lines(),
            (std::vector<std::string>{"words reading_clients Reading client details",
                                      "reading_clients 0 10", "reading_clients 10 10",
                                      "words reading_transactions Reading transactions",
                                      "reading_transactions 0 20", "reading_transactions 20 20"}));
}

TEST(Progress, EveryStageSendsItsWordsBeforeItsFirstLineAndTheRecordComesLast) {
  const ProgressStage stages[] = {ProgressStage::reading_clients,
                                  ProgressStage::reading_transactions,
                                  ProgressStage::matching,
                                  ProgressStage::writing,
                                  ProgressStage::writing_deidentified,
                                  ProgressStage::checking_leaks};
  Listener listener;
  Progress progress(ProgressOutputs{listener.write_end(), -1});
  EXPECT_TRUE(progress.has_channel());
  for (const ProgressStage stage : stages) {
    // A total of 3 with no advance gives three lines for each stage.
    progress.begin(stage, 3);
    progress.end();
  }
  // A record far longer than any progress line goes out whole, on one line (the pipe holds it).
  const std::string record = "{\"tool\":\"x\",\"names\":\"" + std::string(30'000, 'a') + "\"}";
  progress.send_record(record);
  std::vector<std::string> expected;
  for (const ProgressStage stage : stages) {
    const std::string name(progress_stage_name(stage));
    expected.push_back("words " + name + " " + std::string(progress_stage_words(stage)));
    expected.push_back(name + " 0 3");
    expected.push_back(name + " 3 3");
  }
  expected.push_back("record " + record);
  // The whole list is compared, which also proves the order: no line comes after the record.
  EXPECT_EQ(listener.lines(), expected);

  Progress silent;
  EXPECT_FALSE(silent.has_channel());
  silent.send_record(record);  // nowhere to go, and no failure
}

TEST(Progress, ReportsNothingWithoutOutputsAndStopsQuietlyWhenTheListenerLeaves) {
  Progress silent;
  silent.begin(ProgressStage::writing, 100);
  // Without outputs begin returns early and leaves the threshold at its largest value, so none of
  // these calls reaches report.
  for (std::uint64_t done = 0; done <= 100; ++done) silent.advance(done);
  silent.end();
  silent.erase();

  Listener listener;
  Progress progress(ProgressOutputs{listener.write_end(), -1});
  listener.hang_up();  // the next write fails with EPIPE, which must not end this process
  // The words line is the first write to fail; it sets the channel to -1, and the calls below then
  // run without one.
  progress.begin(ProgressStage::writing, 100);
  for (std::uint64_t done = 0; done <= 100; ++done) progress.advance(done);
  progress.end();
  progress.send_record("{}");
  // Reaching this line at all shows that SIGPIPE did not end the process.
  EXPECT_FALSE(progress.has_channel());
}

}  // namespace
}  // namespace ledgerloom
