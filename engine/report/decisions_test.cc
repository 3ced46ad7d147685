/*
 * Checks the decisions file from its text through to its effect on a whole report. The first three
 * tests use read_decisions and, where clients must be resolved, apply_decisions, and compare exact
 * error texts or the resulting payer rules. The last two call correlate, which gets the file by
 * its path in ReportArgs, and look at diagnostics, rows counted per decision and ZIP figures. The
 * final test is differential: for random inputs, a run with decisions must give the same figures
 * as a run without them on suitably edited inputs.
 */
#include "engine/report/decisions.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "engine/base/error.h"
#include "engine/report/correlation.h"
#include "engine/testing/temp_folder.h"
#include "engine/testing/test_support.h"

namespace ledgerloom {
namespace {

using test_support::error_message;
using test_support::TempFolder;
using test_support::make_table;
using test_support::source_path;

// A fixed date goes into every correlate call here, so the outcome does not depend on the day the
// tests run.
const std::chrono::year_month_day TODAY{std::chrono::year(2026), std::chrono::month(3),
                                        std::chrono::day(1)};

// The lookup workbook is read from the source tree, so a change to its contents can change the
// apportionment lines compared below. The decisions path is left for each test to set.
ReportArgs with_lookup() {
  ReportArgs args;
  args.apportionment_file = source_path("config/apportionment_zips.xlsx");
  return args;
}

// One line per ZIP total and per apportionment row: what the "Zip Totals" and "Apportionment"
// sheets show.
std::string zip_totals_and_apportionment(const CorrelationResult& r) {
  // One text lets a whole result be compared by a single EXPECT_EQ. The order of the lines counts
  // too: equal totals listed in another order would fail.
  std::ostringstream out;
  for (const ZipTotal& t : r.zip_totals) {
    out << t.zip_code << " gross=" << t.gross.to_plain_string()
        << " net=" << t.net.to_plain_string() << " clients=" << t.clients
        << " transactions=" << t.transactions << "\n";
  }
  for (const ApportionmentSummaryRow& row : r.apportionment.summary) {
    out << row.category << " net=" << row.net.to_plain_string()
        << " percent=" << row.percent.to_plain_string() << " zips=" << row.zip_count << "\n";
  }
  return out.str();
}

// Two clients have an ID and two have only a name, so a decision can name a client either way. Bob
// Stone's blank ZIP and Cara Moss's "N/A" are the ones that "client zip" decisions fill in below.
const Table CLIENTS = make_table({"Client ID", "Client Name", "Zip"}, {{"C-1", "Ann Lee", "97201"},
                                                                       {"C-2", "Bob Stone", ""},
                                                                       {"", "Cara Moss", "N/A"},
                                                                       {"", "Dee Park", "97232"}});

TEST(ReadDecisions, EachBadDecisionEndsTheRunWithOneLineNamingTheFileAndRow) {
  const TempFolder folder;
  const std::string header = std::string(DECISIONS_HEADER) + "\n";
  // The last case names one client in two ways: "Bob Stone" and "C-2" are the same row of CLIENTS,
  // so the ZIPs 97201 and 97202 clash although the Client texts differ. The contradiction messages
  // quote the later row as written, such as "ZED  q" with its two spaces, not the normalised name.
  const struct {
    std::string body;
    std::string message;
  } cases[] = {
      {"frobnicate,Zed,,,\n",
       "row 2: unknown Decision \"frobnicate\"; it must be one of match, client zip, payer zip, "
       "not a client."},
      {"match,Zed Q,,,\n", "row 2: \"match\" needs a Client (a client name or ID)."},
      {"match,Zed Q,Nobody Here,,\n",
       "row 2: the client list has no client named or numbered \"Nobody Here\"."},
      {"client zip,,Bob Stone,9720,\n",
       "row 2: the Zip \"9720\" is not a ZIP code of five digits."},
      {"payer zip,Zed Q,,97201-1234,\n",
       "row 2: the Zip \"97201-1234\" is not a ZIP code of five digits."},
      {"not a client,***,,,\n",
       "row 2: \"not a client\" needs a Transaction Name with letters or "
       "digits."},
      {"match,Zed Q,Ann Lee,,\nnot a client,ZED  q,,,\n",
       "row 3: it contradicts row 2 about \"ZED  q\"."},
      {"match,Zed Q,Ann Lee,,\nmatch,zed q,Dee Park,,\n",
       "row 3: it contradicts row 2 about \"zed q\"."},
      {"payer zip,Zed Q,,97201,\npayer zip,Zed Q,,97202,\n",
       "row 3: it contradicts row 2 about \"Zed Q\"."},
      {"client zip,,Bob Stone,97201,\nclient zip,,C-2,97202,\n",
       "row 3: it gives \"C-2\" the ZIP 97202, but row 2 gives it 97201."},
  };
  for (const auto& c : cases) {
    const std::string path = folder.write("d.csv", header + c.body);
    // Built anew for each case because apply_decisions writes ZIPs into the index it is given; a
    // ZIP left by one case could change the next.
    ClientIndex index =
        build_client_indexes(CLIENTS, "Client ID", "Client Name", "Zip", std::nullopt);
    // Reading and applying share one lambda, so a case need not say which of the two steps raises
    // its error.
    EXPECT_EQ(error_message([&] { apply_decisions(read_decisions(GivenPath(path)), index); }),
              "Decisions file " + path + ", " + c.message)
        << c.body;
  }
}

TEST(ReadDecisions, FileLevelFaultsNameTheFile) {
  const TempFolder folder;
  // The data row would be a fault as well, since "x" is no Decision word, but the error expected
  // is the missing column: the header is checked before the rows.
  const std::string no_zip =
      folder.write("no_zip.csv", "Decision,Transaction Name,Client\nx,y,z\n");
  EXPECT_EQ(error_message([&] { read_decisions(GivenPath(no_zip)); }),
            "Decisions file " + no_zip +
                " has no \"Zip\" column; its first row must be "
                "Decision,Transaction Name,Client,Zip,Note.");
  const std::string tsv = folder.write("d.tsv", std::string(DECISIONS_HEADER) + "\n");
  EXPECT_EQ(error_message([&] { read_decisions(GivenPath(tsv)); }),
            "Decisions file " + tsv + " must be a .csv file.");
  // A missing file gets a message without the "Decisions file" prefix that the two errors above
  // have.
  EXPECT_EQ(error_message([&] { read_decisions(GivenPath(folder.path("none.csv"))); }),
            "File not found: " + folder.path("none.csv"));
}

TEST(ReadDecisions, WordsAndHeadersInAnyCaseNotesKeptNoteRowsSkippedRepeatsAccepted) {
  const TempFolder folder;
  // The header has another letter case, spaces around a name and an extra column, none of which
  // may stop the reading. In the first note each doubled quote stands for one quote, and the comma
  // belongs to the text.
  const std::string path = folder.write("d.csv",
                                        "decision, TRANSACTION NAME ,Client,ZIP,Note,Extra\n"
                                        "MATCH,Zed Q,Ann Lee,,\"said so, \"\"twice\"\"\",x\n"
                                        ",,,,a note of the user's own,\n"
                                        "Not A Client,Yu Vo,,,,\n"
                                        "match,zed q,C-1,,,\n");
  const DecisionsFile file = read_decisions(GivenPath(path));
  ASSERT_EQ(file.decisions.size(), 3u);
  EXPECT_EQ(file.decisions[0].kind, DecisionKind::match);
  EXPECT_EQ(file.decisions[0].note, "said so, \"twice\"");
  EXPECT_EQ(file.decisions[1].kind, DecisionKind::not_a_client);
  // The row with only a note is row 3 of the file. It is left out of the decisions but still
  // counted, so the decision at position 1 has source row 4.
  EXPECT_EQ(file.decisions[1].source_row, 4u);
  ClientIndex index =
      build_client_indexes(CLIENTS, "Client ID", "Client Name", "Zip", std::nullopt);
  const DecisionRules rules = apply_decisions(file, index);  // the same client by name and by ID
  // Lookup is by normalised name, so "ZED Q." with its capitals and full stop reaches the rule
  // written as "Zed Q".
  ASSERT_NE(decide_payer(rules, "ZED Q."), nullptr);
  EXPECT_EQ(decide_payer(rules, "ZED Q.")->client->name, "Ann Lee");
  EXPECT_EQ(decide_payer(rules, "Zed"), nullptr);  // whole normalised names, not parts
}

TEST(CorrelateWithDecisions, DecidedRowsShowTheirMethodCandidatesAndUnusedDecisions) {
  const TempFolder folder;
  ReportArgs args = with_lookup();
  args.decisions = GivenPath(folder.write("d.csv", std::string(DECISIONS_HEADER) +
                                                       "\n"
                                                       "match,A. Lee (card),Ann Lee,,\n"
                                                       "payer zip,Walk In Sale,,97209,\n"
                                                       "not a client,Ann Leeson,,,\n"
                                                       "client zip,,Bob Stone,97214,\n"
                                                       "match,Never Paid,Dee Park,,\n"
                                                       "client zip,,Cara Moss,97217,\n"));
  // "Walk In Sale" and "walk-in sale" differ in case and hyphen, so one "payer zip" decision has
  // to cover both rows.
  const Table transactions =
      make_table({"Client Name", "Amount", "Net"}, {{"A. Lee (card)", "10", "9"},
                                                    {"Walk In Sale", "5", "4"},
                                                    {"walk-in sale", "1", "1"},
                                                    {"Ann Leeson", "7", "6"},
                                                    {"Bob Stone", "3", "2"}});
  const CorrelationResult r = correlate(CLIENTS, transactions, args, TODAY);
  // Rows 0, 1, 2 and 4 match. Row 3, Ann Leeson, is the one the file marks as not a client.
  EXPECT_EQ(r.matched_count(), 4u);
  ASSERT_EQ(r.unmatched.size(), 1u);
  const DiagnosticsView decided = r.diagnostics_view(0);
  EXPECT_EQ(decided.method_or_reason, METHOD_DECISION);
  EXPECT_EQ(decided.matched_client, "Ann Lee");
  const DiagnosticsView payer = r.diagnostics_view(2);
  EXPECT_EQ(payer.matched_client, "Walk In Sale");
  EXPECT_EQ(payer.matched_client_zip, "97209");
  const DiagnosticsView not_client = r.diagnostics_view(3);
  EXPECT_EQ(not_client.status, MatchStatus::unmatched);
  EXPECT_EQ(not_client.method_or_reason, REASON_NOT_A_CLIENT);
  EXPECT_EQ(not_client.candidates, "");  // without the decision it would name Ann Lee
  // No payer decision names Bob Stone, so his row goes through the matching cascade and then shows
  // the ZIP that the "client zip" decision put into the index.
  EXPECT_EQ(r.diagnostics_view(4).matched_client_zip, "97214");
  EXPECT_TRUE(r.metadata.missing_zip_clients.empty());

  ASSERT_TRUE(r.decisions);
  // One count per decision in file order. The "payer zip" decision has both walk-in rows, and the
  // last two have 0 because neither Dee Park nor Cara Moss appears in the transactions.
  EXPECT_EQ(r.decisions->rows, (std::vector<std::size_t>{1, 2, 1, 1, 0, 0}));
  const PreflightIssue& last = r.metadata.preflight_issues.back();
  EXPECT_EQ(last.title, "Unused decisions");
  // The unused decisions are at positions 4 and 5. With the header as row 1, position 0 is row 2,
  // so they are reported as rows 6 and 7.
  EXPECT_EQ(last.detail,
            "rows 6 and 7 of " + args.decisions->given + " applied to no transaction.");
}

// Random names of unrelated words, so that no name lies inside another and an added client
// changes the matching of no other row.
std::string random_name(std::mt19937& random) {
  // The name is two words of eight letters. std::mt19937 yields the same sequence on every
  // platform, so the seed printed by a failure builds the same names again.
  std::string name;
  for (int w = 0; w < 2; ++w) {
    if (w) name += ' ';
    name += static_cast<char>('A' + random() % 26);
    for (int i = 0; i < 7; ++i) name += static_cast<char>('a' + random() % 26);
  }
  return name;
}

// A run with decisions equals a run on inputs edited to say the same: a "match" payer renamed to
// its client, a "payer zip" payer added to the client list, a "client zip" written into the list.
TEST(CorrelateWithDecisions, EqualsARunOnInputsEditedToSayTheSame) {
  const char* zips[] = {"97201", "97202", "97209", "97214", "97230", "97005", "97401", "98660"};
  int changed = 0;
  for (unsigned seed = 1; seed <= 40; ++seed) {
    std::mt19937 random(seed);
    const std::size_t client_count = 3 + random() % 10;
    std::vector<std::vector<std::string>> client_rows;
    for (std::size_t i = 0; i < client_count; ++i) {
      const bool no_zip = random() % 3 == 0;
      // The draws inside the braces happen from left to right, as the language guarantees for
      // braced lists, so a seed gives the same row with any compiler.
      client_rows.push_back({random_name(random), no_zip ? "" : zips[random() % 8],
                             random() % 2 ? "Portland" : "Salem"});
    }
    std::vector<std::string> payers;
    // The bound is drawn again before each pass, so there are at least 2 and at most 7 payers. The
    // transaction loop below works the same way, with 20 to 59 rows.
    for (std::size_t i = 0; i < 2 + random() % 6; ++i) payers.push_back(random_name(random));

    std::vector<std::vector<std::string>> transaction_rows;
    for (std::size_t i = 0; i < 20 + random() % 40; ++i) {
      const bool payer = random() % 3 == 0;
      const std::string name =
          payer ? payers[random() % payers.size()] : client_rows[random() % client_count][0];
      // Adding 10 keeps the cents at two digits: a draw of 3 gives ".13", and the range is ".10"
      // to ".99".
      const std::string amount =
          std::to_string(random() % 500) + "." + std::to_string(10 + random() % 90);
      transaction_rows.push_back({name, amount, amount});
    }

    std::string decisions = std::string(DECISIONS_HEADER) + "\n";
    std::vector<std::vector<std::string>> edited_clients = client_rows;
    std::vector<std::vector<std::string>> edited_transactions = transaction_rows;
    for (const std::string& payer : payers) {
      const auto kind = random() % 3;
      if (kind == 0) {
        const std::string& client = client_rows[random() % client_count][0];
        decisions += "match," + payer + "," + client + ",,\n";
        for (auto& row : edited_transactions) {
          if (row[0] == payer) row[0] = client;
        }
      } else if (kind == 1) {
        const std::string zip = zips[random() % 8];
        // The quoted note contains a comma, so the reader must keep it as one cell in this test
        // too.
        decisions += "payer zip," + payer + ",," + zip + ",\"walk-in, cash\"\n";
        edited_clients.push_back({payer, zip, ""});
      } else {
        // Nothing is edited for this kind: the payer's random name is in neither client list, so
        // its rows are expected to stay unmatched in both runs.
        decisions += "not a client," + payer + ",,,\n";
      }
    }
    // Payers added to the list above already have a ZIP and are passed over. Of the clients
    // without one, about half get a ZIP here and the rest stay without, so both situations occur.
    for (auto& row : edited_clients) {
      if (row[1].empty() && random() % 2) {
        row[1] = zips[random() % 8];
        decisions += "client zip,," + row[0] + "," + row[1] + ",\n";
      }
    }

    const TempFolder folder;
    ReportArgs args = with_lookup();
    const std::vector<std::string> client_headers = {"Client Name", "Zip", "City"};
    const std::vector<std::string> transaction_headers = {"Client Name", "Amount", "Net"};
    const Table clients = make_table(client_headers, client_rows);
    const Table transactions = make_table(transaction_headers, transaction_rows);
    const std::string plain =
        zip_totals_and_apportionment(correlate(clients, transactions, args, TODAY));
    args.decisions = GivenPath(folder.write("decisions.csv", decisions));
    const CorrelationResult decided = correlate(clients, transactions, args, TODAY);
    // The edited run must not read the decisions as well, or it would no longer be an independent
    // statement of the expected result.
    args.decisions.reset();
    const CorrelationResult edited =
        correlate(make_table(client_headers, edited_clients),
                  make_table(transaction_headers, edited_transactions), args, TODAY);
    EXPECT_EQ(zip_totals_and_apportionment(decided), zip_totals_and_apportionment(edited))
        << "seed " << seed << "\n"
        << decisions;
    EXPECT_EQ(decided.matched_count(), edited.matched_count()) << "seed " << seed;
    EXPECT_EQ(decided.unmatched.size(), edited.unmatched.size()) << "seed " << seed;
    // Counts the seeds whose figures differ from the run without decisions. Without this count,
    // the equality above would also hold if decisions had no effect at all.
    changed += plain != zip_totals_and_apportionment(decided);
  }
  EXPECT_GT(changed, 30);  // the decisions moved something in most runs
}

}  // namespace
}  // namespace ledgerloom
