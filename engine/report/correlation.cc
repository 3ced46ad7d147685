#include "engine/report/correlation.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <future>
#include <iterator>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "engine/base/console_text.h"
#include "engine/base/error.h"
#include "engine/base/normalize.h"
#include "engine/base/ordered_blocks.h"
#include "engine/report/candidate_memo.h"
#include "engine/report/columns.h"

namespace ledgerloom {
namespace {

std::string join(const std::vector<std::string>& texts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i) out.append(separator);
    out.append(texts[i]);
  }
  return out;
}

CorrelationMetadata describe_columns(const ResolvedColumns& columns, const ReportArgs& options,
                                     const std::vector<std::string>& client_headers,
                                     const std::vector<std::string>& transaction_headers) {
  CorrelationMetadata m;
  m.diagnostics_enabled = options.diagnostics;
  m.output_mode = options.output_mode;
  m.apportionment_file = options.apportionment_file.given;
  m.client_columns = join(client_headers, ", ");
  m.transaction_columns = join(transaction_headers, ", ");
  m.columns = columns;
  return m;
}

// `best_effort_zip` of a table row, by column positions rather than headers.
std::string_view best_effort_zip_at(const Table& table, std::size_t row,
                                    std::optional<std::size_t> zip_column) {
  // Cells are already cleaned, so a normalised ZIP is the cell itself or a run inside it.
  if (zip_column) {
    // A filled ZIP cell settles the answer even when it holds no five digits: "OR 97086" gives
    // "97086", while "N/A" is returned as it is and the other cells are not searched.
    const std::string_view cell = table.cell(row, *zip_column);
    if (!cell.empty()) {
      if (auto run = find_five_digit_run(cell)) return *run;
      return cell;
    }
  }
  // Goes through the columns in table order, amounts included, so with a blank ZIP cell an amount
  // of "12345.67" gives "12345".
  for (std::size_t c = 0; c < table.columns().size(); ++c) {
    if (!table.has_key(row, c)) continue;
    if (auto run = find_five_digit_run(table.cell(row, c))) return *run;
  }
  return NO_ZIP_CODE_FOUND;
}

// Rows per block of the matching pass: large enough that handing blocks over costs nothing
// against matching them, small enough that the blocks waiting to be taken stay a few MB.
constexpr std::size_t MATCH_BLOCK_ROWS = 1024;
// Slots of a block's table of sums by key: a power of two, at least twice the rows.
constexpr std::size_t KEY_SLOTS = 2 * MATCH_BLOCK_ROWS;

}  // namespace

std::string_view match_status_text(MatchStatus status) {
  switch (status) {
    case MatchStatus::matched:
      return "matched";
    case MatchStatus::unmatched:
      return "unmatched";
    case MatchStatus::skipped_payout:
      return "skipped payout";
  }
  // Reached only by a value outside the enumerators. With no default in the switch, a compiler can
  // warn about a status without a text.
  return {};
}

std::array<CellView, 7> UnmatchedRow::cells() const {
  return {static_cast<std::int64_t>(source_row),
          client_id,
          name,
          description,
          best_effort_zip,
          gross,
          net};
}

// One is kept per transaction row, so its size is a large share of a big run's peak memory.
static_assert(sizeof(DiagnosticsRow) <= 24);

namespace {
constexpr std::array<std::string_view, 13> METHOD_OR_REASON_TEXTS = {
    METHOD_EXACT_CLIENT_ID,
    METHOD_EXACT_CLIENT_NAME,
    METHOD_SINGLE_PARTIAL_MATCH,
    METHOD_SINGLE_TOKEN_MATCH,
    METHOD_COUPLE_MATCH,
    METHOD_DESCRIPTION_MATCH,
    REASON_SEVERAL_PARTIAL_MATCHES,
    REASON_SEVERAL_TOKEN_MATCHES,
    REASON_SEVERAL_DESCRIPTION_MATCHES,
    REASON_NO_MATCH,
    SKIPPED_PAYOUT_REASON,
    METHOD_DECISION,
    REASON_NOT_A_CLIENT};
}  // namespace

std::string_view DiagnosticsRow::method_or_reason() const { return METHOD_OR_REASON_TEXTS[method]; }

// Finds the text by content, not by address, and stores its position. A new text in the matching
// rules has to be added to the array as well, or the first row that gets it throws.
void DiagnosticsRow::set_method_or_reason(std::string_view text) {
  for (std::size_t i = 0; i < METHOD_OR_REASON_TEXTS.size(); ++i) {
    if (METHOD_OR_REASON_TEXTS[i] == text) {
      method = static_cast<std::uint8_t>(i);
      return;
    }
  }
  throw std::logic_error("not a matching text: " + std::string(text));
}

std::array<CellView, 12> DiagnosticsView::cells() const {
  return {static_cast<std::int64_t>(source_row),
          match_status_text(status),
          transaction_client_id,
          transaction_name,
          description,
          best_effort_zip,
          matched_client,
          matched_client_zip,
          method_or_reason,
          candidates,
          gross,
          net};
}

DiagnosticsView CorrelationResult::diagnostics_view(std::size_t i) const {
  const DiagnosticsRow& d = diagnostics[i];
  const Table& table = *transactions;
  const TransactionColumnPositions& at = transaction_columns;
  const auto cell = [&](const std::optional<std::size_t>& column) {
    return column ? table.cell(d.row, *column) : std::string_view{};
  };
  DiagnosticsView view;
  view.source_row = d.source_row(table);
  view.status = d.status;
  view.transaction_client_id = cell(at.client_id);
  view.transaction_name = cell(at.name);
  view.description = cell(at.description);
  view.best_effort_zip = best_effort_zip_at(table, d.row, at.zip);
  if (d.client != DiagnosticsRow::NONE) {
    const Client& client = this->client(d.client);
    view.matched_client = client.name;
    view.matched_client_zip = client.zip_code;
  }
  view.method_or_reason = d.method_or_reason();
  if (d.candidates != DiagnosticsRow::NONE) view.candidates = candidate_texts[d.candidates];
  // Read without failing: the pass read these cells with the same rules.
  view.gross = money_to_number(table.cell(d.row, at.gross));
  view.net = money_to_number(table.cell(d.row, at.net));
  return view;
}

const Client& CorrelationResult::client(std::uint32_t position) const {
  const std::size_t listed = client_index.clients.size();
  return position < listed ? client_index.clients[position] : payer_clients[position - listed];
}

std::size_t CorrelationResult::matched_count() const {
  // Skipped and unmatched rows are in no client total, so they do not count. correlate calls this
  // only after client_totals is filled; before that the sum is 0.
  std::size_t count = 0;
  for (const auto& total : client_totals) count += total.count;
  return count;
}

// Twin of best_effort_zip_at that reads by header through a Row; a change to one belongs in the
// other too.
std::string_view best_effort_zip(const Row& row, const std::optional<std::string>& zip_column) {
  // Cells are already cleaned, so a normalised ZIP is the cell itself or a run inside it.
  if (zip_column) {
    const std::string_view cell = row.cell_or_empty(*zip_column);
    if (!cell.empty()) {
      if (auto run = find_five_digit_run(cell)) return *run;
      return cell;
    }
  }
  for (const std::string_view key : row.keys()) {
    if (auto run = find_five_digit_run(*row.get(key))) return *run;
  }
  return NO_ZIP_CODE_FOUND;
}

CorrelationResult correlate(const Table& clients, const Table& transactions,
                            const ReportArgs& options) {
  return correlate(clients, transactions, options, local_today());
}

CorrelationResult correlate(const Table& clients, const Table& transactions,
                            const ReportArgs& options, std::chrono::year_month_day today) {
  Progress unreported;
  return correlate(clients, transactions, options, today, unreported);
}

namespace {

// The headers of both tables and the column chosen for every role.
struct PassColumns {
  std::vector<std::string> client_headers;
  std::vector<std::string> transaction_headers;
  ResolvedColumns columns;
};

// Both tables hold data rows, they are not each other's kind, and every role has its header.
// Whether the text has the shape of an amount with a decimal comma: digits, a comma, two digits.
bool decimal_comma_shape(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (text.starts_with('-')) text.remove_prefix(1);
  if (text.size() < 4 || text[text.size() - 3] != ',') return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i != text.size() - 3 && (text[i] < '0' || text[i] > '9')) return false;
  }
  return true;
}

// A file with another delimiter than the comma often writes amounts with a decimal comma, which
// the amount rule reads as a thousands separator ("100,50" as 10050): refused, not misread.
void refuse_decimal_commas(const Table& transactions, const ResolvedColumns& columns,
                           const ReportArgs& options) {
  if (options.transactions_format.delimiter == ',') return;
  for (const ColumnRole role : {ColumnRole::gross, ColumnRole::net}) {
    const std::optional<std::string>& header = columns.header(role);
    if (!header) continue;
    const std::optional<std::size_t> column = transactions.find_column(*header);
    if (!column) continue;
    for (std::size_t row = 0; row < transactions.size(); ++row) {
      const std::string_view cell = transactions.cell(row, *column);
      if (!decimal_comma_shape(cell)) continue;
      throw Error("Row " + std::to_string(transactions.header_row() + 1 + row) + " of " +
                  options.transactions.given + " has the amount '" + std::string(cell) +
                  "' in column '" + *header +
                  "': the file seems to use decimal commas, which would be read as thousands "
                  "separators. Export the amounts with a decimal point and run again.");
    }
  }
}

PassColumns check_inputs(const Table& clients, const Table& transactions,
                         const ReportArgs& options) {
  if (clients.empty()) throw Error("Client spreadsheet has no data rows.");
  if (transactions.empty()) throw Error("Transaction spreadsheet has no data rows.");
  PassColumns pass{clients.header_list(), transactions.header_list(), {}};
  detect_swapped_inputs(pass.client_headers, pass.transaction_headers, options);
  pass.columns = resolve_columns(ColumnTool::ziptally, clients, transactions, options);
  refuse_decimal_commas(transactions, pass.columns, options);
  return pass;
}

// One total per client key: the first client's position, the last client's name and ZIP.
// Each client's total is looked up by its position in the list, which a match points into. Only
// matched keys get running sums, and those hold no texts: a long list of short rows pays a few
// bytes a client.
struct ClientTotalsMap {
  struct Sums {
    MoneySum gross;
    MoneySum net;
    std::size_t count = 0;
  };
  static constexpr std::uint32_t NO_SUMS = UINT32_MAX;
  struct Key {
    std::uint32_t last_client = 0;  // whose name, ZIP and city the total shows
    std::uint32_t sums = NO_SUMS;   // in `sums`, from the key's first match on
  };
  std::vector<Key> keys;                       // in order of first appearance
  std::vector<std::uint32_t> total_of_client;  // by client position: its key
  std::vector<Sums> sums;                      // in order of first match

  Sums& sums_of_key(std::uint32_t key_position) {
    Key& key = keys[key_position];
    if (key.sums == NO_SUMS) {
      key.sums = static_cast<std::uint32_t>(sums.size());
      sums.emplace_back();
    }
    return sums[key.sums];
  }
};

ClientTotalsMap empty_client_totals(const ClientIndex& index, std::size_t payer_clients) {
  ClientTotalsMap map;
  map.total_of_client.reserve(index.clients.size());
  // The keys by hash, with open addressing: each slot is empty (0) or a total's number plus one.
  std::size_t size = 4;
  while (size < 2 * index.clients.size()) size *= 2;
  std::vector<std::uint32_t> slots(size, 0);
  const std::hash<std::string_view> hash;
  for (std::uint32_t c = 0; c < index.clients.size(); ++c) {
    const std::string_view key = index.clients[c].key;
    std::size_t i = hash(key) & (size - 1);
    while (slots[i] != 0 && index.clients[map.keys[slots[i] - 1].last_client].key != key) {
      i = (i + 1) & (size - 1);
    }
    if (slots[i] == 0) {
      map.keys.emplace_back();
      slots[i] = static_cast<std::uint32_t>(map.keys.size());
    }
    map.keys[slots[i] - 1].last_client = c;
    map.total_of_client.push_back(slots[i] - 1);
  }
  // A payer made a client by a decision is a client of its own, after the list's.
  for (std::size_t k = 0; k < payer_clients; ++k) {
    const auto position = static_cast<std::uint32_t>(index.clients.size() + k);
    map.total_of_client.push_back(static_cast<std::uint32_t>(map.keys.size()));
    map.keys.push_back({position});
  }
  return map;
}

// The totals with a match, in the order of their keys' first appearance.
std::vector<ClientTotal> matched_client_totals(const CorrelationResult& result,
                                               const ClientTotalsMap& map) {
  std::vector<ClientTotal> totals;
  for (const ClientTotalsMap::Key& key : map.keys) {
    if (key.sums == ClientTotalsMap::NO_SUMS) continue;
    const Client& client = result.client(key.last_client);
    const ClientTotalsMap::Sums& sums = map.sums[key.sums];
    totals.push_back(ClientTotal{client.name, client.zip_code, client.city, sums.gross.value(),
                                 sums.net.value(), sums.count});
  }
  return totals;
}

// What matching adds up besides the result's lists.
struct MatchedTotals {
  std::vector<ClientTotal> totals;  // one per matched client key, in the order of the client list
  Money unmatched_gross;
  Money unmatched_net;
  std::size_t unmatched_count = 0;
  std::set<std::string> missing_zip_names;
};

// One client key's sums over the rows of a block.
struct KeySums {
  std::uint32_t key = 0;
  ClientTotalsMap::Sums sums;
};

// What matching one block found: its rows' lists and what they add up to. Blocks are matched on
// several threads and taken in row order, where only these are joined, so that the work per row
// stays on the threads that match.
struct MatchedBlock {
  std::vector<DiagnosticsRow> diagnostics;  // one per row, in order
  std::vector<UnmatchedRow> unmatched;      // the block's unmatched rows, in order
  std::vector<KeySums> key_sums;            // by key, for the keys its rows matched
  MoneySum unmatched_gross;
  MoneySum unmatched_net;
  std::size_t skipped_negative_count = 0;
  std::size_t negative_non_payout_count = 0;
  std::vector<std::uint32_t> decisions_applied;    // a decision's number per row it applied to
  std::vector<std::uint32_t> missing_zip_clients;  // matched clients without a ZIP, each once
};

// What blocks read besides the tables and the index: fixed before matching starts.
struct ClientFacts {
  std::vector<std::uint32_t> key_of_client;  // `ClientTotalsMap::total_of_client`
  std::vector<char> needs_zip_code;          // `client_needs_zip_code`, by client position
};

// Matches the rows of one block. Blocks are matched on several threads at once: everything here
// is only read, but for the candidate memo, which the threads share.
struct BlockMatcher {
  const Table& transactions;
  const ClientIndex& index;
  const ResolvedColumns& columns;
  const TransactionColumnPositions& at;
  std::optional<std::size_t> type_column;
  const CandidateFinder& candidates;
  CandidateMemo& candidate_memo;
  const DecisionRules* rules;  // null without a decisions file
  const ClientFacts& facts;

  // A match's position among the list's clients, then among the payers made clients.
  std::uint32_t client_position(const Client* client) const {
    const Client* listed = index.clients.data();
    if (client >= listed && client < listed + index.clients.size()) {
      return static_cast<std::uint32_t>(client - listed);
    }
    return static_cast<std::uint32_t>(index.clients.size() +
                                      (client - rules->payer_clients.data()));
  }

  void operator()(std::size_t begin, std::size_t end, MatchedBlock& block) const {
    const std::optional<std::string>& client_id_column =
        columns.header(ColumnRole::transaction_client_id);
    const std::optional<std::string>& name_column = columns.header(ColumnRole::transaction_name);
    const std::optional<std::string>& description_column = columns.header(ColumnRole::description);
    const auto search_candidates = [&](std::size_t i) {
      return candidates.search(transactions.row(i), name_column, description_column);
    };
    // The block's sums by key, found through open addressing on the key: a block touches at most
    // as many keys as it has rows. Within a block the order of adding does not matter: a sum is
    // either exact in any order or added again in turn (`add_inexact_sums_in_row_order`).
    std::vector<std::uint32_t> slots(KEY_SLOTS, DiagnosticsRow::NONE);
    const auto sums_of_key = [&](std::uint32_t key) -> ClientTotalsMap::Sums& {
      std::size_t i = (key * std::size_t{0x9E3779B1}) & (KEY_SLOTS - 1);
      while (slots[i] != DiagnosticsRow::NONE && block.key_sums[slots[i]].key != key) {
        i = (i + 1) & (KEY_SLOTS - 1);
      }
      if (slots[i] == DiagnosticsRow::NONE) {
        slots[i] = static_cast<std::uint32_t>(block.key_sums.size());
        block.key_sums.push_back({key, {}});
      }
      return block.key_sums[slots[i]].sums;
    };
    block.diagnostics.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i) {
      const Row row = transactions.row(i);
      const Money gross = parse_money(row[at.gross]);
      const Money net = parse_money(row[at.net]);
      const bool negative = gross.is_negative() || net.is_negative();
      DiagnosticsRow& diagnostics = block.diagnostics.emplace_back();
      diagnostics.row = i;

      if (type_column && negative && normalize_header(row[*type_column]) == "payout") {
        diagnostics.status = MatchStatus::skipped_payout;
        diagnostics.set_method_or_reason(SKIPPED_PAYOUT_REASON);
        ++block.skipped_negative_count;
        continue;
      }
      if (negative) ++block.negative_non_payout_count;
      std::uint32_t decision = DecisionRules::NONE;
      const MatchResult match = match_with_decisions(row, index, rules, client_id_column,
                                                     name_column, description_column, decision);
      if (decision != DecisionRules::NONE) block.decisions_applied.push_back(decision);
      diagnostics.set_method_or_reason(match.method);
      if (!match.client) {
        // By column position, as the diagnostics rows read them: no search by header per row.
        const auto cell = [&](std::optional<std::size_t> column) {
          return column && transactions.has_key(i, *column) ? transactions.cell(i, *column)
                                                            : std::string_view{};
        };
        block.unmatched.push_back({row.source_row_number(), cell(at.client_id), cell(at.name),
                                   cell(at.description),
                                   best_effort_zip_at(transactions, i, at.zip),
                                   money_to_number(gross), money_to_number(net)});
        // A payer the user said is no client gets no candidates.
        if (decision == DecisionRules::NONE) {
          diagnostics.candidates = candidate_memo.text_id(i, search_candidates);
        }
        diagnostics.status = MatchStatus::unmatched;
        block.unmatched_gross.add(gross);
        block.unmatched_net.add(net);
        continue;
      }
      diagnostics.status = MatchStatus::matched;
      const std::uint32_t client = client_position(match.client);
      diagnostics.client = client;
      if (rules && client < rules->zip_decision_of_client.size()) {
        const std::uint32_t zip_decision = rules->zip_decision_of_client[client];
        if (zip_decision != DecisionRules::NONE) block.decisions_applied.push_back(zip_decision);
      }
      if (facts.needs_zip_code[client]) block.missing_zip_clients.push_back(client);
      ClientTotalsMap::Sums& sums = sums_of_key(facts.key_of_client[client]);
      sums.gross.add(gross);
      sums.net.add(net);
      ++sums.count;
    }
    std::sort(block.missing_zip_clients.begin(), block.missing_zip_clients.end());
    block.missing_zip_clients.erase(
        std::unique(block.missing_zip_clients.begin(), block.missing_zip_clients.end()),
        block.missing_zip_clients.end());
  }
};

// Where the sums of matching stand while blocks are taken in row order.
struct RunningTotals {
  ClientTotalsMap totals;
  MoneySum unmatched_gross;
  MoneySum unmatched_net;
  std::size_t unmatched_count = 0;
  std::vector<char> missing_zip_noted;  // by client position
  std::set<std::string> missing_zip_names;
};

// Joins a matched block to the running totals and moves its rows to the result's lists.
void take_block(MatchedBlock& block, RunningTotals& running, CorrelationResult& result) {
  result.diagnostics.insert(result.diagnostics.end(), block.diagnostics.begin(),
                            block.diagnostics.end());
  result.unmatched.insert(result.unmatched.end(), std::make_move_iterator(block.unmatched.begin()),
                          std::make_move_iterator(block.unmatched.end()));
  // The running sums of a long client list are spread far wider than the caches: the ones a few
  // parts ahead are fetched while these are joined.
  constexpr std::size_t AHEAD = 8;
  const std::vector<KeySums>& parts = block.key_sums;
  ClientTotalsMap& totals = running.totals;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i + AHEAD < parts.size()) {
      const std::uint32_t ahead = totals.keys[parts[i + AHEAD].key].sums;
      if (ahead != ClientTotalsMap::NO_SUMS) {
        const char* bytes = reinterpret_cast<const char*>(&totals.sums[ahead]);
        for (std::size_t line = 0; line < sizeof(ClientTotalsMap::Sums); line += 64) {
          __builtin_prefetch(bytes + line);
        }
      }
    }
    ClientTotalsMap::Sums& sums = totals.sums_of_key(parts[i].key);
    sums.gross.join(parts[i].sums.gross);
    sums.net.join(parts[i].sums.net);
    sums.count += parts[i].sums.count;
  }
  running.unmatched_gross.join(block.unmatched_gross);
  running.unmatched_net.join(block.unmatched_net);
  running.unmatched_count += block.unmatched.size();
  result.metadata.skipped_negative_count += block.skipped_negative_count;
  result.metadata.negative_non_payout_count += block.negative_non_payout_count;
  for (const std::uint32_t decision : block.decisions_applied) ++result.decisions->rows[decision];
  for (const std::uint32_t client : block.missing_zip_clients) {
    if (running.missing_zip_noted[client]) continue;
    running.missing_zip_noted[client] = 1;
    running.missing_zip_names.insert(result.client(client).name);
  }
}

// The sums that could not be joined from blocks (`MoneySum::exact` fails), added again in row
// order from the rows' cells, which the blocks already read without failing.
void add_inexact_sums_in_row_order(const CorrelationResult& result, const ClientFacts& facts,
                                   RunningTotals& running) {
  const bool unmatched = !running.unmatched_gross.exact() || !running.unmatched_net.exact();
  std::vector<char> redo(running.totals.keys.size(), 0);
  bool any = unmatched;
  for (std::size_t k = 0; k < running.totals.keys.size(); ++k) {
    const std::uint32_t position = running.totals.keys[k].sums;
    if (position == ClientTotalsMap::NO_SUMS) continue;
    const ClientTotalsMap::Sums& sums = running.totals.sums[position];
    if (sums.gross.exact() && sums.net.exact()) continue;
    redo[k] = 1;
    any = true;
  }
  if (!any) return;

  const Table& table = *result.transactions;
  const TransactionColumnPositions& at = result.transaction_columns;
  if (unmatched) running.unmatched_gross = running.unmatched_net = MoneySum();
  for (std::size_t k = 0; k < redo.size(); ++k) {
    if (redo[k]) running.totals.sums[running.totals.keys[k].sums] = ClientTotalsMap::Sums();
  }
  for (const DiagnosticsRow& d : result.diagnostics) {
    MoneySum* gross = nullptr;
    MoneySum* net = nullptr;
    if (d.status == MatchStatus::unmatched && unmatched) {
      gross = &running.unmatched_gross;
      net = &running.unmatched_net;
    } else if (d.status == MatchStatus::matched && redo[facts.key_of_client[d.client]]) {
      ClientTotalsMap::Sums& sums = running.totals.sums_of_key(facts.key_of_client[d.client]);
      ++sums.count;
      gross = &sums.gross;
      net = &sums.net;
    }
    if (!gross) continue;
    gross->add(parse_money(table.cell(d.row, at.gross)));
    net->add(parse_money(table.cell(d.row, at.net)));
  }
}

// Matches every transaction row, in blocks on `threads` threads, and fills the result's
// unmatched rows, diagnostics rows, candidates and payout counters. The blocks are taken in row
// order, so the lists fill and a failing row is reported as one thread would; the sums are those
// of adding every row in turn.
MatchedTotals match_transactions(const Table& transactions, const ResolvedColumns& columns,
                                 const DecisionRules* rules, std::size_t threads,
                                 Progress& progress, CorrelationResult& result) {
  const auto position = [&](ColumnRole role) {
    const std::optional<std::string>& header = columns.header(role);
    return header ? transactions.find_column(*header) : std::nullopt;
  };
  result.transactions = &transactions;
  result.transaction_columns = {position(ColumnRole::transaction_client_id),
                                position(ColumnRole::transaction_name),
                                position(ColumnRole::description),
                                position(ColumnRole::transaction_zip),
                                *position(ColumnRole::gross),
                                *position(ColumnRole::net)};
  result.diagnostics.reserve(transactions.size());

  if (rules) result.payer_clients = rules->payer_clients;
  RunningTotals running;
  running.totals = empty_client_totals(result.client_index, result.payer_clients.size());
  ClientFacts facts;
  facts.key_of_client = running.totals.total_of_client;
  const std::size_t client_count = facts.key_of_client.size();
  facts.needs_zip_code.resize(client_count);
  for (std::uint32_t c = 0; c < client_count; ++c) {
    facts.needs_zip_code[c] = client_needs_zip_code(result.client(c).zip_code) ? 1 : 0;
  }
  running.missing_zip_noted.resize(client_count, 0);
  const CandidateFinder candidates(result.client_index);
  // The candidate search runs once per distinct name and description of the unmatched rows.
  CandidateMemo candidate_memo(transactions, result.transaction_columns.name,
                               result.transaction_columns.description);
  const BlockMatcher match_block{transactions,
                                 result.client_index,
                                 columns,
                                 result.transaction_columns,
                                 position(ColumnRole::transaction_type),
                                 candidates,
                                 candidate_memo,
                                 rules,
                                 facts};
  progress.begin(ProgressStage::matching, transactions.size());
  for_each_block_in_order<MatchedBlock>(transactions.size(), MATCH_BLOCK_ROWS, threads, match_block,
                                        [&](MatchedBlock& block) {
                                          take_block(block, running, result);
                                          progress.advance(result.diagnostics.size());
                                        });
  add_inexact_sums_in_row_order(result, facts, running);
  CandidateMemo::Found found = candidate_memo.take_all();
  result.candidate_texts = std::move(found.texts);
  result.candidate_clients = std::move(found.clients);
  progress.end();
  MatchedTotals matched;
  matched.totals = matched_client_totals(result, running.totals);
  matched.unmatched_gross = running.unmatched_gross.value();
  matched.unmatched_net = running.unmatched_net.value();
  matched.unmatched_count = running.unmatched_count;
  matched.missing_zip_names = std::move(running.missing_zip_names);
  return matched;
}

// The client totals with a match, by (normalised ZIP, normalised name); ties keep map order.
std::vector<ClientTotal> sorted_client_totals(std::vector<ClientTotal> totals) {
  struct Keyed {
    std::string zip;
    std::string name;
    ClientTotal total;
  };
  std::vector<Keyed> keyed;
  for (auto& total : totals) {
    if (total.count == 0) continue;
    keyed.push_back({normalize_zip(total.zip_code), normalize_name(total.name), std::move(total)});
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    return std::tie(a.zip, a.name) < std::tie(b.zip, b.name);
  });
  std::vector<ClientTotal> sorted;
  sorted.reserve(keyed.size());
  for (auto& k : keyed) sorted.push_back(std::move(k.total));
  return sorted;
}

// The names of matched clients without a five-digit ZIP, by normalised name.
std::vector<std::string> sorted_missing_zip_clients(const std::set<std::string>& names) {
  std::vector<std::pair<std::string, std::string>> missing;
  for (const auto& name : names) missing.emplace_back(normalize_name(name), name);
  std::stable_sort(missing.begin(), missing.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> sorted;
  sorted.reserve(missing.size());
  for (auto& entry : missing) sorted.push_back(std::move(entry.second));
  return sorted;
}

// The preflight scans of the two tables, which need nothing the matching finds: on a thread of
// their own while the rows are matched, when the run has more than one; else, on this thread,
// when they are asked for. The future waits for them when it goes.
std::future<PreflightScans> start_preflight_scans(const Table& clients, const Table& transactions,
                                                  const ResolvedColumns& columns,
                                                  std::chrono::year_month_day today,
                                                  std::size_t threads) {
  const auto scan = [&clients, &transactions, &columns, today, threads] {
    // Beside the matching threads, the dates are read on this one thread alone.
    return scan_for_preflight(clients, transactions, *columns.header(ColumnRole::client_name),
                              *columns.header(ColumnRole::zip),
                              columns.header(ColumnRole::transaction_date), today,
                              threads > 1 ? 1 : threads);
  };
  // Both: when no thread can be started, the scans run when asked for.
  return std::async(
      threads > 1 ? std::launch::async | std::launch::deferred : std::launch::deferred, scan);
}

std::vector<PreflightIssue> preflight_checks(const Table& clients, const Table& transactions,
                                             const ResolvedColumns& columns,
                                             const MatchedTotals& matched,
                                             const CorrelationResult& result, std::size_t threads,
                                             PreflightScans scans) {
  return build_preflight_issues(
      PreflightInputs{.client_rows = clients,
                      .transaction_rows = transactions,
                      .client_name_column = *columns.header(ColumnRole::client_name),
                      .zip_column = *columns.header(ColumnRole::zip),
                      .transaction_name_column = columns.header(ColumnRole::transaction_name),
                      .transaction_date_column = columns.header(ColumnRole::transaction_date),
                      .total_transaction_rows = transactions.size(),
                      .matched_count = result.matched_count(),
                      .unmatched_count = matched.unmatched_count,
                      .unmatched_net = matched.unmatched_net,
                      .zip_totals = result.zip_totals,
                      .skipped_negative_count = result.metadata.skipped_negative_count,
                      .negative_non_payout_count = result.metadata.negative_non_payout_count,
                      .missing_zip_clients = matched.missing_zip_names,
                      .threads = threads},
      std::move(scans));
}

// Reads the decisions file, when the run has one, and applies what it says of the clients to the
// index; the rules it gives decide payers before the matching cascade.
std::optional<DecisionRules> apply_decisions_file(const ReportArgs& options,
                                                  CorrelationResult& result) {
  if (!options.decisions) return std::nullopt;
  DecisionsFile file = read_decisions(*options.decisions);
  DecisionRules rules = apply_decisions(file, result.client_index);
  const std::size_t count = file.decisions.size();
  result.decisions = DecisionsApplied{std::move(file), std::vector<std::size_t>(count, 0)};
  return rules;
}

// Decisions that applied to no row are listed, once, with the findings.
void add_unused_decisions_finding(CorrelationResult& result) {
  if (!result.decisions) return;
  const std::vector<std::size_t> unused = result.decisions->unused();
  if (unused.empty()) return;
  result.metadata.preflight_issues.push_back(
      issue("info", "Unused decisions",
            decision_rows_text(*result.decisions, unused, 20) + " applied to no transaction."));
}

}  // namespace

namespace {

// The headers the client index is built from, in `EarlyClientIndex::take`'s order.
std::array<std::optional<std::string>, 4> client_index_headers(const ResolvedColumns& columns) {
  return {columns.header(ColumnRole::client_id), columns.header(ColumnRole::client_name),
          columns.header(ColumnRole::zip), columns.header(ColumnRole::city)};
}

ClientIndex build_client_index(const Table& clients,
                               const std::array<std::optional<std::string>, 4>& headers) {
  return build_client_indexes(clients, headers[0], *headers[1], *headers[2], headers[3]);
}

}  // namespace

EarlyClientIndex::EarlyClientIndex(const Table& clients, const ReportArgs& options,
                                   std::size_t threads) {
  if (threads <= 1 || clients.empty()) return;
  // The client columns are chosen from the client table alone; a miss leaves the index to the
  // pass, which reports it in its turn.
  const std::array<ColumnFinding, COLUMN_ROLE_COUNT> found =
      look_for_columns(ColumnTool::ziptally, clients, Table(), options);
  const auto header = [&](ColumnRole role) {
    const ColumnFinding& finding = found[static_cast<std::size_t>(role)];
    return finding.problem.empty() ? finding.choice.header : std::nullopt;
  };
  headers_ = {header(ColumnRole::client_id), header(ColumnRole::client_name),
              header(ColumnRole::zip), header(ColumnRole::city)};
  if (!headers_[1] || !headers_[2]) return;
  // Both: when no thread can be started, the index is built when it is taken.
  index_ = std::async(std::launch::async | std::launch::deferred, [&clients, headers = headers_] {
    return build_client_index(clients, headers);
  });
}

std::optional<ClientIndex> EarlyClientIndex::take(
    const std::array<std::optional<std::string>, 4>& headers) {
  if (!index_.valid()) return std::nullopt;
  std::future<ClientIndex> index = std::move(index_);
  if (headers != headers_) return std::nullopt;  // waits for the build, whose result is not used
  return index.get();
}

CorrelationResult correlate(const Table& clients, const Table& transactions,
                            const ReportArgs& options, std::chrono::year_month_day today,
                            Progress& progress, EarlyClientIndex early) {
  const PassColumns pass = check_inputs(clients, transactions, options);
  const ResolvedColumns& columns = pass.columns;

  CorrelationResult result;
  result.metadata =
      describe_columns(columns, options, pass.client_headers, pass.transaction_headers);
  const std::array<std::optional<std::string>, 4> index_headers = client_index_headers(columns);
  std::optional<ClientIndex> index = early.take(index_headers);
  result.client_index = index ? std::move(*index) : build_client_index(clients, index_headers);

  const std::optional<DecisionRules> rules = apply_decisions_file(options, result);
  std::future<PreflightScans> scans =
      start_preflight_scans(clients, transactions, columns, today, options.threads);
  MatchedTotals matched = match_transactions(transactions, columns, rules ? &*rules : nullptr,
                                             options.threads, progress, result);
  result.client_totals = sorted_client_totals(std::move(matched.totals));
  result.metadata.missing_zip_clients = sorted_missing_zip_clients(matched.missing_zip_names);
  result.zip_totals = summarize_by_zip(result.client_totals, matched.unmatched_gross,
                                       matched.unmatched_net, matched.unmatched_count);
  result.apportionment = build_apportionment(result.zip_totals, options.apportionment_file);
  result.metadata.preflight_issues = preflight_checks(clients, transactions, columns, matched,
                                                      result, options.threads, scans.get());
  add_unused_decisions_finding(result);
  return result;
}

void print_column_report(const CorrelationMetadata& m, std::ostream& output) {
  std::string out = "\nDetected columns\n";
  out += "  Client file columns: " + console_text(m.client_columns) + "\n";
  out += "  Transaction file columns: " + console_text(m.transaction_columns) + "\n";
  for (const ColumnRoleDefinition& role : COLUMN_ROLES) {
    const std::optional<std::string>& header = m.columns.header(role.role);
    std::string shown = header.value_or("");
    // A required role always has a header, shown as it is.
    if (role.ziptally.need != ColumnNeed::required && shown.empty()) shown = "(none)";
    out.append("  ").append(role.label).append(": ").append(console_text(shown)).append("\n");
  }
  out += "\n";
  output << out;
}

}  // namespace ledgerloom
