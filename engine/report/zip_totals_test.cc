/*
 * Checks how clients are sorted into buckets, how buckets add up and how shares are divided and
 * printed. Amounts go in and come back as decimal text, so sums and quotients are compared digit
 * for digit, trailing zeros included. The roll-up tests mostly flatten the rows to one string,
 * which pins row order and figures together. The label and percent tests walk tables of cases and
 * print the failing input beside a mismatch.
 */
#include "engine/report/zip_totals.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ledgerloom {
namespace {

// The text must parse as a decimal number, because the result is dereferenced without a check.
Money m(std::string_view text) { return *Money::from_decimal_text(text); }

ClientTotal client(std::string zip, std::string city, std::string_view gross, std::string_view net,
                   std::size_t count) {
  // Members are initialised in the order written, so the name is built while `zip` and `city` are
  // still intact; they are moved from only afterwards.
  return ClientTotal{.name = "Client " + zip + city,
                     .zip_code = std::move(zip),
                     .city = std::move(city),
                     .gross = m(gross),
                     .net = m(net),
                     .count = count};
}

// "label gross net clients transactions", one line per row.
std::string describe(const std::vector<ZipTotal>& rows) {
  std::string out;
  for (const ZipTotal& row : rows) {
    out += row.zip_code + " " + row.gross.to_plain_string() + " " + row.net.to_plain_string() +
           " " + std::to_string(row.clients) + " " + std::to_string(row.transactions) + "\n";
  }
  return out;
}

// Non-empty ZIP text wins over the city, even "N/A" for a Portland client. With an empty ZIP the
// city decides: case, outer spaces and a final full stop do not matter, but an added "OR" or
// "South" makes it another place.
TEST(ZipBucketForTotal, UsesTheZipTextElseThePortlandCity) {
  const std::pair<ClientTotal, std::string> cases[] = {
      {client("97201", "Eugene", "0", "0", 1), "97201"},
      {client("2134", "", "0", "0", 1), "2134"},
      {client("N/A", "Portland", "0", "0", 1), "N/A"},
      {client("Portland", "", "0", "0", 1), "Portland"},
      {client("", "Portland", "0", "0", 1), "Portland"},
      {client("", "  PORTLAND ", "0", "0", 1), "Portland"},
      {client("", "portland.", "0", "0", 1), "Portland"},
      {client("", "Portland, OR", "0", "0", 1), "Not Portland"},
      {client("", "South Portland", "0", "0", 1), "Not Portland"},
      {client("", "Eugene", "0", "0", 1), "Not Portland"},
      {client("", "", "0", "0", 1), "Not Portland"},
  };
  for (const auto& [total, label] : cases) {
    EXPECT_EQ(zip_bucket_for_total(total), label)
        << "zip '" << total.zip_code << "' city '" << total.city << "'";
  }
}

TEST(SummarizeByZip, SortsBucketsByLabelAndPutsUnmatchedLast) {
  const std::vector<ClientTotal> totals = {
      client("97202", "", "10.50", "10.00", 2),
      client("", "PORTLAND ", "5", "4.75", 1),
      client("97201", "", "7", "6.5", 3),
      client("", "Eugene", "3", "2.90", 1),
  };
  EXPECT_EQ(describe(summarize_by_zip(totals, m("8"), m("7.25"), 3)),
            "97201 7 6.5 1 3\n"
            "97202 10.50 10.00 1 2\n"
            "Not Portland 3 2.90 1 1\n"
            "Portland 5 4.75 1 1\n"
            "Unmatched 8 7.25 0 3\n");
}

TEST(SummarizeByZip, SumsClientsOfOneBucketExactly) {
  const std::vector<ClientTotal> totals = {
      client("97201", "", "0.1", "0.1", 2),
      client("Portland", "", "1", "1", 1),  // a ZIP cell reading Portland joins the city bucket
      client("97201", "", "0.2", "0.2", 5),
      client("", "portland", "2", "2", 4),
      client("97201", "", "1234567890123.45", "-0.3", 1),
  };
  EXPECT_EQ(describe(summarize_by_zip(totals)),
            "97201 1234567890123.75 0.0 3 8\n"
            "Portland 3 3 2 5\n");
}

// "N/A" precedes "Not Portland" because '/' sorts before 'o', and "n/a" comes last because
// lower-case letters follow the capitals. The client with city "x" supplies the "Not Portland"
// row.
TEST(SummarizeByZip, OrdersOddLabelsByCodePoint) {
  const std::vector<ClientTotal> totals = {
      client("Portland", "", "1", "1", 1), client("N/A", "", "1", "1", 1),
      client("", "x", "1", "1", 1),        client("97201", "", "1", "1", 1),
      client("n/a", "", "1", "1", 1),      client("2134", "", "1", "1", 1),
  };
  std::vector<std::string> labels;
  for (const ZipTotal& row : summarize_by_zip(totals)) labels.push_back(row.zip_code);
  EXPECT_EQ(labels,
            (std::vector<std::string>{"2134", "97201", "N/A", "Not Portland", "Portland", "n/a"}));
}

// The count alone decides: amounts of 5 and -5 are dropped with a count of 0, while zero amounts
// with a count of 2 still give a row.
TEST(SummarizeByZip, AddsNoUnmatchedRowWithoutUnmatchedTransactions) {
  const std::vector<ClientTotal> totals = {client("97201", "", "1", "1", 1)};
  EXPECT_EQ(describe(summarize_by_zip(totals, m("5"), m("-5"), 0)), "97201 1 1 1 1\n");
  EXPECT_EQ(describe(summarize_by_zip({}, m("0"), m("0"), 2)), "Unmatched 0 0 0 2\n");
  EXPECT_TRUE(summarize_by_zip({}).empty());
}

TEST(ClientNeedsZipCode, OnlyAFiveDigitZipIsUsable) {
  const std::pair<std::string_view, bool> cases[] = {
      {"97201", false}, {"  97201 ", false}, {"\u00a097201\u00a0", false}, {"", true},
      {"   ", true},    {"9720", true},      {"97201-1234", true},         {"N/A", true},
      {"972011", true}, {"OR 97201", true},
  };
  for (const auto& [zip, needs] : cases) EXPECT_EQ(client_needs_zip_code(zip), needs) << zip;
}

// The last digit is rounded, so 2/3 ends in 7, and a total of -0.00 counts as zero like a plain 0.
TEST(PercentOfTotal, DividesToTwentyEightDigitsAndIsZeroOverZero) {
  EXPECT_EQ(percent_of_total(m("1"), m("3")).to_plain_string(), "0.3333333333333333333333333333");
  EXPECT_EQ(percent_of_total(m("2"), m("3")).to_plain_string(), "0.6666666666666666666666666667");
  EXPECT_EQ(percent_of_total(m("-1"), m("4")).to_plain_string(), "-0.25");
  EXPECT_EQ(percent_of_total(m("1"), m("-4")).to_plain_string(), "-0.25");
  EXPECT_TRUE(percent_of_total(m("5"), m("0")).is_zero());
  EXPECT_TRUE(percent_of_total(m("5"), m("-0.00")).is_zero());
}

// Rounding happens on the percent figure: 0.00125 is 0.125%, a tie that goes down to 0.12%, and
// 0.00135 is 0.135%, a tie that goes up to 0.14%. 0.001251 is past the tie and gives 0.13%. With a
// zero total the share is a plain zero, so -5 / 0 prints without a sign.
TEST(FormatPercent, RoundsHalfToEvenWithTwoDecimals) {
  const std::pair<std::pair<std::string_view, std::string_view>, std::string_view> cases[] = {
      {{"0.00125", "1"}, "0.12%"},  // halves go to the even digit
      {{"0.00135", "1"}, "0.14%"},
      {{"0.001251", "1"}, "0.13%"},
      {{"2", "3"}, "66.67%"},
      {{"1", "8"}, "12.50%"},
      {{"1", "1"}, "100.00%"},
      {{"3", "2"}, "150.00%"},
      {{"0", "7"}, "0.00%"},
      {{"5", "0"}, "0.00%"},
      {{"-5", "0"}, "0.00%"},
      {{"-1", "3"}, "-33.33%"},
      {{"-0.00001", "1"}, "-0.00%"},  // a negative share that rounds
                                      // to zero keeps its sign
      {{"-0.00005", "1"}, "-0.00%"},
      {{"-0.00015", "1"}, "-0.02%"},
  };
  for (const auto& [operands, text] : cases) {
    const auto& [value, total] = operands;
    EXPECT_EQ(format_percent(percent_of_total(m(value), m(total))), text)
        << value << " / " << total;
  }
}

}  // namespace
}  // namespace ledgerloom
