// Where matching spends its work: loads a client file and a transaction file with the benchmark
// data's headers, matches every row and prints, for each outcome of the cascade, for each name
// stage on its own and for the whole correlation pass, the instructions and the time per row.
// Instructions are counted in user mode and stay steady on a busy machine, where times do not.
// Run on two client lists with the same transactions to see which stage grows with the clients:
//   build-release/bench/match_stages CLIENTS TRANSACTIONS

#include <linux/perf_event.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/report/correlation.h"
#include "engine/base/error.h"
#include "engine/report/matching.h"
#include "engine/base/normalize.h"
#include "engine/tables/table_input.h"

namespace ledgerloom {
namespace {

// Instructions retired in user mode by this thread; zero when the kernel does not allow it.
class InstructionCounter {
 public:
  InstructionCounter() {
    perf_event_attr attr;
    std::memset(&attr, 0, sizeof attr);
    attr.type = PERF_TYPE_HARDWARE;
    attr.size = sizeof attr;
    attr.config = PERF_COUNT_HW_INSTRUCTIONS;
    attr.exclude_kernel = 1;
    attr.exclude_hv = 1;
    fd_ = static_cast<int>(syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));
  }
  ~InstructionCounter() {
    if (fd_ >= 0) close(fd_);
  }
  InstructionCounter(const InstructionCounter&) = delete;
  InstructionCounter& operator=(const InstructionCounter&) = delete;

  bool available() const { return fd_ >= 0; }
  std::uint64_t now() const {
    std::uint64_t count = 0;
    if (fd_ >= 0 && read(fd_, &count, sizeof count) != sizeof count) count = 0;
    return count;
  }

 private:
  int fd_ = -1;
};

double seconds_now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Work of one kind: instructions, seconds and the rows they were spent on.
struct Work {
  double instructions = 0;
  double seconds = 0;
  std::size_t rows = 0;
};

class Meter {
 public:
  template <typename F>
  auto measure(Work& work, F f) {
    const std::uint64_t i0 = counter_.now();
    const double t0 = seconds_now();
    auto result = f();
    work.seconds += seconds_now() - t0;
    work.instructions += static_cast<double>(counter_.now() - i0);
    ++work.rows;
    return result;
  }
  bool counts_instructions() const { return counter_.available(); }

 private:
  InstructionCounter counter_;
};

void print_work(const char* label, const Work& work, double transactions) {
  const double rows = work.rows ? static_cast<double>(work.rows) : 1.0;
  std::printf("  %-70s %8zu rows %9.0f instr %7.2f us | per transaction %7.0f instr %6.3f us\n",
              label, work.rows, work.instructions / rows, work.seconds / rows * 1e6,
              work.instructions / transactions, work.seconds / transactions * 1e6);
}

int run(const std::string& client_path, const std::string& transaction_path) {
  const Table clients = load_table(client_path);
  const Table transactions = load_table(transaction_path);
  const std::optional<std::string> id = "Client ID";
  const std::optional<std::string> name = "Client Name";
  const std::optional<std::string> memo = "Description";
  const std::optional<std::string> city = "City";
  const double n = static_cast<double>(transactions.size());
  Meter meter;

  Work build;
  const ClientIndex index = meter.measure(
      build, [&] { return build_client_indexes(clients, id, "Client", "Zip", city); });
  std::printf("%zu clients (%zu names), %zu transactions; index built in %.1f ms%s\n",
              index.clients.size(), index.by_name.entries().size(), transactions.size(),
              build.seconds * 1e3, meter.counts_instructions() ? "" : " (no instruction counter)");

  // The whole cascade, by the outcome that ended it.
  std::map<std::string_view, Work> by_outcome;
  Work cascade;
  for (std::size_t r = 0; r < transactions.size(); ++r) {
    const Row row = transactions.row(r);
    Work one;
    const MatchResult match = meter.measure(
        one, [&] { return find_client_match(row, index.by_id, index.by_name, id, name, memo); });
    for (Work* w : {&by_outcome[match.method], &cascade}) {
      w->instructions += one.instructions;
      w->seconds += one.seconds;
      ++w->rows;
    }
  }
  std::printf("cascade by outcome (per row of that outcome | per transaction):\n");
  for (const auto& [method, work] : by_outcome) {
    print_work(std::string(method).c_str(), work, n);
  }
  print_work("all", cascade, n);

  // Each name stage on its own, over every row with a name that is not an exact match.
  Work partial;
  Work compatible;
  Work description;
  for (std::size_t r = 0; r < transactions.size(); ++r) {
    const Row row = transactions.row(r);
    const std::string normalized = normalize_name(row.cell_or_empty(name));
    if (!normalized.empty() && index.by_name.find(normalized) == nullptr) {
      meter.measure(partial, [&] { return unique_containment_matches(normalized, index.by_name); });
      meter.measure(compatible,
                    [&] { return compatible_name_token_matches(normalized, index.by_name); });
    }
    const std::string memo_text = normalize_name(row.cell_or_empty(memo));
    if (!memo_text.empty()) {
      meter.measure(description, [&] { return index.by_name.entries_within(memo_text); });
    }
  }
  std::printf("stages on their own (per row that reaches them | per transaction):\n");
  print_work("partial names (every match)", partial, n);
  print_work("compatible name words", compatible, n);
  print_work("names inside the description", description, n);

  // The whole pass: beyond the cascade, mostly the per-row bookkeeping and the candidate search
  // for unmatched rows (the diagnostics sheet's "Likely Client Candidates").
  ReportArgs args;
  args.client_name_column = "Client";
  args.zip_column = "Zip";
  args.transaction_name_column = "Client Name";
  args.gross_column = "Amount";
  args.net_column = "Net";
  args.transaction_type_column = "Transaction Type";
  args.apportionment_file = "/nonexistent/apportionment_zips.xlsx";
  Work pass;
  const std::size_t unmatched =
      meter.measure(pass, [&] { return correlate(clients, transactions, args).unmatched.size(); });
  pass.rows = transactions.size();
  std::printf("whole pass (%zu unmatched rows):\n", unmatched);
  print_work("correlate", pass, n);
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
