// Column detection: which header of a table plays each role (client name, ZIP, gross, ...).
//
// A role is found by an override (a header text the user names) or by an alias table, an ordered
// list of known header texts. Headers, overrides and aliases are compared only in normalised form
// (`normalize_header`). An empty override counts as absent everywhere here (`is_named`). The roles
// themselves, their options and aliases are in `column_roles.h`.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/report/column_roles.h"
#include "engine/report/report_args.h"
#include "engine/tables/table.h"

namespace ledgerloom {

// Of a non-empty list of candidate headers, the one whose cells hold five consecutive digits in
// the most of the table's first 50 rows; ties, even at zero, go to the earliest candidate. A
// single candidate is returned without looking at the rows.
std::string best_zip_candidate(const std::vector<std::string>& candidates, const Table& rows);

// Whether some header equals the override or any alias, in normalised form. Never raises.
bool has_column_like(const std::vector<std::string>& headers,
                     const std::optional<std::string>& override_header, AliasTable aliases);

// A client name column and a ZIP column (overrides `client_name_column`, `zip_column`).
bool looks_like_client_file(const std::vector<std::string>& headers, const ReportArgs& options);
// A transaction name column, a gross and a net column (overrides `transaction_name_column`,
// `gross_column`, `net_column`).
bool looks_like_transaction_file(const std::vector<std::string>& headers,
                                 const ReportArgs& options);

// Whether each file looks like the other kind and not both also look like their own kind.
bool inputs_look_swapped(const std::vector<std::string>& client_headers,
                         const std::vector<std::string>& transaction_headers,
                         const ReportArgs& options);

// Raises "The selected files appear to be reversed. ..." when each file looks like the other kind
// and not both also look like their own kind.
void detect_swapped_inputs(const std::vector<std::string>& client_headers,
                           const std::vector<std::string>& transaction_headers,
                           const ReportArgs& options);

// How a role's header was found.
enum class ColumnSource {
  none,                     // not found (an optional role) or not looked for
  option,                   // named by an option (for rowmask also by its default header)
  alias,                    // matched an alias
  between_state_and_phone,  // the unnamed column between the state and the phone columns
};

// The word the tools' documented outputs write for how a header was found ("option", "alias",
// "position"); empty for `none`.
std::string_view column_source_name(ColumnSource source);

// `option` and `alias` are views into `COLUMN_ROLES` and the alias tables, valid for the
// program's life.
struct ColumnChoice {
  std::optional<std::string> header;
  ColumnSource source = ColumnSource::none;
  std::string_view option;  // for `option`: the option that named it, without "--"
  std::string_view alias;   // for `alias`: the alias it matched
};

// Every role's choice; roles a tool does not use are left as not found.
struct ResolvedColumns {
  std::array<ColumnChoice, COLUMN_ROLE_COUNT> choices;

  const ColumnChoice& operator[](ColumnRole role) const {
    return choices[static_cast<std::size_t>(role)];
  }
  const std::optional<std::string>& header(ColumnRole role) const { return (*this)[role].header; }
};

// The header for one role among `headers`. With `named`: the first header (in header order) equal
// to its text in normalised form; none raises "Column override '{text}' was not found. Available:
// {headers}", unless `need` is `if_present`, which makes it absent. Without: the first alias (in
// table order) that some header equals in normalised form gives the result; of several headers
// with that normalised form the last one stands for it. Nothing matched: with `zip_rows` (the
// client ZIP), the header between the state and the phone columns that `best_zip_candidate` picks
// among those rows, and none raises "Could not find required ZIP column. Tried: {aliases}. Also
// tried the column between State Name and Phone Number. Available: {headers}"; otherwise absent
// unless `need` is `required`, which raises "Could not find required column. Tried: {aliases}.
// Available: {headers}".
ColumnChoice choose_column(const std::vector<std::string>& headers,
                           const std::optional<NamedHeader>& named, AliasTable aliases,
                           ColumnNeed need, const Table* zip_rows = nullptr);

// One role's choice, or what a miss of it raises.
struct ColumnFinding {
  ColumnChoice choice;
  std::string problem;  // empty, or the message `choose_column` raises
};
// `choose_column` that tells a miss instead of raising it; never raises.
ColumnFinding look_for_column(const std::vector<std::string>& headers,
                              const std::optional<NamedHeader>& named, AliasTable aliases,
                              ColumnNeed need, const Table* zip_rows = nullptr);

// Every role `tool` uses, each looked for on its own as `resolve_columns` looks for it, so that
// every miss is told, not only the first; never raises. Roles the tool does not use are left as
// not found.
std::array<ColumnFinding, COLUMN_ROLE_COUNT> look_for_columns(ColumnTool tool, const Table& clients,
                                                              const Table& transactions,
                                                              const ColumnOptions& options);

// Finds the header of every role `tool` uses, in the tool's resolution order, as `COLUMN_ROLES`
// describes them: the header the options name (`named_header`), else the first alias match, else
// (for ZIP) the column between state and phone. Raises the first error in that order: a named
// header that is missing (unless the role is `if_present` for the tool), a required role without
// a header; their texts are those of `choose_column` and `choose_zip_column`.
ResolvedColumns resolve_columns(ColumnTool tool, const Table& clients, const Table& transactions,
                                const ColumnOptions& options);

}  // namespace ledgerloom
