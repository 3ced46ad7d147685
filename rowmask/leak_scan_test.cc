/*
 * Checks which name words are collected, which kinds of personal data are found in a text, the
 * Luhn check and the wording of the report. Small helpers build a one-column table, run it through
 * the real word collection and turn the kinds found into a short string that can be compared. The
 * larger tests are tables of inputs with expected results, where an empty string means nothing may
 * be found. Reading a workbook back is not exercised here.
 */
#include "rowmask/leak_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/tables/table.h"

namespace ledgerloom {
namespace {

// Joins the kinds in the order they come, so a comparison also catches a wrong order or a kind
// given twice.
std::string kinds_text(const std::vector<LeakKind>& kinds) {
  std::string text;
  for (LeakKind kind : kinds) {
    if (!text.empty()) text += " ";
    switch (kind) {
      case LeakKind::name_word:
        text += "name";
        break;
      case LeakKind::email:
        text += "email";
        break;
      case LeakKind::phone:
        text += "phone";
        break;
      case LeakKind::card:
        text += "card";
        break;
    }
  }
  return text;
}

Table names_table(const std::vector<std::string>& names) {
  TableBuilder builder({"Client"});
  for (const std::string& name : names) builder.add_row(std::vector<std::string>{name});
  return std::move(builder).finish();
}

// Uses add_name_words rather than filling the set by hand, so the leak tests depend on the same
// filtering as a real run. The column name must match the header in names_table.
NameWords words_of(const std::vector<std::string>& names) {
  NameWords words;
  add_name_words(words, names_table(names), std::string("Client"));
  return words;
}

TEST(NameWords, KeepsWordsOfThreeLettersOrMoreButNotTheToolsOwnWords) {
  const NameWords words =
      words_of({"Ada Finch", "O'Brien & Co", "JOSÉ Núñez", "Client 42 Unmatched",
                "Anonymous Code Name Rows", "R2D2 Droids", "Studio 54", "Ed Li"});
  // "O'Brien" splits at the apostrophe and keeps "brien". "JOSÉ" leaves "jos", as the accented
  // letter does not become a plain e.
  for (const char* word : {"ada", "finch", "brien", "jos", "droids", "studio"}) {
    EXPECT_TRUE(words.contains(word)) << word;
  }
  // These fail for different reasons: "co", "ed" and "li" are too short, "54" has no letters,
  // "r2d2" has only two, and words such as "client" and "unmatched" occur in the tool's own texts.
  for (const char* word : {"co", "ed", "li", "54", "client", "unmatched", "anonymous", "code",
                           "name", "rows", "r2d2", "nez"}) {
    EXPECT_FALSE(words.contains(word)) << word;
  }
}

TEST(NameWords, AnAbsentColumnAddsNothing) {
  NameWords words;
  // Two ways to be absent: no column was resolved at all, or the one named is not in the table.
  // Neither may throw.
  add_name_words(words, names_table({"Ada Finch"}), std::nullopt);
  add_name_words(words, names_table({"Ada Finch"}), std::string("Client Name"));
  EXPECT_TRUE(words.words.empty());
}

TEST(LeaksInText, FindsEachKindAndOnlyWhatItDescribes) {
  // "José" is stored as "jos", and the accented case below matches because the cell text is
  // normalised in the same way. "Adam" must not match "ada", since whole words are compared.
  const NameWords names = words_of({"Ada Finch", "Bruno Okafor", "José Núñez"});
  const struct {
    const char* text;
    const char* kinds;
  } cases[] = {
      // Name words, compared in normalised form, whole words only.
      {"Finch", "name"},
      {"paid by FINCH-family", "name"},
      {"okafor,bruno", "name"},
      {"Jos\u00e9 (cash)", "name"},
      {"Finches", ""},
      {"Adam", ""},
      {"CLIENT-00002A", ""},
      {"UNMATCHED-000001", ""},
      // E-mail addresses.
      {"ada.finch@example.com", "name email"},
      {"write to x_y+z@mail.example.co.uk.", "email"},
      {"j@b.io", "email"},
      {"@handle", ""},
      {"a@localhost", ""},
      {"a @ b.com", ""},
      {"a@b.c", ""},
      // Phone numbers: ten to fifteen digits in the usual groupings.
      {"503-555-0100", "phone"},
      {"(503) 555-0100", "phone"},
      {"(503)555-0100", "phone"},
      {"503.555.0100", "phone"},
      {"+1 503 555 0100", "phone"},
      {"+1 (503) 555-0100", "phone"},
      {"call 5035550100 today", "phone"},
      {"+44 20 7946 0958", "phone"},
      {"503-555-0100 503-555-0101", "phone"},
      {"555-0100", ""},
      {"97201-1234", ""},
      // Dates, times, amounts and codes are no numbers of either kind.
      {"2025-01-03 16:25:24", ""},
      {"01/03/2025 16:25", ""},
      {"2024-01-01", ""},
      {"$1,234,567.89", ""},
      {"1234567.89", ""},
      {"INV20250103162524", ""},
      {"45292.60833333333", ""},
      {"709.51000000000005", ""},
      {"4111111111111.111", ""},
      {"January 6, 2025", ""},
      // Card-like numbers: 13 to 19 digits that pass the Luhn check.
      {"4111111111111111", "card"},
      {"4111 1111 1111 1111", "card"},
      {"4111-1111-1111-1111", "card"},
      {"card 5500005555555559 exp 12/27", "card"},
      {"4222222222222", "card"},
      {"6011000990139424 5035550100", "phone card"},
      {"4111111111111112", ""},
      {"4111 1111 1111 1112", ""},
      {"41111111111111111111", ""},
      // Several kinds in one cell, each once.
      {"Ada Finch <ada@example.com>, 503-555-0100, 4111111111111111", "name email phone card"},
  };
  // Some cases rest on a single rule. "4111111111111.111" has the same digits as the valid card
  // 4111111111111111 and is kept out by its one dot join; "INV20250103162524" has 14 digits but
  // starts after a letter. "6011000990139424 5035550100" gives "phone card", because the order is
  // that of LeakKind and not of the text.
  for (const auto& c : cases) {
    EXPECT_EQ(kinds_text(leaks_in_text(c.text, names)), c.kinds) << c.text;
  }
}

TEST(LeaksInText, PassesLuhn) {
  const struct {
    const char* digits;
    bool passes;
  } cases[] = {
      {"79927398713", true},
      {"79927398710", false},
      {"4111111111111111", true},
      {"4111111111111112", false},
      {"0", true},
      {"378282246310005", true},
  };
  // The 15-digit case shows that doubling counts from the right end, whatever the length. "0"
  // passes because its sum is 0.
  for (const auto& c : cases) EXPECT_EQ(passes_luhn(c.digits), c.passes) << c.digits;
}

TEST(LeakReportText, NamesWhereAndWhatButCapsTheList) {
  LeakReport report;
  report.listed = {{"out/a.xlsx", "Client Details", "C2", LeakKind::name_word},
                   {"out/b.xlsx", "Transactions", "AA10", LeakKind::card}};
  // The count equals the listed findings, so the exact comparison below also proves that no "more
  // findings" line is added.
  report.count = 2;
  EXPECT_EQ(leak_report_text(report),
            "Personal data in out/a.xlsx, sheet \"Client Details\", cell C2: word of a client or "
            "transaction name\n"
            "Personal data in out/b.xlsx, sheet \"Transactions\", cell AA10: card number\n");
  // Set by hand, with two findings still listed, so 105 - 2 gives 103. This tests the text alone,
  // not the cap applied while scanning.
  report.count = 105;
  EXPECT_NE(leak_report_text(report).find("card number\n...and 103 more findings.\n"),
            std::string::npos);
}

}  // namespace
}  // namespace ledgerloom
