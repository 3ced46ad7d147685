/*
 * Works out how the columns of a client file and a transaction file would be found, and renders
 * the result as JSON. For each input it reads the top rows raw, scores them by the column roles
 * they name, and from that proposes a header row and, for comma files, a semicolon delimiter. The
 * proposals go into the file's format before the table head is loaded, so headers, sample rows and
 * role findings all describe the proposed layout. The swap check comes after the headers are read
 * because it compares them. The JSON step only formats what the inspection already holds.
 */
#include "engine/report/column_probe.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string_view>
#include <system_error>
#include <utility>

#include "engine/base/input_file.h"
#include "engine/base/normalize.h"
#include "engine/tables/csv_reader.h"
#include "engine/tables/xlsx_reader.h"

namespace ledgerloom {
namespace {

// A row of the file as it stands, before any row is taken for the headers.
struct NumberedRow {
  std::uint64_t number;  // as a spreadsheet program shows it
  std::vector<std::string> cells;
};

// The first rows of a worksheet, each with its number, cells placed by their references.
class FirstSheetRows final : public SheetRowSink {
 public:
  explicit FirstSheetRows(std::size_t count) : count_(count) {}

  void start_row(std::optional<std::uint64_t> number) override {
    // A row without a number follows the one before it, so an unnumbered first row becomes 1
    // because the counter starts at 0.
    number_ = number ? *number : number_ + 1;
    cells_.clear();
  }
  void cell(std::optional<std::uint64_t> column, std::string_view text) override {
    if (done()) return;
    // The column serves as a zero-based index. A reference pointing at or before cells already
    // placed is moved to the next free position, so nothing is overwritten and the resize below
    // can only grow the row. With two cells present, column 4 pads indexes 2 and 3 with empty
    // texts and lands at index 4.
    const std::uint64_t position = column ? std::max<std::uint64_t>(*column, cells_.size())
                                          : static_cast<std::uint64_t>(cells_.size());
    // Has to precede the resize, or one reference far to the right would allocate an empty string
    // for every column before it.
    if (position >= MAX_HEADER_COLUMNS) return;  // past any header a row could name
    cells_.resize(static_cast<std::size_t>(position));
    cells_.push_back(clean_cell(text));
  }
  void end_row() override {
    // A row without cells is stored too and counts towards the limit.
    if (!done()) rows.push_back({number_, std::move(cells_)});
    // Leaves the buffer empty and usable again after the move above.
    cells_.clear();
  }
  bool done() const override { return rows.size() >= count_; }

  std::vector<NumberedRow> rows;

 private:
  std::size_t count_;
  std::uint64_t number_ = 0;
  std::vector<std::string> cells_;
};

std::vector<NumberedRow> numbered(std::vector<std::vector<std::string>> records) {
  std::vector<NumberedRow> rows;
  // Delimited records carry no numbers of their own, so position counts from 1, the same scale
  // `header_row` uses.
  for (std::size_t i = 0; i < records.size(); ++i) rows.push_back({i + 1, std::move(records[i])});
  return rows;
}

// How well a row would serve as the headers of `input`: the required roles it names, then all.
using Score = std::pair<std::size_t, std::size_t>;

// Pairs compare by their first member and then the second, so required roles outweigh any number
// of optional ones: (2, 2) beats (1, 4). A client row that names the client name, ZIP and city
// scores (2, 3). Roles belonging to the other input or unused by ziptally add nothing.
Score header_score(const std::vector<std::string>& cells, InputKind input,
                   const ColumnOptions& options) {
  Score score{0, 0};
  for (const ColumnRoleDefinition& role : COLUMN_ROLES) {
    const ColumnNeed need = role.ziptally.need;
    if (role.input != input || need == ColumnNeed::unused) continue;
    const std::optional<NamedHeader> named = named_header(options, role.role);
    const std::optional<std::string> text = named ? std::optional(named->text) : std::nullopt;
    // Accepts the header named by an option or, failing that, an alias, so a row still earns the
    // role when the named text is not in it.
    if (!has_column_like(cells, text, role.aliases)) continue;
    if (need == ColumnNeed::required) ++score.first;
    ++score.second;
  }
  return score;
}

struct BestRow {
  std::uint64_t number = 1;
  Score score{0, 0};
};

// The first of the rows that names the most roles.
BestRow best_header_row(const std::vector<NumberedRow>& rows, InputKind input,
                        const ColumnOptions& options) {
  // Without any rows the result stays at row 1 with a zero score.
  BestRow best;
  bool any = false;
  for (const NumberedRow& row : rows) {
    const Score score = header_score(row.cells, input, options);
    // The strict comparison keeps the earliest row on a tie. `any` lets the first row in even at
    // zero, so the number is that of a row that exists, such as 3 when a sheet starts there.
    if (!any || score > best.score) best = {row.number, score};
    any = true;
  }
  return best;
}

// The score of the row the reader takes for the headers at `header_row`: the first numbered at or
// after it.
Score score_at(const std::vector<NumberedRow>& rows, std::size_t header_row, InputKind input,
               const ColumnOptions& options) {
  for (const NumberedRow& row : rows) {
    // A header row of 1 stands for the first row present, whatever its number. Otherwise, with
    // rows 3, 5 and 6, a header row of 4 is scored on row 5.
    if (header_row == 1 || row.number >= header_row) {
      return header_score(row.cells, input, options);
    }
  }
  return {0, 0};
}

// Rows without cells are passed over; the result is 0 only when no row has a cell.
std::size_t field_count_of_first_line(const std::vector<NumberedRow>& rows) {
  for (const NumberedRow& row : rows) {
    if (!row.cells.empty()) return row.cells.size();
  }
  return 0;
}

InspectedFile inspect_file(const std::string& path, const TableFormat& given, InputKind input,
                           const ColumnOptions& options) {
  InspectedFile file;
  file.path = path;
  file.kind = table_file_kind(path);
  file.format = given;
  std::vector<NumberedRow> rows;
  if (file.kind == TableFileKind::xlsx) {
    FirstSheetRows first(HEADER_ROW_SEARCH);
    read_xlsx_first_sheet_rows(path, first);
    rows = std::move(first.rows);
  } else {
    FileBytes content = read_whole_file(path);
    // A .tsv file is split at tabs whatever delimiter was given.
    const char delimiter = file.kind == TableFileKind::tsv ? '\t' : given.delimiter;
    rows = numbered(first_delimited_records(content.view(), delimiter, path, HEADER_ROW_SEARCH));
    // Semicolons are tried only against the comma; any other given delimiter is kept as it is.
    if (file.kind == TableFileKind::csv && given.delimiter == ',') {
      std::vector<NumberedRow> semicolon_rows =
          numbered(first_delimited_records(content.view(), ';', path, HEADER_ROW_SEARCH));
      const Score by_comma = best_header_row(rows, input, options).score;
      const Score by_semicolon = best_header_row(semicolon_rows, input, options).score;
      const bool nothing_named = by_comma == Score{0, 0} && by_semicolon == Score{0, 0};
      // Semicolons win with the better header score. When neither split names a role, the shape
      // decides: a first line `x;y;z` is one field by commas and three by semicolons, so
      // semicolons are proposed. A tie in which roles are named stays with the comma.
      if (by_semicolon > by_comma || (nothing_named && field_count_of_first_line(rows) == 1 &&
                                      field_count_of_first_line(semicolon_rows) > 1)) {
        file.proposed_delimiter = ';';
        file.format.delimiter = ';';
        // The header row search below must see the rows as the proposed delimiter splits them, or
        // it would score cells of a layout that is no longer in `file.format`.
        rows = std::move(semicolon_rows);
      }
    }
  }
  const BestRow best = best_header_row(rows, input, options);
  // Only a strictly better row replaces the given one, so a tie, including one at zero, leaves the
  // given header row and makes no proposal.
  if (best.score > score_at(rows, given.header_row, input, options)) {
    file.proposed_header_row = static_cast<std::size_t>(best.number);
    file.format.header_row = static_cast<std::size_t>(best.number);
  }
  return file;
}

// Expects a table loaded with `file.format`. Each sample row gets one text per header, in header
// order, with an empty text where the row has no value, so the columns stay aligned. Sample rows
// are appended, so a second call for the same file would repeat them.
void read_headers(InspectedFile& file, const Table& table) {
  file.headers = table.header_list();
  for (std::size_t r = 0; r < table.size() && r < SAMPLE_ROWS; ++r) {
    std::vector<std::string> cells;
    for (const std::string& header : file.headers) {
      cells.emplace_back(table.row(r).get(header).value_or(""));
    }
    file.sample_rows.push_back(std::move(cells));
  }
}

bool same_file(const std::string& a, const std::string& b) {
  std::error_code error;
  // Equal texts settle it without touching the disk. Otherwise the file system decides, which also
  // catches two spellings of one path or a link. The overload taking an error code returns false
  // on failure instead of throwing.
  return a == b || std::filesystem::equivalent(a, b, error);
}

using Json = nlohmann::ordered_json;

// An empty text becomes JSON null, so a reader can tell "none" from a value.
Json optional_text(std::string_view text) { return text.empty() ? Json() : Json(text); }

std::string_view kind_name(TableFileKind kind) {
  switch (kind) {
    case TableFileKind::csv:
      return "csv";
    case TableFileKind::tsv:
      return "tsv";
    case TableFileKind::xlsx:
      break;
  }
  return "xlsx";
}

// `found` covers the roles of both inputs and is indexed by role; the filter on `input` picks this
// file's share, listed in the order of `COLUMN_ROLES`.
Json file_json(const InspectedFile& file, InputKind input,
               const std::array<ColumnFinding, COLUMN_ROLE_COUNT>& found) {
  Json roles = Json::array();
  Json missing = Json::array();
  for (const ColumnRoleDefinition& role : COLUMN_ROLES) {
    if (role.input != input || role.ziptally.need == ColumnNeed::unused) continue;
    const ColumnFinding& finding = found[static_cast<std::size_t>(role.role)];
    const bool required = role.ziptally.need == ColumnNeed::required;
    // A braced list whose elements are all pairs starting with a string becomes a JSON object, so
    // each role is one object with named members.
    roles.push_back({{"role", role.key},
                     {"label", role.label},
                     {"option", optional_text(role.option)},
                     {"required", required},
                     {"header", finding.choice.header ? Json(*finding.choice.header) : Json()},
                     {"found", optional_text(column_source_name(finding.choice.source))},
                     {"alias", optional_text(finding.choice.alias)},
                     {"problem", optional_text(finding.problem)}});
    // Only required roles are listed here. An optional role whose named header is absent shows up
    // through its "problem" text alone.
    if (required && !finding.choice.header) missing.push_back(role.key);
  }
  // Created as an object so that a file without proposals yields {} and not null.
  Json proposals = Json::object();
  if (file.proposed_header_row) proposals["header_row"] = *file.proposed_header_row;
  if (file.proposed_delimiter) proposals["delimiter"] = std::string(1, *file.proposed_delimiter);
  Json delimiter;
  // The character is wrapped in a string because the JSON library would store a bare char as a
  // number. For a workbook neither line applies and the delimiter stays null.
  if (file.kind == TableFileKind::csv) delimiter = std::string(1, file.format.delimiter);
  if (file.kind == TableFileKind::tsv) delimiter = "\t";
  return {{"path", file.path},
          {"format", kind_name(file.kind)},
          {"header_row", file.format.header_row},
          {"delimiter", delimiter},
          {"headers", file.headers},
          {"sample_rows", file.sample_rows},
          {"roles", roles},
          {"missing", missing},
          {"proposals", proposals}};
}

}  // namespace

ColumnInspection inspect_columns(const ReportArgs& args) {
  ColumnInspection inspection;
  inspection.clients =
      inspect_file(args.clients.resolved, args.clients_format, InputKind::clients, args);
  inspection.transactions = inspect_file(args.transactions.resolved, args.transactions_format,
                                         InputKind::transactions, args);
  // Loads with the path and format `inspect_file` has just filled in, proposals included, so both
  // inspections must come first.
  const Table clients =
      load_table_head(inspection.clients.path, inspection.clients.format, INSPECTED_ROWS);
  const Table transactions =
      load_table_head(inspection.transactions.path, inspection.transactions.format, INSPECTED_ROWS);
  read_headers(inspection.clients, clients);
  read_headers(inspection.transactions, transactions);
  inspection.same_file = same_file(inspection.clients.path, inspection.transactions.path);
  inspection.inputs_reversed =
      inputs_look_swapped(inspection.clients.headers, inspection.transactions.headers, args);
  // Roles of both files are looked up together and share one array. A column that is not found is
  // recorded as a problem in its finding, so the inspection still completes.
  inspection.roles = look_for_columns(ColumnTool::ziptally, clients, transactions, args);
  return inspection;
}

std::string inspection_json(const ColumnInspection& inspection) {
  const Json json = {
      {"inspect_version", 1},
      {"same_file", inspection.same_file},
      {"inputs_reversed", inspection.inputs_reversed},
      {"clients", file_json(inspection.clients, InputKind::clients, inspection.roles)},
      {"transactions",
       file_json(inspection.transactions, InputKind::transactions, inspection.roles)}};
  // Texts that are no UTF-8 (a path, at most) are shown with U+FFFD rather than refused.
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace ledgerloom
