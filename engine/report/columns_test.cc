/*
 * Checks how a table's headers are matched to column roles, and how two input files given in each
 * other's place are noticed. The small helpers drive `choose_column` in its required, optional,
 * `if_present` and ZIP forms, and `error_of` turns a raised `Error` into text so that whole
 * messages can be compared. Later tests resolve every role of a tool at once on a shared pair of
 * tables and compare the outcome as one text. Expected headers are written in the table's own
 * spelling, since matching is on normalised forms but the result is the header as it stands.
 */
#include "engine/report/columns.h"

#include <gtest/gtest.h>

#include "engine/base/error.h"
#include "engine/testing/test_support.h"

namespace ledgerloom {
namespace {

using test_support::make_table;

using Headers = std::vector<std::string>;

// The one-role chooser as the column options of a command line drive it.
std::optional<NamedHeader> named(const std::optional<std::string>& override_header) {
  // An empty text must become no name at all here: passed on as a `NamedHeader` it would ask for a
  // header equal to "" instead of letting the aliases decide.
  if (!is_named(override_header)) return std::nullopt;
  return NamedHeader{*override_header, {}};
}

// Passes no `zip_rows`, so even with `ZIP_ALIASES` the column between state and phone is not
// tried, and a required miss raises the general message rather than the ZIP one.
std::optional<std::string> header_for(const Headers& headers,
                                      const std::optional<std::string>& override_header,
                                      AliasTable aliases, bool required = true) {
  return choose_column(headers, named(override_header), aliases,
                       required ? ColumnNeed::required : ColumnNeed::optional)
      .header;
}

// The client ZIP column: an alias, the override, or the column between state and phone.
std::string zip_header(const Headers& headers, const Table& rows,
                       const std::optional<std::string>& override_header) {
  // The dereference relies on `required` together with `&rows`: a miss raises before there is an
  // empty header to read. Passing the rows is also what turns on the search between state and
  // phone.
  return *choose_column(headers, named(override_header), ZIP_ALIASES, ColumnNeed::required, &rows)
              .header;
}

// A named header that is missing only means the column is absent.
std::optional<std::string> optional_override_header(
    const Headers& headers, const std::optional<std::string>& override_header, AliasTable aliases) {
  // `if_present` differs from `optional` only for a named header: `optional` still raises when the
  // name matches nothing, while this gives no column.
  return choose_column(headers, named(override_header), aliases, ColumnNeed::if_present).header;
}

// Gives the message of a raised `Error`, or a fixed text when the action returns, so one
// comparison covers both outcomes. Other exception types pass through and fail the test.
std::string error_of(const auto& action) {
  try {
    action();
  } catch (const Error& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(ChooseColumn, FirstAliasInTableOrderWinsWhereverItsHeaderStands) {
  struct Case {
    Headers headers;
    AliasTable aliases;
    std::string expected;
  };
  // In the first row "Name" stands first among the headers, yet "Customer Name" is expected,
  // because the search goes through the alias table and not through the headers. The last two rows
  // hold headers with one normalised form, where the later header is returned.
  const Case cases[] = {
      {{"Name", "Customer Name"}, CLIENT_NAME_ALIASES, "Customer Name"},
      {{"Amount", "Net Amount", "Fee"}, GROSS_ALIASES, "Amount"},
      {{"Amount", "Net Amount", "Fee"}, NET_ALIASES, "Net Amount"},
      // Aliases match whole normalised headers only.
      {{"Total", "Gross Sales"}, GROSS_ALIASES, "Total"},
      {{"Date", "ID"}, CLIENT_ID_ALIASES, "ID"},
      {{"CUSTOMER-ID", "Account ID"}, CLIENT_ID_ALIASES, "CUSTOMER-ID"},
      {{"Transaction_Type", "Type"}, TRANSACTION_TYPE_ALIASES, "Transaction_Type"},
      // Equal normalised forms: the last header stands for the form.
      {{"Zip", "ZIP"}, ZIP_ALIASES, "ZIP"},
      {{" Zip ", "zip"}, ZIP_ALIASES, "zip"},
  };
  for (const auto& c : cases) {
    // The expected header is added to the failure text, so that a failing row of the table can be
    // told from the others.
    EXPECT_EQ(header_for(c.headers, std::nullopt, c.aliases), c.expected) << c.expected;
  }
}

TEST(ChooseColumn, OptionalRoleWithoutMatchIsAbsent) {
  const Headers headers = {"Transaction ID", "Client Name"};
  EXPECT_EQ(header_for(headers, std::nullopt, CLIENT_ID_ALIASES, false), std::nullopt);
  // The same headers with the role required raise instead. "Transaction ID" does not satisfy the
  // alias "id", since a header has to equal an alias as a whole, and the message lists the aliases
  // as the table spells them, in table order.
  EXPECT_EQ(error_of([&] { header_for(headers, std::nullopt, CLIENT_ID_ALIASES); }),
            "Could not find required column. Tried: client id, customer id, account id, "
            "client_id, customer_id, account_id, id. Available: Transaction ID, Client Name");
}

TEST(ChooseColumn, OverrideMatchesTheFirstHeaderInNormalisedForm) {
  EXPECT_EQ(header_for({"Id", "Client_Name"}, "client name", CLIENT_NAME_ALIASES), "Client_Name");
  // The opposite of the alias rule: for these same two headers an alias match gives "ZIP", the
  // last one, but an override gives "Zip", the first.
  EXPECT_EQ(header_for({"Zip", "ZIP"}, "zip", ZIP_ALIASES), "Zip");
  // The override wins over every alias.
  EXPECT_EQ(header_for({"Name", "Payer"}, "PAYER", CLIENT_NAME_ALIASES), "Payer");
  // An empty override counts as absent.
  EXPECT_EQ(header_for({"Name", "Payer"}, "", CLIENT_NAME_ALIASES), "Name");
}

TEST(ChooseColumn, OverrideThatNamesNoHeaderFailsEvenForAnOptionalRole) {
  const Headers headers = {" Date", "Description "};
  // Headers are quoted untrimmed in the message, hence the two spaces before "Date" and the one
  // after "Description".
  EXPECT_EQ(error_of([&] { header_for(headers, "Memo2", DESCRIPTION_ALIASES, false); }),
            "Column override 'Memo2' was not found. Available:  Date, Description ");
}

TEST(ChooseOptionalOverrideColumn, MissingOverrideHeaderMeansNoColumn) {
  const Headers headers = {"Client", "Gross", "Net"};
  // A missing name does not fall back to the aliases: "Gross" would match one, as the empty
  // override below shows, but the result is still no column.
  EXPECT_EQ(optional_override_header(headers, "Amount Charged", GROSS_ALIASES), std::nullopt);
  // An override is not checked against the role, so the gross role takes "Net" when told to.
  EXPECT_EQ(optional_override_header(headers, "net", GROSS_ALIASES), "Net");
  EXPECT_EQ(optional_override_header(headers, "", GROSS_ALIASES), "Gross");
  EXPECT_EQ(optional_override_header(headers, std::nullopt, TRANSACTION_TYPE_ALIASES),
            std::nullopt);
}

TEST(ChooseZipColumn, AliasOrOverrideBeforeTheFallback) {
  // "Extra" stands between state and phone and holds a five-digit cell, so it would be the
  // fallback's pick. Getting "Postal" shows that an alias match ends the search before that.
  const Table rows = make_table({"Name", "Postal", "State", "Extra", "Phone"},
                                {{"A", "97201", "OR", "97202", "555"}});
  const Headers headers = rows.header_list();
  EXPECT_EQ(zip_header(headers, rows, std::nullopt), "Postal");
  EXPECT_EQ(zip_header(headers, rows, "extra"), "Extra");
  // A wrong override raises even though both an alias match and a column between state and phone
  // are there to be found.
  EXPECT_EQ(error_of([&] { zip_header(headers, rows, "Zip5"); }),
            "Column override 'Zip5' was not found. Available: Name, Postal, State, Extra, Phone");
}

TEST(ChooseZipColumn, TakesTheColumnBetweenStateAndPhoneInEitherOrder) {
  const Table state_first =
      make_table({"Name", "State Name", "Column 7", "Phone Number"}, {{"A", "OR", "97201", "5"}});
  EXPECT_EQ(zip_header(state_first.header_list(), state_first, std::nullopt), "Column 7");
  const Table phone_first =
      make_table({"Name", "Phone Number", "Column 7", "State Name"}, {{"A", "5", "97201", "OR"}});
  EXPECT_EQ(zip_header(phone_first.header_list(), phone_first, std::nullopt), "Column 7");
}

TEST(ChooseZipColumn, AdjacentStateAndPhoneLeaveNoCandidate) {
  // The phone cell holds five digits on purpose: the state and phone columns only bound the search
  // and are not candidates themselves.
  const Table rows = make_table({"Name", "State Name", "Phone Number"}, {{"A", "OR", "97201"}});
  EXPECT_EQ(error_of([&] { zip_header(rows.header_list(), rows, std::nullopt); }),
            "Could not find required ZIP column. Tried: zip, zipcode, zip code, postal code, "
            "postal, billing zip, postal zip. Also tried the column between State Name and Phone "
            "Number. Available: Name, State Name, Phone Number");
}

TEST(BestZipCandidate, MostFiveDigitCellsInTheFirstFiftyRowsWins) {
  const Headers headers = {"State", "County", "Column 3", "Phone"};
  std::vector<std::vector<std::string>> rows;
  // A run of five digits inside a longer cell counts, so "OR 97201-1234" gives "Column 3" three
  // hits against none for "County".
  for (int i = 0; i < 3; ++i) rows.push_back({"OR", "Multnomah", "OR 97201-1234", "555"});
  const Table zips_second = make_table(headers, rows);
  EXPECT_EQ(zip_header(headers, zips_second, std::nullopt), "Column 3");

  // Now both candidates score zero, and the tie goes to "County", the earlier one.
  rows.assign(3, {"OR", "Multnomah", "Clackamas", "555"});
  const Table no_digits = make_table(headers, rows);
  EXPECT_EQ(zip_header(headers, no_digits, std::nullopt), "County");

  // Rows past the fiftieth do not count: 3 early ZIPs beat 10 late ones.
  rows.clear();
  // "County" has ZIPs in rows 50 to 59 only, ten in all, and "Column 3" in rows 0 to 2; "9720" is
  // a digit short and does not count. Within the first fifty rows the score is 0 to 3, while over
  // all sixty it would be 10 to 3.
  for (int i = 0; i < 60; ++i) {
    rows.push_back({"OR", i >= 50 ? "97201" : "", i < 3 ? "97202" : "9720", "555"});
  }
  const Table late_zips = make_table(headers, rows);
  EXPECT_EQ(best_zip_candidate({"County", "Column 3"}, late_zips), "Column 3");
  // A single candidate is taken without looking.
  EXPECT_EQ(best_zip_candidate({"State"}, late_zips), "State");
}

TEST(HasColumnLike, OverrideThatMatchesNothingFallsBackToAliases) {
  // Unlike in `choose_column`, an override that matches nothing neither raises nor rules out the
  // aliases; a header equal to either is enough.
  EXPECT_TRUE(has_column_like({"Client Name"}, "Payer", CLIENT_NAME_ALIASES));
  EXPECT_TRUE(has_column_like({"Payer"}, "payer", CLIENT_NAME_ALIASES));
  EXPECT_FALSE(has_column_like({"Payer"}, "Other", CLIENT_NAME_ALIASES));
  EXPECT_FALSE(has_column_like({"Gross Sales"}, std::nullopt, GROSS_ALIASES));
}

TEST(DetectSwappedInputs, RefusesFilesThatEachLookLikeTheOtherKindOnly) {
  const std::string reversed =
      "The selected files appear to be reversed. The client details file looks like a "
      "transaction report, and the transaction report looks like client records.";
  struct Case {
    Headers client;
    Headers transaction;
    bool refused;
  };
  // The first pair is plainly reversed. In the second, both files look like both kinds, so nothing
  // is refused. In the third, the client file looks like both kinds but the transaction file only
  // like client records, and one file failing to look like its own kind is enough to refuse. The
  // fourth pair is the right way round.
  const Case cases[] = {
      {{"Name", "Amount", "Net"}, {"Client Name", "Zip"}, true},
      {{"Name", "Zip", "Amount", "Net"}, {"Name", "Zip", "Amount", "Net"}, false},
      {{"Name", "Zip", "Amount", "Net"}, {"Client", "Zip"}, true},
      {{"Name", "Zip"}, {"Name", "Amount", "Net"}, false},
  };
  const ReportArgs options;
  for (const auto& c : cases) {
    const std::string error =
        error_of([&] { detect_swapped_inputs(c.client, c.transaction, options); });
    EXPECT_EQ(error, c.refused ? reversed : "(no error)") << c.client.front();
  }
}

// Only these three overrides are set, so the name columns of both kinds are still found by their
// aliases.
ReportArgs overrides_of(std::string zip, std::string gross, std::string net) {
  ReportArgs options;
  options.zip_column = std::move(zip);
  options.gross_column = std::move(gross);
  options.net_column = std::move(net);
  return options;
}

TEST(DetectSwappedInputs, UsesTheSameOverridesForBothFiles) {
  const ReportArgs options = overrides_of("Post", "Charged", "Paid Out");
  const std::vector<std::string> amounts = {"Customer", "Charged", "Paid Out"};
  EXPECT_TRUE(looks_like_transaction_file(amounts, options));
  // Without the overrides "Charged" and "Paid Out" match no alias, so the same headers no longer
  // look like a transaction file.
  EXPECT_FALSE(looks_like_transaction_file(amounts, ReportArgs{}));
  EXPECT_TRUE(looks_like_client_file({"Client", "POST"}, options));
  // The client file has the overridden amount columns; the transaction file has the client roles.
  EXPECT_THROW(detect_swapped_inputs(amounts, {"Name", "Post"}, options), Error);
  // The same two files pass once the overrides are gone, as the first is then not recognised as a
  // transaction file.
  EXPECT_NO_THROW(detect_swapped_inputs(amounts, {"Name", "Post"}, ReportArgs{}));
}

// Each role as "label: header (how)", one a line, for a whole resolution at a glance.
std::string described(const ResolvedColumns& resolved) {
  std::string text;
  // Lines follow the order of `COLUMN_ROLES`, not the order in which a tool resolves its roles, so
  // the expected texts of both tools list the roles alike.
  for (const ColumnRoleDefinition& role : COLUMN_ROLES) {
    const ColumnChoice& choice = resolved[role.role];
    text.append(role.label).append(": ");
    // The header is read only where the source is not `none`; a role that was not found has no
    // header to dereference.
    switch (choice.source) {
      case ColumnSource::none:
        text += "(none)";
        break;
      case ColumnSource::option:
        text.append(*choice.header).append(" (option ").append(choice.option).append(")");
        break;
      case ColumnSource::alias:
        text.append(*choice.header).append(" (alias ").append(choice.alias).append(")");
        break;
      case ColumnSource::between_state_and_phone:
        text.append(*choice.header).append(" (between state and phone)");
        break;
    }
    text += "\n";
  }
  return text;
}

struct ResolveColumnsTest : ::testing::Test {
  // "Post" matches no ZIP alias, so the ZIP column can only be found by its place between "State"
  // and "Phone". "Acct" here and "ACCT" in the other table differ in case, which shows which table
  // a chosen header came from.
  const Table clients = make_table({"Acct", "Client", "State", "Post", "Phone", "Town"},
                                   {{"7", "Ann", "OR", "97201", "555", "Portland"}});
  const Table transactions =
      make_table({"ACCT", "Name", "Memo", "Charged", "Net Amount"}, {{"7", "Ann", "", "1", "1"}});

  // Returns a fresh set each time, which a test may change without touching the others.
  ColumnOptions options() const {
    ColumnOptions options;
    options.client_id_column = "acct";     // also names the transaction file's client ID column
    options.transaction_name_column = "";  // empty: found by its aliases
    options.gross_column = "Charged";
    options.net_column = std::nullopt;
    return options;
  }
};

TEST_F(ResolveColumnsTest, SaysForEachRoleWhichHeaderAndHowItWasFound) {
  EXPECT_EQ(described(resolve_columns(ColumnTool::ziptally, clients, transactions, options())),
            "Client name column: Client (alias client)\n"
            "Client zip column: Post (between state and phone)\n"
            "Client city column: Town (alias town)\n"
            "Client ID column: Acct (option client-id-column)\n"
            "Transaction client ID column: ACCT (option client-id-column)\n"
            "Transaction client name column: Name (alias name)\n"
            "Transaction description column: Memo (alias memo)\n"
            "Transaction type column: (none)\n"
            "Transaction date column: (none)\n"
            "Transaction zip column: (none)\n"
            "Gross column: Charged (option gross-column)\n"
            "Net column: Net Amount (alias net amount)\n");
}

// The de-identification tool leaves out the roles it has no use for, and takes a named amount
// or type column that is missing as no column at all.
TEST_F(ResolveColumnsTest, DeidentificationUsesItsOwnRolesAndLeniency) {
  // "Missing" and "Kind" name no header and leave their roles empty instead of raising. The
  // transaction file's own client ID option now takes the place of `client_id_column`, and "Town"
  // goes unused because this tool has no city role.
  ColumnOptions lenient = options();
  lenient.gross_column = "Missing";
  lenient.transaction_type_column = "Kind";
  lenient.transaction_client_id_column = "Acct";
  EXPECT_EQ(described(resolve_columns(ColumnTool::rowmask, clients, transactions, lenient)),
            "Client name column: Client (alias client)\n"
            "Client zip column: Post (between state and phone)\n"
            "Client city column: (none)\n"
            "Client ID column: Acct (option client-id-column)\n"
            "Transaction client ID column: ACCT (option transaction-client-id-column)\n"
            "Transaction client name column: Name (alias name)\n"
            "Transaction description column: Memo (alias memo)\n"
            "Transaction type column: (none)\n"
            "Transaction date column: (none)\n"
            "Transaction zip column: (none)\n"
            "Gross column: (none)\n"
            "Net column: Net Amount (alias net amount)\n");
  // Clears the other missing name, so that "Kind" is the only named header without a match when
  // the stricter tool runs.
  lenient.gross_column = std::nullopt;
  EXPECT_EQ(
      error_of([&] { resolve_columns(ColumnTool::ziptally, clients, transactions, lenient); }),
      "Column override 'Kind' was not found. Available: ACCT, Name, Memo, Charged, Net Amount");
}

// With several faulty columns, each tool reports the first in its own order.
TEST_F(ResolveColumnsTest, EachToolReportsTheFirstFaultInItsOwnOrder) {
  // Both wrong names concern the client table, so the two messages share their list of headers and
  // differ only in which name is reported: the ID for one tool, the client name for the other.
  ColumnOptions faulty;
  faulty.client_id_column = "Nope";
  faulty.client_name_column = "Nobody";
  const std::string available = ". Available: Acct, Client, State, Post, Phone, Town";
  EXPECT_EQ(error_of([&] { resolve_columns(ColumnTool::ziptally, clients, transactions, faulty); }),
            "Column override 'Nope' was not found" + available);
  EXPECT_EQ(error_of([&] { resolve_columns(ColumnTool::rowmask, clients, transactions, faulty); }),
            "Column override 'Nobody' was not found" + available);
}

}  // namespace
}  // namespace ledgerloom
