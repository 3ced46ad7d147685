// Micro benchmarks of the per-cell work every transaction row pays: amounts, dates, and cleaning
// and normalising names and ZIP codes. Run: build-release/bench/engine_bench.

#include <benchmark/benchmark.h>

#include <array>
#include <string_view>

#include "engine/dates.h"
#include "engine/money.h"
#include "engine/normalize.h"

namespace ledgerloom {
namespace {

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

constexpr std::array<std::string_view, 6> ZIPS = {"97201",   "97201-1234", "OR 97214",
                                                  " 97202 ", "9720",       "N/A"};

constexpr std::array<std::string_view, 7> AMOUNTS = {
    "$1,234.56", "(45.00)", "12.50", "-$20.00", "1234.5", "", "($2,025.77)"};

constexpr std::array<std::string_view, 6> DATES = {
    "2024-01-15", "1/15/2024", "Jan 15, 2024", "45306", "2024-01-15 10:32:00", "45306.4375"};

template <std::size_t N, typename F>
void over(benchmark::State& state, const std::array<std::string_view, N>& inputs, F f) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (std::string_view input : inputs) {
      benchmark::DoNotOptimize(f(input));
      bytes += input.size();
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * N));
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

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
  std::array<Money, AMOUNTS.size()> amounts;
  for (std::size_t i = 0; i < AMOUNTS.size(); ++i) amounts[i] = parse_money(AMOUNTS[i]);
  for (auto _ : state) {
    Money total;
    for (const Money& m : amounts) total += m;
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * amounts.size()));
}
void BM_parse_date_value(benchmark::State& state) {
  over(state, DATES, [](std::string_view s) { return parse_date_value(s); });
}

BENCHMARK(BM_parse_money);
BENCHMARK(BM_money_sum);
BENCHMARK(BM_parse_date_value);
BENCHMARK(BM_clean_cell);
BENCHMARK(BM_normalize_name);
BENCHMARK(BM_normalize_zip);

}  // namespace
}  // namespace ledgerloom
