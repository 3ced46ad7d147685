/*
 * Decides which header of the client and transaction tables plays each column role, and whether
 * the two files look exchanged. One lookup serves both callers: it tries the header an option
 * names, then the aliases, then for ZIP the position between state and phone, and returns either a
 * choice or a problem text. `look_for_columns` collects these findings for every role a tool uses,
 * while `resolve_columns` goes through `choose_column`, which throws at the first problem. The
 * swap check rests on a looser test of the headers alone.
 */
#include "engine/report/columns.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "engine/base/error.h"
#include "engine/base/normalize.h"

namespace ledgerloom {
namespace {

// Rows of the table that the ZIP candidate scoring looks at.
constexpr std::size_t ZIP_SAMPLE_ROWS = 50;

// Separates the texts with a comma and a space for the error messages; an empty list gives an
// empty text.
template <typename Texts>
std::string join(const Texts& texts) {
  std::string out;
  bool first = true;
  for (const auto& text : texts) {
    if (!first) out += ", ";
    first = false;
    out.append(text);
  }
  return out;
}

// The first header equal to the override in normalised form.
std::optional<std::string> find_override_header(const std::vector<std::string>& headers,
                                                const std::string& override_header) {
  const std::string wanted = normalize_header(override_header);
  for (const auto& header : headers) {
    // Returns the header as the file spells it, not the normalised text, because later lookups in
    // the table go by that header.
    if (normalize_header(header) == wanted) return header;
  }
  return std::nullopt;
}

struct AliasMatch {
  std::size_t position;  // of the header
  std::string_view alias;
};

// The header standing for the first alias that matches: of several headers with the same
// normalised form, the last.
std::optional<AliasMatch> find_alias(const std::vector<std::string>& headers, AliasTable aliases) {
  // Normalised once up front, since the loops below compare every header with each alias in turn.
  std::vector<std::string> normalized;
  normalized.reserve(headers.size());
  for (const auto& header : headers) normalized.push_back(normalize_header(header));
  // Aliases form the outer loop, so their order outranks the order of the columns: with headers
  // "amount" and "gross", the gross role takes "gross" although it stands second.
  for (std::string_view alias : aliases) {
    const std::string wanted = normalize_header(alias);
    // Counts down from the last header, which makes the last of several equal ones win. Testing
    // before decrementing keeps the unsigned index from wrapping, also when there are no headers.
    for (std::size_t i = headers.size(); i-- > 0;) {
      if (normalized[i] == wanted) return AliasMatch{i, alias};
    }
  }
  return std::nullopt;
}

std::optional<std::size_t> find_alias_position(const std::vector<std::string>& headers,
                                               AliasTable aliases) {
  if (auto match = find_alias(headers, aliases)) return match->position;
  return std::nullopt;
}

// Some client lists leave the ZIP column unnamed; it usually stands between state and phone.
std::optional<std::string> header_between_state_and_phone(const std::vector<std::string>& headers,
                                                          const Table& rows) {
  const auto state = find_alias_position(headers, STATE_NAME_ALIASES);
  const auto phone = find_alias_position(headers, PHONE_NUMBER_ALIASES);
  if (!state || !phone) return std::nullopt;
  // The two columns may stand in either order, so the range is taken from the smaller position to
  // the larger.
  const std::size_t first = std::min(*state, *phone);
  const std::size_t last = std::max(*state, *phone);
  // Adjacent columns leave nothing between them. Returning here also keeps the candidate list
  // non-empty, as `best_zip_candidate` requires. With state at 3 and phone at 6, the candidates
  // are columns 4 and 5, whatever their headers say.
  if (last - first <= 1) return std::nullopt;
  return best_zip_candidate(
      std::vector<std::string>(headers.begin() + first + 1, headers.begin() + last), rows);
}

}  // namespace

// These words appear in the inspection's JSON, where the empty text for `none` turns into null.
std::string_view column_source_name(ColumnSource source) {
  switch (source) {
    case ColumnSource::option:
      return "option";
    case ColumnSource::alias:
      return "alias";
    case ColumnSource::between_state_and_phone:
      return "position";
    case ColumnSource::none:
      break;
  }
  return "";
}

// A non-empty `problem` marks failure; an empty finding without one means the role is merely
// absent. `zip_rows` is both the switch for the search by position and the data it scores, so it
// is null for roles that have no such fallback.
ColumnFinding look_for_column(const std::vector<std::string>& headers,
                              const std::optional<NamedHeader>& named, AliasTable aliases,
                              ColumnNeed need, const Table* zip_rows) {
  // A named header is binding: when it is missing, the aliases are not tried. The role then counts
  // as absent under `if_present` and is a problem under every other need.
  if (named) {
    if (auto header = find_override_header(headers, named->text)) {
      return {{std::move(header), ColumnSource::option, named->option, {}}, {}};
    }
    if (need == ColumnNeed::if_present) return {};
    return {{}, "Column override '" + named->text + "' was not found. Available: " + join(headers)};
  }
  if (auto match = find_alias(headers, aliases)) {
    return {{headers[match->position], ColumnSource::alias, {}, match->alias}, {}};
  }
  // Reached only when no alias matched. With rows given, a failed search is a problem whatever
  // `need` says, which fits the ZIP role because both tools require it.
  if (zip_rows) {
    if (auto header = header_between_state_and_phone(headers, *zip_rows)) {
      return {{std::move(header), ColumnSource::between_state_and_phone, {}, {}}, {}};
    }
    return {{},
            "Could not find required ZIP column. Tried: " + join(aliases) +
                ". Also tried the column between State Name and Phone Number. Available: " +
                join(headers)};
  }
  // An optional role nobody named may be missing without a message.
  if (need != ColumnNeed::required) return {};
  return {
      {},
      "Could not find required column. Tried: " + join(aliases) + ". Available: " + join(headers)};
}

// Runs the same search as the inspection and throws its problem text as the error, so a run fails
// with the very message the inspection shows.
ColumnChoice choose_column(const std::vector<std::string>& headers,
                           const std::optional<NamedHeader>& named, AliasTable aliases,
                           ColumnNeed need, const Table* zip_rows) {
  ColumnFinding found = look_for_column(headers, named, aliases, need, zip_rows);
  if (!found.problem.empty()) throw Error(found.problem);
  return std::move(found.choice);
}

// Scores each candidate by how many sampled cells hold a run of five digits once cleaned, and
// returns the header with the most. `candidates` must not be empty, since the first one is the
// answer when nothing scores.
std::string best_zip_candidate(const std::vector<std::string>& candidates, const Table& rows) {
  // A lone candidate is taken without looking at its cells, so it wins even if none of them
  // resembles a ZIP.
  if (candidates.size() == 1) return candidates.front();
  // A table loaded with fewer rows than this sample could lead to a different choice than the full
  // file, so the number of rows the inspection loads has to keep up with it.
  const std::size_t sample = std::min(rows.size(), ZIP_SAMPLE_ROWS);
  std::size_t best = 0;
  std::size_t best_score = 0;
  for (std::size_t c = 0; c < candidates.size(); ++c) {
    std::size_t score = 0;
    for (std::size_t r = 0; r < sample; ++r) {
      const auto cell = rows.row(r).get(candidates[c]);
      if (cell && find_five_digit_run(clean_cell(*cell))) ++score;
    }
    // Only a higher score replaces the leader, so the leftmost candidate wins a tie. Scores of 12,
    // 40 and 40 select the second.
    if (score > best_score) {
      best = c;
      best_score = score;
    }
  }
  return candidates[best];
}

bool has_column_like(const std::vector<std::string>& headers,
                     const std::optional<std::string>& override_header, AliasTable aliases) {
  // Looser than `look_for_column`: a named header that is missing falls through to the aliases,
  // because the question is what the file resembles and not which column to use.
  if (is_named(override_header) && find_override_header(headers, *override_header)) return true;
  return find_alias_position(headers, aliases).has_value();
}

// Takes the name and ZIP options meant for the client file, whichever file's headers are passed
// in; the swap check relies on that to test the transaction file with them.
bool looks_like_client_file(const std::vector<std::string>& headers, const ReportArgs& options) {
  return has_column_like(headers, options.client_name_column, CLIENT_NAME_ALIASES) &&
         has_column_like(headers, options.zip_column, ZIP_ALIASES);
}

bool looks_like_transaction_file(const std::vector<std::string>& headers,
                                 const ReportArgs& options) {
  // All three columns must be present. The name is needed here even though both tools treat it as
  // optional in the transaction file.
  return has_column_like(headers, options.transaction_name_column, CLIENT_NAME_ALIASES) &&
         has_column_like(headers, options.gross_column, GROSS_ALIASES) &&
         has_column_like(headers, options.net_column, NET_ALIASES);
}

bool inputs_look_swapped(const std::vector<std::string>& client_headers,
                         const std::vector<std::string>& transaction_headers,
                         const ReportArgs& options) {
  const bool client_looks_like_transactions = looks_like_transaction_file(client_headers, options);
  const bool transactions_look_like_clients = looks_like_client_file(transaction_headers, options);
  const bool client_looks_like_clients = looks_like_client_file(client_headers, options);
  const bool transactions_look_like_transactions =
      looks_like_transaction_file(transaction_headers, options);
  // Both files have to fit the other's part, and they must not also both fit their own. Two files
  // with identical headers therefore never count as swapped: if the first two tests hold, so do
  // the last two.
  return client_looks_like_transactions && transactions_look_like_clients &&
         !(client_looks_like_clients && transactions_look_like_transactions);
}

void detect_swapped_inputs(const std::vector<std::string>& client_headers,
                           const std::vector<std::string>& transaction_headers,
                           const ReportArgs& options) {
  // Turns the same verdict the inspection reports as a flag into an error that stops the run.
  if (inputs_look_swapped(client_headers, transaction_headers, options)) {
    throw Error(
        "The selected files appear to be reversed. The client details file looks like a "
        "transaction report, and the transaction report looks like client records.");
  }
}

std::array<ColumnFinding, COLUMN_ROLE_COUNT> look_for_columns(ColumnTool tool, const Table& clients,
                                                              const Table& transactions,
                                                              const ColumnOptions& options) {
  const std::vector<std::string> client_headers = clients.header_list();
  const std::vector<std::string> transaction_headers = transactions.header_list();
  std::array<ColumnFinding, COLUMN_ROLE_COUNT> found;
  for (const ColumnRoleDefinition& definition : COLUMN_ROLES) {
    const ColumnNeed need = definition.rule(tool).need;
    // An unused role keeps its default finding, so the array can be indexed by any role.
    if (need == ColumnNeed::unused) continue;
    const bool of_clients = definition.input == InputKind::clients;
    // Stored by role, so the order of the loop does not affect the result; a missing column is
    // noted in its finding and the remaining roles are still searched.
    found[static_cast<std::size_t>(definition.role)] = look_for_column(
        of_clients ? client_headers : transaction_headers, named_header(options, definition.role),
        definition.aliases, need, definition.between_state_and_phone ? &clients : nullptr);
  }
  return found;
}

ResolvedColumns resolve_columns(ColumnTool tool, const Table& clients, const Table& transactions,
                                const ColumnOptions& options) {
  const std::vector<std::string> client_headers = clients.header_list();
  const std::vector<std::string> transaction_headers = transactions.header_list();
  // Resolves one role and stores it at that role's index. It does not check for `unused`, so the
  // order arrays must leave out roles the tool does not look for; otherwise an alias match would
  // still fill them in.
  const auto resolve = [&](ColumnRole role, ResolvedColumns& resolved) {
    const ColumnRoleDefinition& definition = column_role(role);
    const bool of_clients = definition.input == InputKind::clients;
    resolved.choices[static_cast<std::size_t>(role)] =
        choose_column(of_clients ? client_headers : transaction_headers,
                      named_header(options, role), definition.aliases, definition.rule(tool).need,
                      definition.between_state_and_phone ? &clients : nullptr);
  };
  ResolvedColumns resolved;
  // The first faulty column in this order ends the run with its error. A role missing from the
  // tool's array keeps its default choice here even when `look_for_columns` finds it, so a new
  // role needs an entry in the order of each tool that uses it.
  if (tool == ColumnTool::ziptally) {
    for (ColumnRole role : ZIPTALLY_RESOLUTION_ORDER) resolve(role, resolved);
  } else {
    for (ColumnRole role : ROWMASK_RESOLUTION_ORDER) resolve(role, resolved);
  }
  return resolved;
}

}  // namespace ledgerloom
