// Where matching spends its time: loads a client file and a transaction file with the benchmark
// data's headers, matches every row and prints the time per transaction of each stage of the
// cascade and of the candidate search for unmatched rows. Run on two client lists with the same
// transactions to see which stage grows with the clients:
//   build-release/bench/match_stages CLIENTS TRANSACTIONS

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/correlation.h"
#include "engine/error.h"
#include "engine/matching.h"
#include "engine/normalize.h"
#include "engine/table_input.h"

namespace ledgerloom {
namespace {

// Wall time, whose reading costs far less than the process's CPU time; run on a quiet machine.
double seconds_now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double process_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct Stage {
  double seconds = 0;
  std::size_t rows = 0;
};

int run(const std::string& client_path, const std::string& transaction_path) {
  const Table clients = load_table(client_path);
  const Table transactions = load_table(transaction_path);
  const std::optional<std::string> id = "Client ID";
  const std::optional<std::string> name = "Client Name";
  const std::optional<std::string> memo = "Description";
  const std::optional<std::string> city = "City";

  double start = seconds_now();
  const ClientIndex index = build_client_indexes(clients, id, "Client", "Zip", city);
  const double build = seconds_now() - start;

  // The whole cascade, by the outcome that ended it.
  std::map<std::string_view, Stage> by_outcome;
  std::vector<std::size_t> unmatched;
  for (std::size_t r = 0; r < transactions.size(); ++r) {
    const Row row = transactions.row(r);
    start = seconds_now();
    const MatchResult match = find_client_match(row, index.by_id, index.by_name, id, name, memo);
    Stage& stage = by_outcome[match.method];
    stage.seconds += seconds_now() - start;
    ++stage.rows;
    if (match.client == nullptr) unmatched.push_back(r);
  }

  // Each name stage on its own, over every row with a name that is not an exact match.
  Stage partial;
  Stage compatible;
  Stage description;
  for (std::size_t r = 0; r < transactions.size(); ++r) {
    const Row row = transactions.row(r);
    const std::string normalized = normalize_name(row.cell_or_empty(name));
    if (!normalized.empty() && index.by_name.find(normalized) == nullptr) {
      start = seconds_now();
      const auto p = unique_containment_matches(normalized, index.by_name);
      partial.seconds += seconds_now() - start;
      ++partial.rows;
      start = seconds_now();
      const auto c = compatible_name_token_matches(normalized, index.by_name);
      compatible.seconds += seconds_now() - start;
      ++compatible.rows;
    }
    const std::string memo_text = normalize_name(row.cell_or_empty(memo));
    if (!memo_text.empty()) {
      start = seconds_now();
      const auto d = index.by_name.entries_within(memo_text);
      description.seconds += seconds_now() - start;
      ++description.rows;
    }
  }

  // The whole pass, whose cost beyond the cascade is mostly the candidate search for unmatched
  // rows (the diagnostics sheet's "Likely Client Candidates").
  ReportArgs args;
  args.client_name_column = "Client";
  args.zip_column = "Zip";
  args.transaction_name_column = "Client Name";
  args.gross_column = "Amount";
  args.net_column = "Net";
  args.transaction_type_column = "Transaction Type";
  args.apportionment_file = "/nonexistent/apportionment_zips.xlsx";
  start = process_cpu_seconds();
  const CorrelationResult pass = correlate(clients, transactions, args);
  const double pass_seconds = process_cpu_seconds() - start;

  const double n = static_cast<double>(transactions.size());
  std::printf("%zu clients (%zu names), %zu transactions; index built in %.1f ms\n",
              index.clients.size(), index.by_name.entries().size(), transactions.size(),
              build * 1e3);
  std::printf("cascade by outcome (us per row of that outcome, us per transaction):\n");
  double total = 0;
  for (const auto& [method, stage] : by_outcome) {
    total += stage.seconds;
    std::printf("  %-72.*s %8zu rows %7.2f us %6.3f us\n", static_cast<int>(method.size()),
                method.data(), stage.rows, stage.seconds / static_cast<double>(stage.rows) * 1e6,
                stage.seconds / n * 1e6);
  }
  std::printf("  %-72s %8zu rows %7s    %6.3f us\n", "all", transactions.size(), "",
              total / n * 1e6);
  const auto each = [&](const char* label, const Stage& stage) {
    std::printf("  %-40s %8zu rows %7.2f us\n", label, stage.rows,
                stage.rows ? stage.seconds / static_cast<double>(stage.rows) * 1e6 : 0.0);
  };
  std::printf("stages on their own (us per row that reaches them):\n");
  each("partial names (full list)", partial);
  each("compatible name words", compatible);
  each("description", description);
  std::printf("whole pass: %.3f CPU us per transaction (%zu unmatched rows)\n",
              pass_seconds / n * 1e6, pass.unmatched.size());
  return 0;
}

}  // namespace
}  // namespace ledgerloom

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: match_stages CLIENTS TRANSACTIONS\n");
    return 2;
  }
  try {
    return ledgerloom::run(argv[1], argv[2]);
  } catch (const ledgerloom::Error& e) {
    std::fprintf(stderr, "Error: %s\n", e.what());
    return 1;
  }
}
