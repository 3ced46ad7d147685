// Column roles: which header of which input plays each part of the report (client name, ZIP,
// gross, ...). `COLUMN_ROLES` is the one place a role is described: its option, the field that
// holds the option's text, its alias table, and how each tool treats it. Both tools' command
// lines, both column resolvers and the column report read it.
//
// Adding a column option: a field in `ColumnOptions`, a row here, and the role's use where the
// header is needed; each command line lists the option where its help should show it.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ledgerloom {

// An alias table: the known header texts of a role, in order of preference (the first alias in
// table order that any header matches wins).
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

// In the order of `COLUMN_ROLES`, which is the order the column report lists them in.
enum class ColumnRole {
  client_name,
  zip,
  city,
  client_id,
  transaction_client_id,
  transaction_name,
  description,
  transaction_type,
  transaction_date,
  transaction_zip,
  gross,
  net,
};
inline constexpr std::size_t COLUMN_ROLE_COUNT = 12;

enum class InputKind { clients, transactions };

// The header texts the user names for the roles that have an option, exactly as typed. An empty
// text counts as absent (see `named_header`).
struct ColumnOptions {
  std::optional<std::string> client_id_column;
  std::optional<std::string> client_name_column;
  std::optional<std::string> zip_column;
  std::optional<std::string> transaction_client_id_column;
  std::optional<std::string> transaction_name_column;
  std::optional<std::string> gross_column;
  std::optional<std::string> net_column;
  std::optional<std::string> description_column;
  std::optional<std::string> transaction_type_column;
};

enum class ColumnTool { ziptally, rowmask };

// What a tool does when a role's header is not found.
enum class ColumnNeed {
  unused,      // the tool does not look for the role
  required,    // raises
  optional,    // the role is absent; but a named header that is missing raises
  if_present,  // the role is absent, also when a named header is missing
};

// How a tool's command line takes a role's option.
enum class ValueArity {
  one,          // "--x-column HEADER"
  zero_or_one,  // "--x-column" alone leaves the option absent
};

struct ToolColumnRule {
  ColumnNeed need = ColumnNeed::unused;
  ValueArity arity = ValueArity::one;
  std::string_view default_header;  // taken when the option is not given; empty: none
  std::string_view help;            // the option's line in the tool's help
};

struct ColumnRoleDefinition {
  ColumnRole role;
  InputKind input;
  std::string_view label;   // how the column report names the role
  std::string_view key;     // how the run record names it ("client_name")
  std::string_view option;  // without "--"; empty: the role is found by its aliases alone
  std::optional<std::string> ColumnOptions::*field;  // the option's text; null without an option
  AliasTable aliases;
  // A role whose option, when not named, takes the header this other role's option names.
  std::optional<ColumnRole> option_fallback;
  // Found as the unnamed column between the state and the phone columns when no alias matches.
  bool between_state_and_phone;
  ToolColumnRule ziptally;
  ToolColumnRule rowmask;

  const ToolColumnRule& rule(ColumnTool tool) const {
    return tool == ColumnTool::ziptally ? ziptally : rowmask;
  }
};

// A role the tool looks for by its aliases alone, and one it does not look for.
inline constexpr ToolColumnRule ALIASES_ONLY = {ColumnNeed::optional, ValueArity::one, "", ""};
inline constexpr ToolColumnRule NOT_USED = {ColumnNeed::unused, ValueArity::one, "", ""};

inline constexpr std::array<ColumnRoleDefinition, COLUMN_ROLE_COUNT> COLUMN_ROLES = {{
    {ColumnRole::client_name,
     InputKind::clients,
     "Client name column",
     "client_name",
     "client-name-column",
     &ColumnOptions::client_name_column,
     CLIENT_NAME_ALIASES,
     std::nullopt,
     false,
     {ColumnNeed::required, ValueArity::one, "", "Client name column of the client file."},
     {ColumnNeed::required, ValueArity::one, "Client",
      "Client name column of the client file (default: Client)."}},
    {ColumnRole::zip,
     InputKind::clients,
     "Client zip column",
     "zip",
     "zip-column",
     &ColumnOptions::zip_column,
     ZIP_ALIASES,
     std::nullopt,
     true,
     {ColumnNeed::required, ValueArity::zero_or_one, "",
      "ZIP column of the client file; detected when left out."},
     {ColumnNeed::required, ValueArity::one, "Zip",
      "ZIP column of the client file (default: Zip)."}},
    {ColumnRole::city, InputKind::clients, "Client city column", "city", "", nullptr, CITY_ALIASES,
     std::nullopt, false, ALIASES_ONLY, NOT_USED},
    {ColumnRole::client_id,
     InputKind::clients,
     "Client ID column",
     "client_id",
     "client-id-column",
     &ColumnOptions::client_id_column,
     CLIENT_ID_ALIASES,
     std::nullopt,
     false,
     {ColumnNeed::optional, ValueArity::one, "",
      "Client ID column of the client (and transaction) file."},
     {ColumnNeed::optional, ValueArity::one, "",
      "Client ID column of the client (and transaction) file."}},
    {ColumnRole::transaction_client_id,
     InputKind::transactions,
     "Transaction client ID column",
     "transaction_client_id",
     "transaction-client-id-column",
     &ColumnOptions::transaction_client_id_column,
     CLIENT_ID_ALIASES,
     ColumnRole::client_id,
     false,
     {ColumnNeed::optional, ValueArity::one, "", "Client ID column of the transaction file."},
     {ColumnNeed::optional, ValueArity::one, "", "Client ID column of the transaction file."}},
    {ColumnRole::transaction_name,
     InputKind::transactions,
     "Transaction client name column",
     "transaction_name",
     "transaction-name-column",
     &ColumnOptions::transaction_name_column,
     CLIENT_NAME_ALIASES,
     std::nullopt,
     false,
     {ColumnNeed::optional, ValueArity::one, "", "Client name column of the transaction file."},
     {ColumnNeed::optional, ValueArity::one, "Client Name",
      "Name column of the transaction file (default: Client Name)."}},
    {ColumnRole::description,
     InputKind::transactions,
     "Transaction description column",
     "description",
     "description-column",
     &ColumnOptions::description_column,
     DESCRIPTION_ALIASES,
     std::nullopt,
     false,
     {ColumnNeed::optional, ValueArity::one, "",
      "Description or memo column, the last one matching tries."},
     {ColumnNeed::optional, ValueArity::one, "",
      "Description or memo column of the transaction file."}},
    {ColumnRole::transaction_type,
     InputKind::transactions,
     "Transaction type column",
     "transaction_type",
     "transaction-type-column",
     &ColumnOptions::transaction_type_column,
     TRANSACTION_TYPE_ALIASES,
     std::nullopt,
     false,
     {ColumnNeed::optional, ValueArity::one, "",
      "Transaction type column, which marks payout rows."},
     {ColumnNeed::if_present, ValueArity::one, "Transaction Type",
      "Type column marking payouts (default: Transaction Type)."}},
    {ColumnRole::transaction_date, InputKind::transactions, "Transaction date column",
     "transaction_date", "", nullptr, DATE_ALIASES, std::nullopt, false, ALIASES_ONLY, NOT_USED},
    {ColumnRole::transaction_zip, InputKind::transactions, "Transaction zip column",
     "transaction_zip", "", nullptr, ZIP_ALIASES, std::nullopt, false, ALIASES_ONLY, NOT_USED},
    {ColumnRole::gross,
     InputKind::transactions,
     "Gross column",
     "gross",
     "gross-column",
     &ColumnOptions::gross_column,
     GROSS_ALIASES,
     std::nullopt,
     false,
     {ColumnNeed::required, ValueArity::one, "", "Gross amount column of the transaction file."},
     {ColumnNeed::if_present, ValueArity::one, "Amount", "Gross amount column (default: Amount)."}},
    {ColumnRole::net,
     InputKind::transactions,
     "Net column",
     "net",
     "net-column",
     &ColumnOptions::net_column,
     NET_ALIASES,
     std::nullopt,
     false,
     {ColumnNeed::required, ValueArity::one, "", "Net amount column of the transaction file."},
     {ColumnNeed::if_present, ValueArity::one, "Net", "Net amount column (default: Net)."}},
}};

// The order each tool looks for its columns in; with several faulty columns it decides which
// error a run reports, so it is part of each tool's behaviour.
inline constexpr std::array<ColumnRole, 12> ZIPTALLY_RESOLUTION_ORDER = {
    ColumnRole::client_id,
    ColumnRole::client_name,
    ColumnRole::zip,
    ColumnRole::city,
    ColumnRole::transaction_client_id,
    ColumnRole::transaction_name,
    ColumnRole::description,
    ColumnRole::transaction_type,
    ColumnRole::transaction_date,
    ColumnRole::transaction_zip,
    ColumnRole::gross,
    ColumnRole::net};
inline constexpr std::array<ColumnRole, 9> ROWMASK_RESOLUTION_ORDER = {
    ColumnRole::client_name,
    ColumnRole::zip,
    ColumnRole::client_id,
    ColumnRole::transaction_name,
    ColumnRole::transaction_client_id,
    ColumnRole::description,
    ColumnRole::gross,
    ColumnRole::net,
    ColumnRole::transaction_type};

constexpr const ColumnRoleDefinition& column_role(ColumnRole role) {
  return COLUMN_ROLES[static_cast<std::size_t>(role)];
}

// Whether an option text names a header. An empty text counts as absent: it asks for the column
// to be found by its aliases, as leaving the option out does.
inline bool is_named(const std::optional<std::string>& text) { return text && !text->empty(); }

// The header the options name for `role`, and the option that names it: the role's own option
// when `is_named`, else its fallback role's likewise, else absent.
struct NamedHeader {
  std::string text;
  std::string_view option;  // without "--"
};
std::optional<NamedHeader> named_header(const ColumnOptions& options, ColumnRole role);

}  // namespace ledgerloom
