/*
 * Checks the row rules on small in-memory tables, mostly by comparing whole output rows as text.
 * Clients builds the table, the index and the aliases in the order they depend on each other, and
 * its methods call the functions under test; describe then turns the resulting ScrubbedRows into
 * lines. Those rows hold views into the client data and the transaction table, so the tests keep
 * both as named objects until the last comparison. The final tests go on from rows to sheets and
 * check that the streamed sheet gives the same XML as the one built in memory.
 */
#include "rowmask/row_scrubbing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/base/error.h"
#include "engine/testing/test_support.h"
#include "engine/workbook/sheet_xml.h"

namespace ledgerloom {
namespace {

using test_support::make_table;

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Lines = std::vector<std::string>;

// Each row as "key=value|key=value", so a test states whole rows.
Lines describe(const ScrubbedRows& rows) {
  // Reads each cell through value(), so a comparison covers the column plan as well as the
  // entries. Nothing is escaped, so test cells must not rely on '|' or '=' being told apart from
  // the separators. Rows without entries give no lines.
  Lines lines;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    std::string line;
    for (std::size_t c = 0; c < rows.columns.size(); ++c) {
      if (c != 0) line += '|';
      line.append(rows.columns[c].key).append("=").append(rows.value(r, c));
    }
    lines.push_back(line);
  }
  return lines;
}

// A client file, its index and the aliases of one style, as the run builds them.
struct Clients {
  // The order of these members matters: they are initialised as declared, and the index is built
  // from `rows`, then the aliases from the clients in `index`. Moving `rows` down would make the
  // other two read a table that does not exist yet.
  Table rows;
  ClientIndex index;
  AliasMap aliases;

  Clients(std::vector<std::string> headers, const std::vector<std::vector<std::string>>& cells,
          AliasStyle style = AliasStyle::code)
      : rows(make_table(std::move(headers), cells)),
        index(build_client_indexes(rows, id_column(), "Client", "Zip", std::nullopt)),
        aliases(build_aliases(index.clients, style)) {}

  // Called while the constructor is still initialising `index`, which works because `rows` is
  // complete by then. A table without a "Client ID" header gives no ID column, and its clients are
  // then keyed by name.
  std::optional<std::string> id_column() const {
    if (rows.find_column("Client ID")) return "Client ID";
    return std::nullopt;
  }
  ScrubbedRows client_rows(bool keep_extra) const {
    // The headers are fixed, so a client table in these tests needs both a "Client" and a "Zip"
    // column. The result points into this object, which therefore has to outlive it.
    return anonymize_client_rows(rows, index.clients, "Client", "Zip", aliases, keep_extra);
  }
  AnonymizedTransactions transactions(const Table& transactions,
                                      const TransactionColumns& columns) const {
    // Uses the overload without a Progress and its default of one thread. The result also views
    // the cells of `transactions`, so a caller must not pass a temporary table and keep the rows.
    return anonymize_transaction_rows(transactions, index, aliases, columns);
  }
};

// Some tables below lack the "Amount" column named here; their payouts are then judged by "Net"
// alone.
const TransactionColumns NAME_AND_TYPE = {.client_id = std::nullopt,
                                          .name = "Client Name",
                                          .description = std::nullopt,
                                          .gross = "Amount",
                                          .net = "Net",
                                          .transaction_type = "Transaction Type"};

// The widths are minimums. 0x1234567 has seven hexadecimal digits and 10000 has five decimal ones,
// and both come out whole, while 26 is padded to 00001A in upper case.
TEST(AliasForIndex, WritesBothStylesPaddedButNeverCut) {
  const struct {
    std::size_t number;
    AliasStyle style;
    std::string alias;
  } cases[] = {
      {1, AliasStyle::code, "CLIENT-000001"},
      {26, AliasStyle::code, "CLIENT-00001A"},
      {255, AliasStyle::code, "CLIENT-0000FF"},
      {0x1234567, AliasStyle::code, "CLIENT-1234567"},
      {1, AliasStyle::fake_name, "Client 0001"},
      {7, AliasStyle::fake_name, "Client 0007"},
      {10000, AliasStyle::fake_name, "Client 10000"},
      {12345, AliasStyle::fake_name, "Client 12345"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(alias_for_index(c.number, c.style), c.alias);
  }
  EXPECT_EQ(unmatched_label(1), "UNMATCHED-000001");
  EXPECT_EQ(unmatched_label(0xABCDEF1), "UNMATCHED-ABCDEF1");
}

// Style names are compared exactly, so a different case is already an unknown name, and the
// message repeats it as typed.
TEST(AliasStyleNamed, KnowsTheTwoCommandLineNames) {
  EXPECT_EQ(alias_style_named("code"), AliasStyle::code);
  EXPECT_EQ(alias_style_named("fake-name"), AliasStyle::fake_name);
  EXPECT_EQ(test_support::error_message([] { alias_style_named("Fake-Name"); }),
            "Unknown alias style 'Fake-Name'.");
}

// A and C share a client ID, so they are one client key, and the key keeps the alias of the last
// of them: number 1 is used nowhere.
TEST(BuildAliases, ClientsSharingAKeyTakeTheLastOnesNumber) {
  const Clients clients({"Client ID", "Client", "Zip"}, {{"X-7", "Ada Finch", "97201"},
                                                         {"Y-1", "Bruno Okafor", "97202"},
                                                         {"X-7", "Celia Marwood", "97203"}});
  EXPECT_EQ(clients.aliases, (AliasMap{{"X-7", "CLIENT-000003"}, {"Y-1", "CLIENT-000002"}}));
  // The alias belongs to the key but the ZIP to the row. Rows 1 and 3 share CLIENT-000003 and
  // still show 97201 and 97203, because each entry points at the client made from its own row.
  EXPECT_THAT(describe(clients.client_rows(false)),
              ElementsAre("Anonymous Client Code=CLIENT-000003|Client=CLIENT-000003|Zip=97201",
                          "Anonymous Client Code=CLIENT-000002|Client=CLIENT-000002|Zip=97202",
                          "Anonymous Client Code=CLIENT-000003|Client=CLIENT-000003|Zip=97203"));

  // The first row is matched by its ID despite the other name and the lower-case x. The second has
  // no ID and is matched by name to the first client, whose key X-7 carries the alias with number
  // 3.
  const Table transactions = make_table({"Client ID", "Client Name", "Amount"},
                                        {{"x-7", "Someone Else", "10"}, {"", "Ada Finch", "20"}});
  const auto result = clients.transactions(
      transactions, {.client_id = "Client ID", .name = "Client Name", .gross = "Amount"});
  EXPECT_EQ(result.matched_count, 2u);
  EXPECT_THAT(describe(result.rows),
              ElementsAre("Client ID=x-7|Client Name=CLIENT-000003|Amount=10|"
                          "Anonymous Client Code=CLIENT-000003",
                          "Client ID=|Client Name=CLIENT-000003|Amount=20|"
                          "Anonymous Client Code=CLIENT-000003"));
}

// Without an ID column the key is the normalised name. Case, the double space and the full stop
// disappear, so both rows have the key "ada finch", and the second one's number 2 replaces 1.
TEST(BuildAliases, ClientsWithoutIdsShareAKeyByName) {
  const Clients clients({"Client", "Zip"}, {{"Ada Finch", "97201"}, {"ADA  finch.", "97202"}},
                        AliasStyle::fake_name);
  EXPECT_EQ(clients.aliases, (AliasMap{{"ada finch", "Client 0002"}}));
}

// City, phone and notes are missing because the default output is planned from three columns only,
// not from the row's keys. The ZIP comes from the client: "97214-1234" is cut to "97214", while
// "n/a" passes through unchanged.
TEST(AnonymizeClientRows, KeepsOnlyAliasNameAndNormalisedZipByDefault) {
  const Clients clients({"Client ID", "Client", "City", "Zip", "Phone #", "Notes"},
                        {{"C-1", "Ada Finch", "Portland", "97214-1234", "503-555-0100", "vip"},
                         {"C-2", "Bruno Okafor", "Salem", "n/a", "", "Bruno's notes"}},
                        AliasStyle::fake_name);
  EXPECT_THAT(describe(clients.client_rows(false)),
              ElementsAre("Anonymous Client Code=Client 0001|Client=Client 0001|Zip=97214",
                          "Anonymous Client Code=Client 0002|Client=Client 0002|Zip=n/a"));
}

// Starts from every key of the row, so the order of the file is kept and the code column is added
// last. "Street_Address" equals a listed header once normalised and is emptied in place. The ZIP
// stays "97214-1234", unlike in the default output, because here it is read from the input cell.
TEST(AnonymizeClientRows, KeepExtraEmptiesPersonalColumnsAndKeepsTheRestAsRead) {
  const Clients clients(
      {"Client ID", "Client", "Street_Address", "E-mail", "Zip", "D.O.B.", "DOB"},
      {{"C-1", "Ada Finch", "1 Main St", "ada@example.com", "97214-1234", "1/2/80", "1/2/80"}});
  EXPECT_THAT(describe(clients.client_rows(true)),
              ElementsAre("Client ID=C-1|Client=CLIENT-000001|Street_Address=|"
                          "E-mail=ada@example.com|Zip=97214-1234|D.O.B.=1/2/80|DOB=|"
                          "Anonymous Client Code=CLIENT-000001"));

  // A file that already has the code column keeps it in its place.
  const Clients coded({"Anonymous Client Code", "Client", "Zip"}, {{"old", "Ada Finch", "97201"}});
  // The cell "old" is gone: set_column finds the existing key and changes its source from the
  // input cell to the alias, without adding a second column.
  EXPECT_THAT(describe(coded.client_rows(true)),
              ElementsAre("Anonymous Client Code=CLIENT-000001|Client=CLIENT-000001|Zip=97201"));
}

// A header must equal a listed one as a whole after normalising. Case, underscores, a trailing '#'
// and surrounding space, the no-break space included, make no difference, but an extra word or a
// plural does, as "Home Phone" and "Phones" show. The same table checks scrub_value, which depends
// on the header alone.
TEST(IsPersonalHeader, ComparesNormalisedNamesOnly) {
  const struct {
    std::string header;
    bool personal;
  } cases[] = {
      {"Phone #", true},         {"PHONE", true},
      {"Phone Number", true},    {"Mobile-Phone", true},
      {"Telephone:", true},      {"E-mail", false},
      {"Email", true},           {"Email Address", true},
      {"e_mail", false},         {"Address", true},
      {"Address 1", true},       {"ADDRESS_2", true},
      {"Address Line 1", false}, {"address1", false},
      {"Street", true},          {"Street Address", true},
      {"Street_Address", true},  {"Date of Birth", true},
      {"date-of-birth", true},   {"DOB", true},
      {"D.O.B.", false},         {"Phones", false},
      {"Home Phone", false},     {"Zip", false},
      {" Email\u00a0", true},    {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_personal_header(c.header), c.personal) << c.header;
    EXPECT_EQ(scrub_value(c.header, "x"), c.personal ? "" : "x") << c.header;
  }
}

// One negative amount is enough, so a gross of 10.00 with a net of "(1.00)" counts; parentheses
// mean a negative amount. Empty amounts and "-0" are not below zero. The type must equal "payout"
// after normalising, which admits "PAYOUT!" but neither "Payouts" nor "Payout Reversal".
TEST(IsNegativePayout, NeedsAPayoutTypeAndANegativeAmount) {
  const struct {
    std::string type, gross, net;
    bool negative_payout;
  } cases[] = {
      {"Payout", "-10.00", "-10.00", true},
      {"Payout", "10.00", "9.50", false},
      {"Payout", "10.00", "(1.00)", true},
      {"PAYOUT!", "-1", "2", true},
      {" payout. ", "1", "-0.01", true},
      {"Payouts", "-1", "-1", false},
      {"Payout Reversal", "-1", "-1", false},
      {"Sale", "-5", "-5", false},
      {"Payout", "", "", false},
      {"Payout", "-0", "0", false},
  };
  for (const auto& c : cases) {
    const Table rows = make_table({"Type", "Gross", "Net"}, {{c.type, c.gross, c.net}});
    EXPECT_EQ(is_negative_payout(rows.row(0), "Gross", "Net", "Type"), c.negative_payout)
        << c.type << " " << c.gross << " " << c.net;
  }

  // The net amount cannot be parsed, yet the next three calls do not raise: the first has no type
  // column and returns at once, and the other two are given no net column to read.
  const Table rows = make_table({"Type", "Gross", "Net"}, {{"Payout", "-1", "1.2.3"}});
  EXPECT_FALSE(is_negative_payout(rows.row(0), "Gross", "Net", std::nullopt));
  EXPECT_TRUE(is_negative_payout(rows.row(0), "Gross", std::nullopt, "Type"));
  EXPECT_FALSE(is_negative_payout(rows.row(0), std::nullopt, std::nullopt, "Type"));
  // The amounts of a payout row are read, and an unreadable one ends the run.
  EXPECT_EQ(test_support::error_message(
                [&] { is_negative_payout(rows.row(0), std::nullopt, "Net", "Type"); }),
            "Could not parse amount: '1.2.3'");
  // Those of any other row are never read.
  const Table sale = make_table({"Type", "Gross"}, {{"Sale", "1.2.3"}});
  // The unreadable column is passed as both gross and net, so a parse of either one would raise.
  // The type "Sale" ends the check before that.
  EXPECT_FALSE(is_negative_payout(sale.row(0), "Gross", "Gross", "Type"));
}

// Two clients with IDs and the code style: Ada Finch is CLIENT-000001 and Bruno Okafor
// CLIENT-000002 in the tests that use `clients_`. GoogleTest makes a new fixture object for each
// test, so no state passes between them.
class AnonymizeTransactionRows : public ::testing::Test {
 protected:
  const Clients clients_{{"Client ID", "Client", "Zip"},
                         {{"C-1", "Ada Finch", "97201"}, {"C-2", "Bruno Okafor", "97202"}}};
};

// "Finch, Ada" finds the client listed as Ada Finch. The amount stays "$10.00" because kept cells
// are copied from the input as text; amounts are parsed only to judge payouts. The transaction's
// own ZIP column is not a personal one and is kept too.
TEST_F(AnonymizeTransactionRows, RewritesNamesDescriptionsAndPersonalColumns) {
  const Table transactions = make_table(
      {"Date", "Client Name", "Email Address", "Memo", "Transaction Type", "Amount", "Net", "Zip"},
      {{"2025-01-02", "Finch, Ada", "ada@example.com", "Ada's class", "Sale", "$10.00", "9.50",
        "97201"},
       {"2025-01-03", "Zed Quill", "", "Session for Zed Quill", "Sale", "20", "19", "97005"}});
  TransactionColumns columns = NAME_AND_TYPE;
  columns.description = "Memo";
  const auto result = clients_.transactions(transactions, columns);
  EXPECT_EQ(result.matched_count, 1u);
  EXPECT_EQ(result.unmatched_count, 1u);
  EXPECT_THAT(describe(result.rows),
              ElementsAre("Date=2025-01-02|Client Name=CLIENT-000001|Email Address=|Memo=|"
                          "Transaction Type=Sale|Amount=$10.00|Net=9.50|Zip=97201|"
                          "Anonymous Client Code=CLIENT-000001",
                          "Date=2025-01-03|Client Name=UNMATCHED-000001|Email Address=|Memo=|"
                          "Transaction Type=Sale|Amount=20|Net=19|Zip=97005|"
                          "Anonymous Client Code=UNMATCHED-000001"));
}

// Labels are numbered by first appearance: Zed Quill takes 1, the two empty names 2 and 3, and
// Yves Marr 4. The spellings "ZED  quill." and "zed-quill" normalise to the first name and reuse
// 1. The count is of rows, not labels, hence 6 unmatched rows with 4 labels.
TEST_F(AnonymizeTransactionRows, UnmatchedNamesShareALabelAndEmptyNamesGetTheirOwn) {
  const Table transactions = make_table({"Client Name", "Amount"}, {{"Zed Quill", "1"},
                                                                    {"", "2"},
                                                                    {"ZED  quill.", "3"},
                                                                    {"Ada Finch", "4"},
                                                                    {"", "5"},
                                                                    {"Yves Marr", "6"},
                                                                    {"zed-quill", "7"}});
  const auto result = clients_.transactions(transactions, {.name = "Client Name"});
  EXPECT_EQ(result.matched_count, 1u);
  EXPECT_EQ(result.unmatched_count, 6u);
  EXPECT_THAT(
      describe(result.rows),
      ElementsAre("Client Name=UNMATCHED-000001|Amount=1|Anonymous Client Code=UNMATCHED-000001",
                  "Client Name=UNMATCHED-000002|Amount=2|Anonymous Client Code=UNMATCHED-000002",
                  "Client Name=UNMATCHED-000001|Amount=3|Anonymous Client Code=UNMATCHED-000001",
                  "Client Name=CLIENT-000001|Amount=4|Anonymous Client Code=CLIENT-000001",
                  "Client Name=UNMATCHED-000003|Amount=5|Anonymous Client Code=UNMATCHED-000003",
                  "Client Name=UNMATCHED-000004|Amount=6|Anonymous Client Code=UNMATCHED-000004",
                  "Client Name=UNMATCHED-000001|Amount=7|Anonymous Client Code=UNMATCHED-000001"));
}

// The style only reaches build_aliases; unmatched_label takes no style, so its text is the same
// for both.
TEST_F(AnonymizeTransactionRows, FakeNameStyleLeavesUnmatchedLabelsAlone) {
  const Clients fake({"Client", "Zip"}, {{"Ada Finch", "97201"}}, AliasStyle::fake_name);
  const Table transactions = make_table({"Client Name"}, {{"Ada Finch"}, {"Zed Quill"}});
  const auto result = fake.transactions(transactions, {.name = "Client Name"});
  EXPECT_THAT(describe(result.rows),
              ElementsAre("Client Name=Client 0001|Anonymous Client Code=Client 0001",
                          "Client Name=UNMATCHED-000001|Anonymous Client Code=UNMATCHED-000001"));
}

// Rows 1 and 3 are left out, the third for its net of "(3.00)" alone. It is dropped before a label
// is given, so Zed Quill's next row still gets number 1. "Payouts" and "Refund" are other types,
// so their negative amounts do not matter, and three of the five rows are counted.
TEST_F(AnonymizeTransactionRows, LeavesOutNegativePayoutsAndCountsThemNowhere) {
  const Table transactions = make_table({"Client Name", "Transaction Type", "Amount", "Net"},
                                        {{"Ada Finch", "Payout", "-100.00", "-100.00"},
                                         {"Ada Finch", "Payout", "100.00", "99.00"},
                                         {"Zed Quill", "PAYOUT.", "100.00", "(3.00)"},
                                         {"Zed Quill", "Payouts", "-1", "-1"},
                                         {"Bruno Okafor", "Refund", "-5", "-5"}});
  const auto result = clients_.transactions(transactions, NAME_AND_TYPE);
  EXPECT_EQ(result.matched_count, 2u);
  EXPECT_EQ(result.unmatched_count, 1u);
  EXPECT_THAT(describe(result.rows),
              ElementsAre("Client Name=CLIENT-000001|Transaction Type=Payout|Amount=100.00|"
                          "Net=99.00|Anonymous Client Code=CLIENT-000001",
                          "Client Name=UNMATCHED-000001|Transaction Type=Payouts|Amount=-1|"
                          "Net=-1|Anonymous Client Code=UNMATCHED-000001",
                          "Client Name=CLIENT-000002|Transaction Type=Refund|Amount=-5|Net=-5|"
                          "Anonymous Client Code=CLIENT-000002"));
}

// Matched by ID only: the alias goes into an added "Client Name" column; a code column the file
// already has keeps its place.
TEST_F(AnonymizeTransactionRows, WithoutANameColumnAddsOneAndFillsAnExistingCodeColumn) {
  const Table transactions = make_table({"Anonymous Client Code", "Customer ID", "Description"},
                                        {{"stale", "c-2", "Bruno Okafor, invoice 7"}});
  const auto result = clients_.transactions(
      transactions, {.client_id = "Customer ID", .description = "Description"});
  // The code column stays first with "stale" replaced, and the missing name column is added at the
  // end. The customer ID is kept as read, in lower case, although it matched C-2.
  EXPECT_THAT(describe(result.rows),
              ElementsAre("Anonymous Client Code=CLIENT-000002|Customer ID=c-2|Description=|"
                          "Client Name=CLIENT-000002"));
}

// The match uses the description as it stands in the input, while the output shows it empty. As a
// client was found, the empty name takes no unmatched label.
TEST_F(AnonymizeTransactionRows, FindsClientsNamedOnlyInTheDescription) {
  const Table transactions =
      make_table({"Client Name", "Description"}, {{"", "Monthly package - Bruno Okafor"}});
  const auto result =
      clients_.transactions(transactions, {.name = "Client Name", .description = "Description"});
  EXPECT_EQ(result.matched_count, 1u);
  EXPECT_THAT(describe(result.rows), ElementsAre("Client Name=CLIENT-000002|Description=|"
                                                 "Anonymous Client Code=CLIENT-000002"));
}

// The emptied phone number is a default CellValue, not a cell with empty text. The sheet owns
// copies of its text, so it stays usable after the temporary rows it was made from are gone.
TEST(RowsToSheet, WritesTheKeysThenTheValuesAsText) {
  const Clients clients({"Client", "Zip", "Phone"}, {{"Ada Finch", "97201", "555"}});
  const std::vector<SheetRow> sheet = rows_to_sheet(clients.client_rows(true));
  const std::vector<SheetRow> expected = {
      {std::string("Client"), std::string("Zip"), std::string("Phone"),
       std::string("Anonymous Client Code")},
      {std::string("CLIENT-000001"), std::string("97201"), CellValue(),
       std::string("CLIENT-000001")}};
  EXPECT_EQ(sheet, expected);

  // The only row is a negative payout, so nothing is kept and the sheet is the single text cell
  // without a header row.
  const Table transactions =
      make_table({"Client Name", "Transaction Type", "Net"}, {{"Ada Finch", "Payout", "-1"}});
  const auto none = clients.transactions(transactions, NAME_AND_TYPE);
  EXPECT_EQ(rows_to_sheet(none.rows), (std::vector<SheetRow>{{std::string("No rows")}}));
}

// The client data has an empty header, empty cells, an ampersand and quotes, so both writers must
// treat blanks and escaped characters alike. The transaction tables cover a result with rows and
// one without, which takes the separate branch for empty results.
TEST(StreamedRowsSheet, WritesTheSameSheetAsRowsToSheet) {
  const Clients clients({"Client", "Zip", "Phone", ""},
                        {{"Ada Finch", "97201", "555", "x"}, {"Bo & \"Co\"", "", "", ""}});
  const Table transactions = make_table(
      {"Client Name", "Transaction Type", "Net"},
      {{"Ada Finch", "Sale", "1"}, {"Nobody", "Sale", "2"}, {"Ada Finch", "Payout", "-1"}});
  const auto written = clients.transactions(transactions, NAME_AND_TYPE);
  const Table only_payouts =
      make_table({"Client Name", "Transaction Type", "Net"}, {{"Ada Finch", "Payout", "-1"}});
  const auto none = clients.transactions(only_payouts, NAME_AND_TYPE);

  // The loop goes over pointers because ScrubbedRows cannot be copied, and a braced list of the
  // objects themselves would need copies.
  for (const ScrubbedRows* rows : {&written.rows, &none.rows}) {
    EXPECT_EQ(streamed_sheet_xml(streamed_rows_sheet("Transactions", *rows)),
              sheet_xml(rows_to_sheet(*rows)));
  }
  for (bool keep_extra : {false, true}) {
    // The rows need a name here: the streamed sheet keeps a pointer to them and reads them only
    // when the XML is produced.
    const ScrubbedRows rows = clients.client_rows(keep_extra);
    EXPECT_EQ(streamed_sheet_xml(streamed_rows_sheet("Client Details", rows)),
              sheet_xml(rows_to_sheet(rows)));
  }
}

}  // namespace
}  // namespace ledgerloom
