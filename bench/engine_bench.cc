// Micro benchmarks of the per-cell work every transaction row pays: amounts, dates, and cleaning
// and normalising names and ZIP codes. Run: build-release/bench/engine_bench.

#include <benchmark/benchmark.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/dates.h"
#include "engine/report/matching.h"
#include "engine/base/money.h"
#include "engine/base/normalize.h"
#include "engine/tables/table.h"

namespace ledgerloom {
namespace {

// The seventh name is written as two adjacent literals because a hex escape takes in every hex
// digit that follows it: joined up, the "e" of "ellen" would become part of \xA0. The two bytes C2
// A0 are a no-break space in UTF-8, so that entry tests a separator that is not an ASCII blank.
constexpr std::array<std::string_view, 8> NAMES = {
    "John Smith",
    "  SMITH, JOHN and MARY ",
    "O'Brien & Sons, LLC",
    "José Garcia-Lopez",
    "Dr. Mei Li DDS",
    "mary\xC2\xA0"
    "ellen jones",
    "Payment from Hawthorne Family Dental",
    "Walter Q. Stanton Jr.",
};

// Both shapes that hold a full five digits and shapes that do not: a bare ZIP, ZIP+4, a state
// before it, padding around it, four digits, and no digits at all.
constexpr std::array<std::string_view, 6> ZIPS = {"97201",   "97201-1234", "OR 97214",
                                                  " 97202 ", "9720",       "N/A"};

// The forms differ in where the sign sits: parentheses, a minus before the dollar sign, or none.
// BM_money_sum parses the same array, so an entry added here also lengthens its sum.
constexpr std::array<std::string_view, 7> AMOUNTS = {
    "$1,234.56", "(45.00)", "12.50", "-$20.00", "1234.5", "", "($2,025.77)"};

// Every entry falls on the same day: 45306 is 15 January 2024 as a spreadsheet day number, and the
// fraction .4375 is 10:30 of that day.
constexpr std::array<std::string_view, 6> DATES = {
    "2024-01-15", "1/15/2024", "Jan 15, 2024", "45306", "2024-01-15 10:32:00", "45306.4375"};

// One benchmark iteration is a pass over the whole array, so the time per iteration grows with N,
// while the item and byte rates stay per input. With the 8 names, 1,000 iterations report 8,000
// items.
template <std::size_t N, typename F>
void over(benchmark::State& state, const std::array<std::string_view, N>& inputs, F f) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (std::string_view input : inputs) {
      // Without this the compiler could drop a call whose result nobody reads.
      benchmark::DoNotOptimize(f(input));
      bytes += input.size();
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * N));
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

// Uses the same inputs as BM_normalize_name, so the two rates can be compared directly.
void BM_clean_cell(benchmark::State& state) {
  over(state, NAMES, [](std::string_view s) { return clean_cell(s); });
}
void BM_normalize_name(benchmark::State& state) {
  over(state, NAMES, [](std::string_view s) { return normalize_name(s); });
}
void BM_normalize_zip(benchmark::State& state) {
  over(state, ZIPS, [](std::string_view s) { return normalize_zip(s); });
}

void BM_parse_money(benchmark::State& state) {
  over(state, AMOUNTS, [](std::string_view s) { return parse_money(s); });
}
void BM_money_sum(benchmark::State& state) {
  // Parsed before the timed loop, so that only the additions are measured.
  std::array<Money, AMOUNTS.size()> amounts;
  for (std::size_t i = 0; i < AMOUNTS.size(); ++i) amounts[i] = parse_money(AMOUNTS[i]);
  for (auto _ : state) {
    // A fresh total for each iteration keeps the sum bounded however many iterations the library
    // picks.
    Money total;
    for (const Money& m : amounts) total += m;
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * amounts.size()));
}
void BM_parse_date_value(benchmark::State& state) {
  over(state, DATES, [](std::string_view s) { return parse_date_value(s); });
}

// Matching: one transaction row of each name form against client lists of growing length. The
// cost per row should not grow with the clients.
// 36 first names: each is borne by one client in 36, about as often as the commonest real ones.
constexpr std::array<std::string_view, 36> FIRST = {
    "John",  "Mary",   "Ann",    "Walter",  "Mei",    "José",   "Ruth",  "Peter", "Grace",
    "Noah",  "Priya",  "Carl",   "James",   "Linda",  "Robert", "Susan", "David", "Karen",
    "Paul",  "Nancy",  "Kevin",  "Helen",   "Frank",  "Alice",  "Henry", "Diane", "Oscar",
    "Irene", "Victor", "Sophie", "Hiroshi", "Fatima", "Ivan",   "Leila", "Tomas", "Yara",
};
constexpr std::array<std::string_view, 8> STEMS = {"Ash",  "Black", "Hart", "Lock",
                                                   "Mill", "Oak",   "Stan", "Whit"};
constexpr std::array<std::string_view, 8> ENDINGS = {"ford",  "ley",   "ton", "wood",
                                                     "field", "worth", "by",  "more"};

// Distinct names: a first name and a double-barrelled surname of two-part words (Ann
// Ashford-Whitley), 147,456 of them before they repeat.
std::string client_name(std::size_t i) {
  // Reads n as two base-8 digits, the low one choosing the stem and the next the ending, so 0 to
  // 63 give 64 different words. 21 is stem 5 and ending 2: "Oakton".
  const auto word = [](std::size_t n) {
    return std::string(STEMS[n % STEMS.size()]).append(ENDINGS[n / STEMS.size() % ENDINGS.size()]);
  };
  // The first name changes fastest: 36 neighbouring clients share a surname before it moves on.
  // For i = 10,000 the first name is number 28, Victor, and the surname number 277, which gives
  // words 21 and 4: "Victor Oakton-Millford".
  const std::size_t surname = i / FIRST.size();
  const std::size_t words = STEMS.size() * ENDINGS.size();
  return std::string(FIRST[i % FIRST.size()])
      .append(" ")
      .append(word(surname % words))
      .append("-")
      .append(word(surname / words % words));
}

void BM_find_client_match(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  TableBuilder clients({"Client", "Zip"});
  for (std::size_t i = 0; i < count; ++i) {
    // All clients get the same ZIP, so it cannot tell one from another.
    const std::array<std::string, 2> row = {client_name(i), "97201"};
    clients.add_row(std::span<const std::string>(row));
  }
  const Table client_table = std::move(clients).finish();
  const ClientIndex index =
      build_client_indexes(client_table, std::nullopt, "Client", "Zip", std::nullopt);

  // Exact, other case, middle initial, surname first, couple, description only, unknown.
  const std::string named = client_name(count / 2);
  // client_name puts its only space after the first name, so cutting there leaves the whole
  // hyphenated surname in `last`.
  const std::string first(named.substr(0, named.find(' ')));
  const std::string last(named.substr(named.find(' ') + 1));
  // The position in this list is the benchmark's second argument. A form added or moved here needs
  // the same change in the ArgsProduct list and in the comment above it.
  const std::vector<std::array<std::string, 2>> forms = {
      {named, ""},
      {"  " + named + ".", ""},
      {first + " Q. " + last, ""},
      {last + ", " + first, ""},
      {first + " & Zed " + last, ""},
      {"", "Payment from " + named},
      {"Bartholomew Quillford", "Online payment"},
  };
  TableBuilder transactions({"Client Name", "Description"});
  transactions.add_row(
      std::span<const std::string>(forms[static_cast<std::size_t>(state.range(1))]));
  const Table rows = std::move(transactions).finish();
  const std::optional<std::string> name = "Client Name", description = "Description";

  for (auto _ : state) {
    // The ID column is passed as nullopt, which leaves the name and the description as the row's
    // only columns to match on.
    benchmark::DoNotOptimize(find_client_match(rows.row(0), index.by_id, index.by_name,
                                               std::nullopt, name, description));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

// Arguments: clients, name form (0 exact, 1 other case, 2 middle initial, 3 surname first,
// 4 couple, 5 description only, 6 unknown).
BENCHMARK(BM_find_client_match)->ArgsProduct({{1'000, 20'000}, {0, 1, 2, 3, 4, 5, 6}});

// These take no arguments: each works through a fixed array.
BENCHMARK(BM_parse_money);
BENCHMARK(BM_money_sum);
BENCHMARK(BM_parse_date_value);
BENCHMARK(BM_clean_cell);
BENCHMARK(BM_normalize_name);
BENCHMARK(BM_normalize_zip);

}  // namespace
}  // namespace ledgerloom
