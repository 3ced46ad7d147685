/*
 * Checks the two line parsers on their own with tables of accepted and refused lines, then the
 * whole channel with a stream cut into pieces of several sizes. The channel tests collect what the
 * callback receives and compare it, with the stored record, to one expected result that must not
 * depend on where the cuts fall.
 */
#include "shell/progress_channel.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace ledgerloom::shell {
namespace {

TEST(ProgressLineTest, TakesOnlyWellFormedLines) {
  // A case without a stage is one the parser must refuse; its counts are then not looked at. The
  // line of nines has twenty digits per count, one more than the parser takes.
  const struct {
    std::string line;
    std::optional<std::string> stage;
    std::uint64_t done, total;
  } cases[] = {
      {"matching 5 10", "matching", 5, 10},
      {"reading_transactions 0 0", "reading_transactions", 0, 0},
      {"writing 10 10", "writing", 10, 10},
      {"reading_clients 7 0", "reading_clients", 7, 0},  // total not known yet
      {"matching 11 10", std::nullopt, 0, 0},            // more done than there is
      {"matching 5", std::nullopt, 0, 0},
      {"matching 5 10 2", std::nullopt, 0, 0},
      {"matching  5 10", std::nullopt, 0, 0},
      {"Matching 5 10", std::nullopt, 0, 0},
      {" 5 10", std::nullopt, 0, 0},
      {"matching -5 10", std::nullopt, 0, 0},
      {"matching 5 10\r", std::nullopt, 0, 0},
      {"matching 99999999999999999999 99999999999999999999", std::nullopt, 0, 0},
      {"", std::nullopt, 0, 0},
  };
  for (const auto& c : cases) {
    const std::optional<ToolProgress> progress = parse_progress_line(c.line);
    // An ASSERT, since the lines below dereference both optionals and need them to agree.
    ASSERT_EQ(progress.has_value(), c.stage.has_value()) << c.line;
    if (!progress) continue;
    EXPECT_EQ(progress->stage, *c.stage) << c.line;
    EXPECT_EQ(progress->done, c.done) << c.line;
    EXPECT_EQ(progress->total, c.total) << c.line;
  }
}

// The text may contain single spaces, because only the first space after the prefix separates it
// from the stage. With two spaces the text would begin with one, which is refused.
TEST(WordsLineTest, TakesAStageAndPrintableWords) {
  const struct {
    std::string line;
    std::optional<std::string> stage, text;
  } cases[] = {
      {"words matching Matching clients", "matching", "Matching clients"},
      {"words writing_deidentified Writing de-identified files", "writing_deidentified",
       "Writing de-identified files"},
      {"words matching", std::nullopt, std::nullopt},
      {"words matching ", std::nullopt, std::nullopt},
      {"words matching  Two spaces", std::nullopt, std::nullopt},
      {"words Matching Matching", std::nullopt, std::nullopt},
      {"words matching Caf\xC3\xA9", std::nullopt, std::nullopt},  // ASCII only
      {"words matching tab\there", std::nullopt, std::nullopt},
      {"matching 1 2", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const std::optional<StageWords> words = parse_words_line(c.line);
    ASSERT_EQ(words.has_value(), c.stage.has_value()) << c.line;
    if (!words) continue;
    EXPECT_EQ(words->stage, *c.stage);
    EXPECT_EQ(words->text, *c.text);
  }
}

// Feeds `bytes` to a channel in pieces of `piece` bytes; returns each progress line it passed on
// as "{stage} {done} {total} [{words}]".
std::vector<std::string> progress_of(ProgressChannel& channel, const std::string& bytes,
                                     std::size_t piece, std::vector<std::string>& seen) {
  // `piece` must not be 0, or the loop would never advance. The last piece may be shorter, as
  // substr stops at the end of the bytes.
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    channel.take(std::string_view(bytes).substr(at, piece));
  }
  // `seen` is filled by the channel's callback during the loop, so it is complete only here.
  return seen;
}

TEST(ProgressChannelTest, GivesEachStageItsWordsAndKeepsTheLastRecordWhateverThePieces) {
  // Far longer than LONGEST_LINE, so it survives only because record lines have their own, larger
  // limit.
  const std::string record =
      R"({"tool":"ziptally","counts":{"matched":3},"note":")" + std::string(300000, 'x') + R"("})";
  // "matching" reports once before its words and once after, so the first report is expected with
  // empty words. The line of 1000 z's has the form of a progress line and would be reported if its
  // length did not get it dropped.
  const std::string bytes =
      "words reading_clients Reading client details\n"
      "reading_clients 0 10\n"
      "reading_clients 10 10\n"
      "matching 0 4\n"  // a stage without words
      "a line of no known kind\n" +
      std::string(1000, 'z') +
      " 1 2\n"  // too long to be progress
      "words matching Matching clients\n"
      "matching 4 4\n"
      "record {\"an\": \"earlier one\"}\n"
      "record " +
      record + "\n";
  // One byte at a time cuts inside every prefix and count; the full size delivers all lines in a
  // single call.
  for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, bytes.size()}) {
    std::vector<std::string> seen;
    // The callback refers to `seen`, which is declared first and so outlives the channel.
    ProgressChannel channel([&](const ToolProgress& p) {
      seen.push_back(p.stage + " " + std::to_string(p.done) + " " + std::to_string(p.total) + " [" +
                     p.words + "]");
    });
    EXPECT_EQ(progress_of(channel, bytes, piece, seen),
              (std::vector<std::string>{"reading_clients 0 10 [Reading client details]",
                                        "reading_clients 10 10 [Reading client details]",
                                        "matching 0 4 []", "matching 4 4 [Matching clients]"}))
        << piece;
    // The earlier record is valid too, so this also shows that the later one replaces it.
    EXPECT_EQ(channel.record(), record) << piece;
  }
}

// The unfinished line stays pending and never becomes the record. The array and the string are
// valid JSON but no objects, and "record" without its space is not a record line at all.
TEST(ProgressChannelTest, HasNoRecordUnlessACompleteLineHoldsOneJsonObject) {
  for (const std::string& bytes :
       {std::string("matching 1 2\n"),
        std::string("record {\"cut\": \"short\"}"),  // no line feed
        std::string("record {\"broken\": }\n"), std::string("record [1, 2]\n"),
        std::string("record \"text\"\n"), std::string("record\n")}) {
    // No callback is given, so the progress line in the first case also shows that the channel
    // works without one.
    ProgressChannel channel(nullptr);
    channel.take(bytes);
    EXPECT_FALSE(channel.record().has_value()) << bytes;
  }
}

}  // namespace
}  // namespace ledgerloom::shell
