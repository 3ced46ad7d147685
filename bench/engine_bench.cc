// Micro benchmarks of the per-cell work every transaction row pays: cleaning and normalising
// names and ZIP codes. Run: build/bench/engine_bench (a Release build).

#include <benchmark/benchmark.h>

#include <array>
#include <string_view>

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

BENCHMARK(BM_clean_cell);
BENCHMARK(BM_normalize_name);
BENCHMARK(BM_normalize_zip);

}  // namespace
}  // namespace ledgerloom
