// Column detection: which header of a table plays each role (client name, ZIP, gross, ...).
//
// A role is found by an override (a header text the user names) or by an alias table, an ordered
// list of known header texts. Headers, overrides and aliases are compared only in normalised form
// (`normalize_header`). An empty override counts as absent everywhere here.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/report/report_args.h"
#include "engine/tables/table.h"

namespace ledgerloom {

// An alias table: the first alias in table order that any header matches wins.
using AliasTable = std::span<const std::string_view>;

inline constexpr std::array<std::string_view, 7> CLIENT_ID_ALIASES = {
    "client id", "customer id", "account id", "client_id", "customer_id", "account_id", "id"};
inline constexpr std::array<std::string_view, 7> CLIENT_NAME_ALIASES = {
    "client name", "customer name", "cardholder name", "name", "cardholder", "client", "customer"};
inline constexpr std::array<std::string_view, 7> ZIP_ALIASES = {
    "zip", "zipcode", "zip code", "postal code", "postal", "billing zip", "postal zip"};
inline constexpr std::array<std::string_view, 4> CITY_ALIASES = {"city", "city name", "town",
                                                                 "municipality"};
// Only for the fallback that finds an unnamed ZIP column between state and phone.
inline constexpr std::array<std::string_view, 4> STATE_NAME_ALIASES = {"state name", "state",
                                                                       "province name", "province"};
inline constexpr std::array<std::string_view, 6> PHONE_NUMBER_ALIASES = {
    "phone number", "phone", "telephone", "mobile phone", "primary phone", "contact phone"};
inline constexpr std::array<std::string_view, 7> GROSS_ALIASES = {
    "gross",       "gross amount",       "amount", "charge amount",
    "sale amount", "transaction amount", "total"};
inline constexpr std::array<std::string_view, 6> NET_ALIASES = {
    "net", "net amount", "net sale", "settled amount", "deposit amount", "payout amount"};
inline constexpr std::array<std::string_view, 5> DESCRIPTION_ALIASES = {
    "description", "memo", "details", "transaction description", "merchant description"};
inline constexpr std::array<std::string_view, 4> TRANSACTION_TYPE_ALIASES = {
    "transaction type", "transaction_type", "type", "entry type"};
inline constexpr std::array<std::string_view, 6> DATE_ALIASES = {
    "date", "transaction date", "created date", "payment date", "sale date", "settled date"};

// The header for one role.
// With an override: the first header (in header order) equal to it in normalised form; none
// raises "Column override '{override}' was not found. Available: {headers}", required or not.
// Without: the first alias (in table order) that some header equals in normalised form gives the
// result; of several headers with that normalised form the last one stands for it. Nothing
// matched: absent when not required, else raises "Could not find required column. Tried:
// {aliases}. Available: {headers}". A required role therefore always yields a header.
std::optional<std::string> choose_column(const std::vector<std::string>& headers,
                                         const std::optional<std::string>& override_header,
                                         AliasTable aliases, bool required = true);

// The client ZIP column: the override (required) or `ZIP_ALIASES`; failing those, the header
// between the state and the phone columns (in either order) that `best_zip_candidate` picks.
// Raises "Could not find required ZIP column. Tried: {aliases}. Also tried the column between
// State Name and Phone Number. Available: {headers}" when there is none.
std::string choose_zip_column(const std::vector<std::string>& headers, const Table& rows,
                              const std::optional<std::string>& override_header);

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

// Raises "The selected files appear to be reversed. ..." when each file looks like the other kind
// and not both also look like their own kind.
void detect_swapped_inputs(const std::vector<std::string>& client_headers,
                           const std::vector<std::string>& transaction_headers,
                           const ReportArgs& options);

// An optional role with a default alias list, where a named header that is missing only means
// the column is absent: with a non-empty override, the header it names or absent (aliases
// untried); otherwise the first alias match or absent. Never raises.
std::optional<std::string> choose_optional_override_column(
    const std::vector<std::string>& headers, const std::optional<std::string>& override_header,
    AliasTable aliases);

}  // namespace ledgerloom
