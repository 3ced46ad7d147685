/*
 * Turns the client and transaction tables into rows that carry aliases in place of names and
 * blanks in place of personal columns. Aliases are built first, from the listed clients and then
 * any payers, because both anonymize functions look them up by client key. The result is a
 * ScrubbedRows, a plan rather than a copy: columns say where a value comes from, entries say which
 * input row, alias and client belong to an output row, and value() joins them on demand. It
 * therefore points into the input table, the clients and the alias map, which must all outlive it.
 * The sheet functions at the end read it through value().
 */
#include "rowmask/row_scrubbing.h"

#include <algorithm>
#include <cassert>
#include <cstdio>

#include "engine/base/error.h"
#include "engine/base/money.h"
#include "engine/base/normalize.h"
#include "engine/base/ordered_blocks.h"

namespace ledgerloom {
namespace {

// Rows per block of the matching pass (see for_each_block_in_order).
constexpr std::size_t MATCH_BLOCK_ROWS = 1024;

using Source = ScrubbedRows::Source;
using Column = ScrubbedRows::Column;

// `prefix` and the number, zero-padded to at least `digits` digits.
std::string numbered(const char* prefix, const char* format, std::size_t number) {
  // `format` must hold one conversion for unsigned long long, which the cast matches. Its width is
  // a minimum, so larger numbers grow longer and are not cut; 32 characters hold any 64-bit value.
  char digits[32];
  std::snprintf(digits, sizeof digits, format, static_cast<unsigned long long>(number));
  return prefix + std::string(digits);
}

// Gives `key` its source: in place when the columns already hold it, else as the last column.
void set_column(std::vector<Column>& columns, std::string_view key, Source source,
                std::size_t input_column = 0) {
  auto it = std::find_if(columns.begin(), columns.end(),
                         [&](const Column& column) { return column.key == key; });
  // The insertion may move the vector's storage, so `it` is taken anew from its result.
  if (it == columns.end()) it = columns.insert(columns.end(), Column{std::string(key)});
  it->source = source;
  // Read for Source::cell alone; the alias, empty and zip columns leave it at 0.
  it->input_column = input_column;
}

// Every key of the row in its order, its cell kept or, for a personal column, emptied.
std::vector<Column> scrubbed_columns_of(const Row& row, const Table& table) {
  std::vector<Column> columns;
  for (const std::string_view key : row.keys()) {
    const Source source = is_personal_header(key) ? Source::empty : Source::cell;
    // The look-up is dereferenced unchecked, so `row` must belong to `table`.
    columns.push_back(Column{std::string(key), source, *table.find_column(key)});
  }
  return columns;
}

}  // namespace

AliasStyle alias_style_named(std::string_view name) {
  if (name == "code") return AliasStyle::code;
  if (name == "fake-name") return AliasStyle::fake_name;
  throw Error("Unknown alias style '" + std::string(name) + "'.");
}

std::string alias_for_index(std::size_t number, AliasStyle style) {
  // Numbers start at 1 and the code style is hexadecimal: 26 becomes "CLIENT-00001A" or "Client
  // 0026".
  return style == AliasStyle::code ? numbered("CLIENT-", "%06llX", number)
                                   : numbered("Client ", "%04llu", number);
}

std::string unmatched_label(std::size_t number) { return numbered("UNMATCHED-", "%06llX", number); }

AliasMap build_aliases(std::span<const Client> clients, AliasStyle style) {
  AliasMap aliases;
  aliases.reserve(clients.size());
  for (std::size_t i = 0; i < clients.size(); ++i) {
    // The alias follows from the position in the client list, so the same list in the same order
    // gives the same aliases. Clients with equal keys would share the later one's alias.
    aliases[clients[i].key] = alias_for_index(i + 1, style);
  }
  return aliases;
}

void add_payer_aliases(std::span<const Client> payers, std::size_t listed, AliasStyle style,
                       AliasMap& aliases) {
  for (std::size_t k = 0; k < payers.size(); ++k) {
    // Payers continue the numbering: after 3 listed clients the first payer gets number 4.
    // `listed` must be the count given to build_aliases, or two clients could get the same alias.
    aliases[payers[k].key] = alias_for_index(listed + k + 1, style);
  }
}

bool is_personal_header(std::string_view header) {
  // Both sides are normalised and compared whole, so a header that merely contains a personal one
  // does not match.
  const std::string normalized = normalize_name(header);
  return std::any_of(
      DEFAULT_PHI_COLUMNS.begin(), DEFAULT_PHI_COLUMNS.end(),
      [&](std::string_view personal) { return normalize_name(personal) == normalized; });
}

std::string_view scrub_value(std::string_view header, std::string_view value) {
  return is_personal_header(header) ? std::string_view() : value;
}

std::vector<std::string_view> ScrubbedRows::keys() const {
  std::vector<std::string_view> keys;
  // The views point into `columns` and last as long as those stay unchanged.
  keys.reserve(columns.size());
  for (const Column& column : columns) keys.push_back(column.key);
  return keys;
}

std::string_view ScrubbedRows::value(std::size_t row, std::size_t column) const {
  // `row` counts output rows. Removed payouts make it differ from the input row, which the entry
  // remembers.
  const Entry& entry = entries[row];
  const Column& c = columns[column];
  switch (c.source) {
    case Source::cell:
      return input->cell(entry.input_row, c.input_column);
    case Source::empty:
      return {};
    case Source::alias:
      return entry.alias;
    case Source::zip:
      // Needs a client. Only anonymize_client_rows uses this source, and it gives every entry one;
      // entries of unmatched transactions hold null.
      return entry.client->zip_code;
  }
  return {};
}

std::optional<std::string_view> ScrubbedRows::value(std::size_t row, std::string_view key) const {
  for (std::size_t c = 0; c < columns.size(); ++c) {
    if (columns[c].key == key) return value(row, c);
  }
  // No such column is told apart from a column whose value is empty.
  return std::nullopt;
}

ScrubbedRows anonymize_client_rows(const Table& rows, std::span<const Client> clients,
                                   const std::string& name_column, const std::string& zip_column,
                                   const AliasMap& aliases, bool keep_extra) {
  // Row i and client i must describe the same person, as the loop below pairs them by index alone.
  assert(rows.size() == clients.size());
  ScrubbedRows out;
  out.input = &rows;
  if (rows.empty()) return out;

  // Every row holds the keys of the first (a surplus key aside, which only a row that holds it
  // fills), and each key is treated alike in every row.
  if (keep_extra) {
    out.columns = scrubbed_columns_of(rows.row(0), rows);
    // Comes after the scrubbing so that the alias wins if the name column was emptied as a
    // personal one. In this branch the zip column is treated like the other input columns.
    set_column(out.columns, name_column, Source::alias);
    set_column(out.columns, ANONYMOUS_CLIENT_CODE, Source::alias);
  } else {
    // The order of these calls is the order of the three columns written.
    set_column(out.columns, ANONYMOUS_CLIENT_CODE, Source::alias);
    set_column(out.columns, name_column, Source::alias);
    set_column(out.columns, zip_column, Source::zip);
  }

  out.entries.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // at() throws for a key without an alias, so `aliases` must be built from these clients.
    out.entries.push_back({i, aliases.at(clients[i].key), &clients[i]});
  }
  return out;
}

bool is_negative_payout(const Row& row, const std::optional<std::string>& gross_column,
                        const std::optional<std::string>& net_column,
                        const std::optional<std::string>& type_column) {
  // Without a type column no row counts as a payout, and none is removed.
  if (!type_column) return false;
  if (normalize_header(row.cell_or_empty(type_column)) != "payout") return false;
  // Amounts are parsed for payout rows alone. One negative amount, gross or net, is enough, and an
  // absent column leaves a default Money.
  const Money gross = gross_column ? parse_money(row.cell_or_empty(gross_column)) : Money();
  const Money net = net_column ? parse_money(row.cell_or_empty(net_column)) : Money();
  return gross.is_negative() || net.is_negative();
}

AnonymizedTransactions anonymize_transaction_rows(const Table& rows, const ClientIndex& index,
                                                  const AliasMap& aliases,
                                                  const TransactionColumns& columns,
                                                  std::size_t threads) {
  // Serves callers that follow no progress; no decisions are applied on this path.
  Progress unreported;
  return anonymize_transaction_rows(rows, index, aliases, columns, threads, unreported);
}

AnonymizedTransactions anonymize_transaction_rows(const Table& rows, const ClientIndex& index,
                                                  const AliasMap& aliases,
                                                  const TransactionColumns& columns,
                                                  std::size_t threads, Progress& progress,
                                                  const DecisionRules* decisions) {
  AnonymizedTransactions result;
  // One counter per decision, indexed by decision number; left empty when there are none.
  if (decisions) result.decision_rows.assign(decisions->decision_count, 0);
  ScrubbedRows& out = result.rows;
  out.input = &rows;
  out.entries.reserve(rows.size());

  // Unmatched names by normalised form. A row without a name gets a label of its own, so only
  // named keys need remembering; `label_count` counts both kinds.
  std::unordered_map<std::string, std::string_view> unmatched_labels;
  std::size_t label_count = 0;
  auto fresh_label = [&]() -> std::string_view {
    // Entries and `unmatched_labels` keep views of these strings, so `labels` must not move its
    // elements when it grows.
    return out.labels.emplace_back(unmatched_label(++label_count));
  };

  // Rows are matched in blocks on several threads and taken in row order, so labels are given
  // and a failing row is reported as one thread would.
  struct RowMatch {
    std::size_t row = 0;
    const Client* client = nullptr;
    std::uint32_t decision = DecisionRules::NONE;  // the payer decision applied to the row
    std::string unmatched_key;                     // the normalised name of an unmatched row
  };
  using MatchedBlock = std::vector<RowMatch>;
  // Runs on several threads at once, so it writes to its own block only and leaves all counting
  // and labelling to take_rows.
  const auto match_rows = [&](std::size_t begin, std::size_t end, MatchedBlock& block) {
    for (std::size_t i = begin; i < end; ++i) {
      const Row row = rows.row(i);
      // A removed row adds nothing to the block, which is why each match stores its own row
      // number.
      if (is_negative_payout(row, columns.gross, columns.net, columns.transaction_type)) continue;
      RowMatch& found = block.emplace_back();
      const MatchResult match =
          match_with_decisions(row, index, decisions, columns.client_id, columns.name,
                               columns.description, found.decision);
      found.row = i;
      found.client = match.client;
      // Normalising here keeps that work on the parallel side; take_rows only looks the key up.
      if (!match.client) found.unmatched_key = normalize_name(row.cell_or_empty(columns.name));
    }
  };
  const auto take_rows = [&](MatchedBlock& block) {
    for (RowMatch& found : block) {
      std::string_view alias;
      if (found.decision != DecisionRules::NONE) ++result.decision_rows[found.decision];
      if (found.client && decisions) {
        const Client* first = index.clients.data();
        // A matched client may lie outside index.clients, as payers of the decisions do. The range
        // check keeps the offset below valid for zip_decision_of_client, which is indexed by
        // position in that list.
        if (found.client >= first && found.client < first + index.clients.size()) {
          const std::uint32_t zip_decision =
              decisions->zip_decision_of_client[found.client - first];
          if (zip_decision != DecisionRules::NONE) ++result.decision_rows[zip_decision];
        }
      }
      if (found.client) {
        ++result.matched_count;
        // Payers need their aliases before this runs, since at() throws for a missing key.
        alias = aliases.at(found.client->key);
      } else {
        ++result.unmatched_count;
        if (found.unmatched_key.empty()) {
          alias = fresh_label();
        } else {
          // Unmatched rows named A, nothing, A get the labels 1, 2 and 1: the repeated name finds
          // its first label, and the nameless row uses up a number.
          auto [it, added] = unmatched_labels.try_emplace(std::move(found.unmatched_key));
          if (added) it->second = fresh_label();
          alias = it->second;
        }
      }

      // The first row written fixes the columns; later rows differ at most by a surplus key,
      // which the sheet's header row (the first row's keys) decides about anyway.
      if (out.columns.empty()) {
        // Later calls override earlier ones, so the order counts: scrub first, then set the
        // aliases, then empty the description whatever its header is. If every row is removed,
        // this never runs and `columns` stays empty.
        out.columns = scrubbed_columns_of(rows.row(found.row), rows);
        set_column(out.columns, columns.name ? std::string_view(*columns.name) : ALIAS_NAME_COLUMN,
                   Source::alias);
        set_column(out.columns, ANONYMOUS_CLIENT_CODE, Source::alias);
        if (columns.description) set_column(out.columns, *columns.description, Source::empty);
      }
      out.entries.push_back({found.row, alias, found.client});
    }
    // Payout rows leave no entry, so the rows done are counted to the last row kept.
    if (!out.entries.empty()) progress.advance(out.entries.back().input_row + 1);
  };
  progress.begin(ProgressStage::matching, rows.size());
  for_each_block_in_order<MatchedBlock>(rows.size(), MATCH_BLOCK_ROWS, threads, match_rows,
                                        take_rows);
  progress.end();
  return result;
}

std::vector<SheetRow> rows_to_sheet(const ScrubbedRows& rows) {
  // No rows means no header either, just one cell with the NO_ROWS text.
  if (rows.empty()) return {SheetRow{CellValue{std::string(NO_ROWS)}}};
  std::vector<SheetRow> sheet;
  sheet.reserve(rows.size() + 1);
  SheetRow& header = sheet.emplace_back();
  for (const Column& column : rows.columns) header.emplace_back(column.key);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    SheetRow& values = sheet.emplace_back();
    values.reserve(rows.columns.size());
    for (std::size_t c = 0; c < rows.columns.size(); ++c) {
      const std::string_view value = rows.value(r, c);
      // An empty text becomes a default CellValue rather than a text cell of length zero.
      values.push_back(value.empty() ? CellValue() : CellValue(std::string(value)));
    }
  }
  return sheet;
}

StreamedSheet streamed_rows_sheet(std::string name, const ScrubbedRows& rows) {
  if (rows.empty()) return stream_sheet(Sheet{std::move(name), rows_to_sheet(rows)});
  // The producer keeps this pointer and reads the rows while the sheet is written, so `rows` must
  // live until then and must not be a temporary.
  const ScrubbedRows* scrubbed = &rows;
  return {std::move(name), rows.size() + 1, rows.columns.size(),
          [scrubbed](std::size_t index, std::vector<CellView>& cells) {
            const std::vector<Column>& columns = scrubbed->columns;
            cells.resize(columns.size());
            for (std::size_t c = 0; c < columns.size(); ++c) {
              // Index 0 is the header, so index 1 is output row 0; the extra row is counted in the
              // size given above.
              cells[c] =
                  index == 0 ? std::string_view(columns[c].key) : scrubbed->value(index - 1, c);
            }
          }};
}

}  // namespace ledgerloom
