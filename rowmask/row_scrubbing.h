// The row rules of the de-identification tool: client aliases, the personal columns that are
// emptied, the payout rows that are left out, and the rewritten rows as sheet rows.
#pragma once

#include <array>
#include <cstddef>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/base/progress.h"
#include "engine/report/decisions.h"
#include "engine/report/matching.h"
#include "engine/tables/table.h"
#include "engine/workbook/sheet.h"

namespace ledgerloom {

// How a client's alias is written.
enum class AliasStyle {
  code,       // "CLIENT-" and the client's number in hexadecimal: CLIENT-00001A
  fake_name,  // "Client " and the client's number in decimal: Client 0026
};

// The style of its command-line name, "code" or "fake-name". Raises "Unknown alias style
// '{name}'." for any other name.
AliasStyle alias_style_named(std::string_view name);

// Column added to every output row, holding the row's alias or unmatched label.
inline constexpr std::string_view ANONYMOUS_CLIENT_CODE = "Anonymous Client Code";
// Column that carries the alias in transaction rows when the file has no name column.
inline constexpr std::string_view ALIAS_NAME_COLUMN = "Client Name";
// The single cell of a sheet without rows.
inline constexpr std::string_view NO_ROWS = "No rows";

// Headers of personal columns; a header is personal when its `normalize_name` form equals the
// `normalize_name` form of one of these.
inline constexpr std::array<std::string_view, 13> DEFAULT_PHI_COLUMNS = {
    "address",   "address 1",     "address 2", "street",       "street address",
    "email",     "email address", "phone",     "phone number", "mobile phone",
    "telephone", "date of birth", "dob"};

// From a client's `key` to its alias.
using AliasMap = std::unordered_map<std::string, std::string>;

// The alias of the client with this number (counted from 1 in client-list order): at least six
// upper-case hexadecimal digits in the code style ("CLIENT-000001"), at least four decimal digits
// in the fake-name style ("Client 0001").
std::string alias_for_index(std::size_t number, AliasStyle style);

// The alias of every client key. The clients are numbered in list order; clients that share a key
// leave it the alias of the last of them, so the numbers of the earlier ones name nobody.
AliasMap build_aliases(std::span<const Client> clients, AliasStyle style);
// Gives the payers that decisions made clients the aliases that follow the list's own, as if the
// client list went on with them: the k-th payer gets number `listed` + k (k from 1).
void add_payer_aliases(std::span<const Client> payers, std::size_t listed, AliasStyle style,
                       AliasMap& aliases);

// The label of an unmatched transaction's name: "UNMATCHED-" and the number in at least six
// upper-case hexadecimal digits.
std::string unmatched_label(std::size_t number);

// Whether a column holds personal contact details (see DEFAULT_PHI_COLUMNS).
bool is_personal_header(std::string_view header);

// The value to write under a header: empty text for a personal column, else the value as it is.
std::string_view scrub_value(std::string_view header, std::string_view value);

// Rewritten rows of one table. Every row has the same keys, and each key takes its value the same
// way in every row, so the rows are held as one list of columns and, per row, what varies: its
// input row, its alias and its client. Values are views of the input table's cells, of the
// alias map, of the client list or of `labels`: the rows are valid while the input table, the
// alias map and the client list live. Moving keeps them valid; copying is not allowed.
struct ScrubbedRows {
  // Where a column's value comes from.
  enum class Source {
    cell,   // the input row's cell under `input_column`
    empty,  // empty text
    alias,  // the row's alias or unmatched label
    zip,    // the row's client's normalised ZIP
  };
  struct Column {
    std::string key;
    Source source = Source::empty;
    std::size_t input_column = 0;  // index into the input table's columns, for Source::cell
  };
  struct Entry {
    std::size_t input_row = 0;
    std::string_view alias;
    const Client* client = nullptr;  // for Source::zip
  };

  const Table* input = nullptr;
  std::vector<Column> columns;     // the keys of every row, in order
  std::vector<Entry> entries;      // one per row, in order
  std::deque<std::string> labels;  // alias texts that live nowhere else

  ScrubbedRows() = default;
  ScrubbedRows(ScrubbedRows&&) = default;
  ScrubbedRows& operator=(ScrubbedRows&&) = default;
  ScrubbedRows(const ScrubbedRows&) = delete;
  ScrubbedRows& operator=(const ScrubbedRows&) = delete;

  std::size_t size() const { return entries.size(); }
  bool empty() const { return entries.empty(); }
  // The keys, in order.
  std::vector<std::string_view> keys() const;
  // The value of a row under a column index.
  std::string_view value(std::size_t row, std::size_t column) const;
  // The value of a row under a key; absent when the rows have no such key.
  std::optional<std::string_view> value(std::size_t row, std::string_view key) const;
};

// One output row per client row, paired in order with the clients that `build_client_indexes`
// made from the same rows (so both have the same length). Without `keep_extra` a row is "Anonymous
// Client Code", the name column and the ZIP column (under the file's own headers), holding the
// alias, the alias and the client's normalised ZIP. With it, every column of the row in its order,
// personal ones empty, the name column holding the alias and "Anonymous Client Code" set to the
// alias (in its place when the file has that header, else added last).
ScrubbedRows anonymize_client_rows(const Table& rows, std::span<const Client> clients,
                                   const std::string& name_column, const std::string& zip_column,
                                   const AliasMap& aliases, bool keep_extra);

// The transaction columns that the row rules look at; each may be absent.
struct TransactionColumns {
  std::optional<std::string> client_id = std::nullopt;
  std::optional<std::string> name = std::nullopt;
  std::optional<std::string> description = std::nullopt;
  std::optional<std::string> gross = std::nullopt;
  std::optional<std::string> net = std::nullopt;
  std::optional<std::string> transaction_type = std::nullopt;
};

struct AnonymizedTransactions {
  ScrubbedRows rows;
  std::size_t matched_count = 0;
  std::size_t unmatched_count = 0;
  // With decisions: the rows each decision applied to, by its position in the file.
  std::vector<std::size_t> decision_rows;
};

// Rewrites the transaction rows in file order. A negative payout row is left out and counted
// nowhere. Every other row is matched with `find_client_match`: a matched row carries its
// client's alias; an unmatched one the label of its normalised name, given in order of first
// appearance and shared by names that normalise alike, or a label of its own when the name is
// empty. The output row is every column of the row in its order with personal columns empty,
// the name column (or an added "Client Name" column) and "Anonymous Client Code" holding the
// alias, and the description column empty. Raises parse_money's error for an unreadable amount of
// a payout row. Matching runs on up to `threads` threads; the result is the same with any number.
// With `decisions`, a payer decision goes before the cascade (`match_with_decisions`): a payer made
// a client by a decision carries the alias `aliases` holds for its key.
AnonymizedTransactions anonymize_transaction_rows(const Table& rows, const ClientIndex& index,
                                                  const AliasMap& aliases,
                                                  const TransactionColumns& columns,
                                                  std::size_t threads = 1);
// The same, reporting the rows done as the matching stage of `progress`.
AnonymizedTransactions anonymize_transaction_rows(const Table& rows, const ClientIndex& index,
                                                  const AliasMap& aliases,
                                                  const TransactionColumns& columns,
                                                  std::size_t threads, Progress& progress,
                                                  const DecisionRules* decisions = nullptr);

// A payout row (its type cell is "payout" in `normalize_header` form) whose gross or net amount is
// below zero; an absent amount column counts as 0, and without a type column no row is one. The
// amounts are read only for payout rows; raises parse_money's error when one cannot be read.
bool is_negative_payout(const Row& row, const std::optional<std::string>& gross_column,
                        const std::optional<std::string>& net_column,
                        const std::optional<std::string>& type_column);

// The sheet rows of the rewritten rows: the keys as the header row, then one row of values per
// row, every value text (empty text an empty cell). Without rows, the one cell "No rows".
std::vector<SheetRow> rows_to_sheet(const ScrubbedRows& rows);

// The same rows as a sheet named `name` whose rows are produced as the writer asks for them; it
// is valid while `rows` is.
StreamedSheet streamed_rows_sheet(std::string name, const ScrubbedRows& rows);

}  // namespace ledgerloom
