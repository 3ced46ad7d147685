#include "shell/report_command.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "engine/base/error.h"
#include "engine/testing/test_support.h"
#include "shell/testing/temp_folder.h"
#include "shell/testing/tool_arguments.h"

namespace ledgerloom::shell {
namespace {

namespace fs = std::filesystem;
using ::ledgerloom::test_support::error_message;
using test_support::echoed;
using test_support::has_run;
using test_support::place_standin;
using test_support::rowmask_arguments_for;
using test_support::TempFolder;
using test_support::ziptally_arguments_for;

// A resource folder with stand-ins as both tools; the paths of the options are passed on as
// given, so they need not exist.
class ReportCommandTest : public ::testing::Test {
 protected:
  fs::path tool(const std::string& name) const {
    return resources_ / "tools" / std::string(platform_folder_name()) / name;
  }
  void place(const std::string& name, const char* standin) { place_standin(tool(name), standin); }
  std::string lookup_workbook() const {
    return (resources_ / "config" / "apportionment_zips.xlsx").string();
  }
  // The arguments "ziptally" must get for `options_`, up to and including the output mode.
  std::vector<std::string> ziptally_arguments(const std::string& mode) const {
    return ziptally_arguments_for(options_, lookup_workbook(), mode);
  }

  // Must stay declared before `resources_`, and the subclass's `starts_` relies on it too: members
  // are initialised in declaration order and both paths are built from this folder.
  TempFolder temp_;
  fs::path resources_ = temp_.path() / "resources";
  // Relative, "~"-led and empty paths: the shell neither resolves nor checks them.
  ReportOptions options_{"clients.csv",         "~/Downloads/transactions.xlsx",
                         "out/zip totals.xlsx", false,
                         "anonymized",          false};
};

TEST_F(ReportCommandTest, RunsTheReportToolWithTwentyTwoArgumentsAndNotTheOther) {
  place("ziptally", ECHO_TOOL);
  // Placed although it must not run: its silence then comes from `deidentify` being false, not
  // from a missing file.
  place("rowmask", ECHO_TOOL);
  const ReportResult result = run_report(resources_, options_);
  EXPECT_EQ(result.report.stdout_text, echoed(ziptally_arguments("zip-only")));
  EXPECT_EQ(result.report.stderr_text, "");
  EXPECT_FALSE(result.anonymize.has_value());  // although a folder was given
  EXPECT_FALSE(has_run(tool("rowmask")));
  EXPECT_FALSE(fs::exists(lookup_workbook()));  // its path is passed all the same
}

TEST(FixedColumnsTest, AreTheHeadersTheInputsMustCarry) {
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"--client-name-column", "Client"},
      {"--zip-column", "Zip"},
      {"--transaction-name-column", "Client Name"},
      {"--gross-column", "Amount"},
      {"--net-column", "Net"},
      {"--transaction-type-column", "Transaction Type"}};
  // Vectors compare in order, so the test fails when FIXED_COLUMNS is reordered as well as when a
  // header changes.
  std::vector<std::pair<std::string, std::string>> fixed;
  for (const FixedColumn& column : FIXED_COLUMNS) fixed.emplace_back(column.option, column.header);
  EXPECT_EQ(fixed, expected);
}

TEST_F(ReportCommandTest, DebugMatchingAsksForTheFullWorkbookDiagnosticsAndColumns) {
  place("ziptally", ECHO_TOOL);
  options_.debug_matching = true;
  std::vector<std::string> expected = ziptally_arguments("full");
  expected.insert(expected.end(), {"--diagnostics", "--print-columns"});
  // Three path options with their values make 6, six columns 12, the lookup workbook and the
  // output mode 4, and the two debug flags bring the 22 to 24. The count guards the helper that
  // builds the expected list.
  ASSERT_EQ(expected.size(), 24u);
  EXPECT_EQ(run_report(resources_, options_).report.stdout_text, echoed(expected));
}

TEST_F(ReportCommandTest, AuditAddsItsFlagAfterEveryOtherArgument) {
  place("ziptally", ECHO_TOOL);
  options_.with_audit = true;
  // The debug flags come between the output mode and the audit flag, so both forms are tried: with
  // debug the list ends in full, --diagnostics, --print-columns, --with-audit; without it, in
  // zip-only, --with-audit.
  for (const bool debug : {false, true}) {
    options_.debug_matching = debug;
    std::vector<std::string> expected = ziptally_arguments(debug ? "full" : "zip-only");
    if (debug) expected.insert(expected.end(), {"--diagnostics", "--print-columns"});
    expected.push_back("--with-audit");
    EXPECT_EQ(run_report(resources_, options_).report.stdout_text, echoed(expected));
  }
}

TEST_F(ReportCommandTest, ADecisionsFileGoesToBothToolsLast) {
  place("ziptally", ECHO_TOOL);
  place("rowmask", ECHO_TOOL);
  options_.deidentify = true;
  options_.with_audit = true;
  // The "~" and the space must arrive unchanged and within one argument, which they would not if a
  // command shell expanded and split the line.
  options_.decisions_path = "~/taxes/decisions 2025.csv";
  const ReportResult result = run_report(resources_, options_);
  std::vector<std::string> report = ziptally_arguments("zip-only");
  report.insert(report.end(), {"--with-audit", "--decisions", "~/taxes/decisions 2025.csv"});
  EXPECT_EQ(result.report.stdout_text, echoed(report));
  std::vector<std::string> deidentify = rowmask_arguments_for(options_);
  deidentify.insert(deidentify.end(), {"--decisions", "~/taxes/decisions 2025.csv"});
  // An assertion that ends the test, because reading an empty optional on the next line would be
  // undefined.
  ASSERT_TRUE(result.anonymize.has_value());
  EXPECT_EQ(result.anonymize->stdout_text, echoed(deidentify));
}

TEST_F(ReportCommandTest, FilingAddsItsFlagLastAndRowmaskGetsNeitherFlag) {
  place("ziptally", ECHO_TOOL);
  place("rowmask", ECHO_TOOL);
  options_.with_filing = true;
  options_.deidentify = true;
  for (const bool audit : {false, true}) {
    options_.with_audit = audit;
    std::vector<std::string> expected = ziptally_arguments("zip-only");
    if (audit) expected.push_back("--with-audit");
    // With both flags set the order is --with-audit, then --with-filing.
    expected.push_back("--with-filing");
    const ReportResult result = run_report(resources_, options_);
    EXPECT_EQ(result.report.stdout_text, echoed(expected));
    ASSERT_TRUE(result.anonymize);
    EXPECT_EQ(result.anonymize->stdout_text, echoed(rowmask_arguments_for(options_)));
  }
}

// The window's choices reach both tools in one place: a chosen header replaces the fixed one in
// its place, a fixed option chosen as none is left out, other chosen columns and the header rows
// and delimiters follow.
TEST(InputArgumentsTest, ChoicesReplaceTheFixedHeadersInTheirPlaces) {
  const std::vector<std::string> fixed = test_support::column_overrides();
  // InputChoices is filled by position: the column choices first, the client header row second,
  // the transaction delimiter last; the two values between them stay empty and yield no arguments.
  // In the third case the description column is chosen first yet comes out after the fixed
  // columns, and the type column set to nullopt loses both its option and its value.
  const struct {
    const char* name;
    InputChoices choices;
    std::vector<std::string> expected;
  } cases[] = {
      {"none", {}, fixed},
      {"a header found by alias",
       {{{"transaction-name-column", "Customer"}, {"gross-column", "Gross"}}, {}, {}, {}, {}},
       {"--client-name-column", "Client", "--zip-column", "Zip", "--transaction-name-column",
        "Customer", "--gross-column", "Gross", "--net-column", "Net", "--transaction-type-column",
        "Transaction Type"}},
      {"a fixed column left out, another column chosen",
       {{{"description-column", "Memo"}, {"transaction-type-column", std::nullopt}},
        {},
        {},
        {},
        {}},
       {"--client-name-column", "Client", "--zip-column", "Zip", "--transaction-name-column",
        "Client Name", "--gross-column", "Amount", "--net-column", "Net", "--description-column",
        "Memo"}},
      {"header rows and delimiters",
       {{}, 4, std::nullopt, std::nullopt, ";"},
       [&] {
         std::vector<std::string> with = fixed;
         with.insert(with.end(), {"--client-header-row", "4", "--transaction-delimiter", ";"});
         return with;
       }()},
  };
  for (const auto& c : cases) EXPECT_EQ(input_arguments(c.choices), c.expected) << c.name;
}

TEST_F(ReportCommandTest, BothToolsGetTheChoicesInPlaceOfTheFixedColumns) {
  place("ziptally", ECHO_TOOL);
  place("rowmask", ECHO_TOOL);
  options_.deidentify = true;
  options_.inputs = {
      {{"client-name-column", "Name"}, {"zip-column", "Postal Code"}}, 3, {}, {}, {}};
  // InputArgumentsTest checks the content of this block; here the point is that both tools get the
  // same block, directly after their path options.
  const std::vector<std::string> inputs = input_arguments(options_.inputs);
  const ReportResult result = run_report(resources_, options_);
  std::vector<std::string> report = {"--clients",      options_.client_path,
                                     "--transactions", options_.transaction_path,
                                     "--output",       options_.output_path};
  report.insert(report.end(), inputs.begin(), inputs.end());
  report.insert(report.end(),
                {"--apportionment-file", lookup_workbook(), "--output-mode", "zip-only"});
  EXPECT_EQ(result.report.stdout_text, echoed(report));
  std::vector<std::string> copies = {"--clients",      options_.client_path,
                                     "--transactions", options_.transaction_path,
                                     "--output-dir",   options_.deidentify_dir};
  copies.insert(copies.end(), inputs.begin(), inputs.end());
  copies.push_back("--check-leaks");
  ASSERT_TRUE(result.anonymize);
  EXPECT_EQ(result.anonymize->stdout_text, echoed(copies));
  // A literal check that does not go through input_arguments. The echo has one argument per line,
  // so "Postal Code" is shown to be a single argument, and the transaction name column, which was
  // not chosen, keeps its fixed header.
  EXPECT_NE(result.report.stdout_text.find("--client-name-column\nName\n--zip-column\nPostal "
                                           "Code\n--transaction-name-column\nClient Name\n"),
            std::string::npos);
}

TEST_F(ReportCommandTest, DeidentifyRunsTheSecondToolWithEighteenArguments) {
  place("ziptally", ECHO_TOOL);
  place("rowmask", ECHO_TOOL);
  options_.deidentify = true;
  // One call runs both tools, and each output stays in its own member, so the two lists can be
  // compared separately.
  const ReportResult result = run_report(resources_, options_);
  EXPECT_EQ(result.report.stdout_text, echoed(ziptally_arguments("zip-only")));
  ASSERT_TRUE(result.anonymize.has_value());
  EXPECT_EQ(result.anonymize->stdout_text, echoed(rowmask_arguments_for(options_)));
}

TEST_F(ReportCommandTest, AFailedReportStopsTheRunWithItsError) {
  place("ziptally", FAILING_TOOL);
  place("rowmask", ECHO_TOOL);
  // Without this rowmask would not run in any case, and the last check would prove nothing about
  // the failure.
  options_.deidentify = true;
  EXPECT_EQ(error_message([&] { run_report(resources_, options_); }),
            "Error: ziptally stand-in failed\n");
  EXPECT_FALSE(has_run(tool("rowmask")));
}

TEST_F(ReportCommandTest, AFailedDeidentificationGivesOnlyItsError) {
  place("ziptally", ECHO_TOOL);
  place("rowmask", FAILING_TOOL);
  options_.deidentify = true;
  // The first tool has already finished by then, as the last check shows, but run_report throws,
  // so the caller gets the error and no report output.
  EXPECT_EQ(error_message([&] { run_report(resources_, options_); }),
            "Error: rowmask stand-in failed\n");
  EXPECT_TRUE(has_run(tool("ziptally")));
}

TEST_F(ReportCommandTest, AMissingToolCannotRun) {
  EXPECT_EQ(error_message([&] { run_report(resources_, options_); }),
            "Could not run ziptally: No such file or directory");
}

TEST_F(ReportCommandTest, TheLookupWorkbookPathIsPassedAsRepairedText) {
  resources_ = temp_.path() / "r\xE9sources";  // not UTF-8: the tool still runs from there
  place("ziptally", ECHO_TOOL);
  // The one invalid byte becomes the replacement character U+FFFD, which takes the three bytes EF
  // BF BD in UTF-8.
  const std::string repaired = (temp_.path() / "r\xEF\xBF\xBDsources").string();
  const std::string output = run_report(resources_, options_).report.stdout_text;
  EXPECT_NE(output.find("--apportionment-file\n" + repaired + "/config/apportionment_zips.xlsx\n"),
            std::string::npos)
      << output;
}

TEST(ProjectRootTest, IsTheFolderAboveTheShellSources) {
  EXPECT_EQ(project_root(), fs::path(LEDGERLOOM_SOURCE_DIR));
  EXPECT_EQ(project_root_of("/src/ledgerloom/shell"), fs::path("/src/ledgerloom"));
  EXPECT_EQ(project_root_of("/src/ledgerloom/shell/"), fs::path("/src/ledgerloom"));
  EXPECT_EQ(project_root_of("/shell"), fs::path("/"));
  // None of these has a parent to return: "/src/.." normalises to "/", the root has nothing above
  // it, and the empty path and a bare name carry no parent folder.
  for (const char* folder : {"/", "", "shell", "/src/.."}) {
    EXPECT_EQ(error_message([&] { project_root_of(folder); }), "Could not locate project root")
        << folder;
  }
}

// Both tools are the slow stand-in, in a folder of their own; the run is cancelled when the
// named stage first reports.
class CancelledReportTest : public ReportCommandTest {
 protected:
  void SetUp() override {
    place("ziptally", SLOW_TOOL);
    place("rowmask", SLOW_TOOL);
    // Both folders must exist before a run: `leftovers` iterates over them even when a tool never
    // got to write, and directory_iterator throws on a missing folder.
    fs::create_directories(temp_.path() / "out");
    fs::create_directories(temp_.path() / "anonymized");
    options_.output_path = (temp_.path() / "out" / "zip totals.xlsx").string();
    options_.deidentify_dir = (temp_.path() / "anonymized").string();
    options_.deidentify = true;
    ::setenv("SLOW_TOOL_SECONDS", "0.4", 1);
    ::setenv("SLOW_TOOL_LOG", starts_.c_str(), 1);
  }
  // Runs after a failed assertion too, so the settings do not reach later tests in the same
  // process.
  void TearDown() override {
    ::unsetenv("SLOW_TOOL_SECONDS");
    ::unsetenv("SLOW_TOOL_LOG");
  }
  // Follows a run and cancels it when `stage` is reported; a name that no tool reports, such as
  // "no such stage", lets the run finish. The watch points to locals of this method, so it must
  // not be used after the return.
  WatchedReport run_until(const std::string& stage) {
    RunCancellation cancellation;
    ReportWatch watch;
    watch.cancellation = &cancellation;
    watch.on_progress = [&](std::string_view tool, const ToolProgress& progress) {
      // Recorded before the cancel, so that the stage which triggers it is itself in the list.
      seen_.push_back(std::string(tool) + " " + progress.stage);
      if (progress.stage == stage) cancellation.cancel();
    };
    return run_report_watched(resources_, options_, watch);
  }
  std::vector<std::string> leftovers(const fs::path& folder) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      names.push_back(entry.path().filename().string());
    }
    // directory_iterator gives no fixed order, so the names are sorted for comparison with a
    // literal list. Dot files are listed too, which is how a leftover temporary file would show
    // up.
    std::sort(names.begin(), names.end());
    return names;
  }
  // A log that was never created reads as an empty string: the stream fails to open and the
  // iterator is at its end at once.
  std::string starts() const {
    std::ifstream in(starts_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path starts_ = temp_.path() / "starts.log";
  std::vector<std::string> seen_;
};

TEST_F(CancelledReportTest, ACancelDuringTheReportKeepsTheEarlierWorkbookAndStartsNothingMore) {
  const fs::path out = temp_.path() / "out";
  // The stream is a temporary that closes at the end of the statement, so the text is in the file
  // before the run starts.
  std::ofstream(out / "zip totals.xlsx") << "the earlier workbook";
  // Named like a temporary file of the same workbook but not made by this run, so a clean-up that
  // went by the name pattern alone would fail the test.
  std::ofstream(out / ".zip totals.xlsx.aaaaaaaa.tmp") << "not this run's";
  const WatchedReport run = run_until("writing");
  EXPECT_TRUE(run.cancelled);
  EXPECT_FALSE(run.report.has_value());
  EXPECT_FALSE(run.anonymize.has_value());
  EXPECT_EQ(leftovers(out),
            (std::vector<std::string>{".zip totals.xlsx.aaaaaaaa.tmp", "zip totals.xlsx"}));
  std::ifstream kept(out / "zip totals.xlsx");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "the earlier workbook");
  const std::string started = starts();
  // Each started tool logs one line, so a count of 1 means that ziptally started and rowmask did
  // not.
  EXPECT_EQ(std::count(started.begin(), started.end(), '\n'), 1) << started;
  EXPECT_TRUE(leftovers(temp_.path() / "anonymized").empty());
  // Nothing is offered for opening, even though the earlier workbook still lies at the output
  // path.
  EXPECT_FALSE(files_to_open(options_, run).has_value());
}

TEST_F(CancelledReportTest, ACancelDuringTheDeidentificationKeepsTheReportsSummary) {
  const WatchedReport run = run_until("writing_deidentified");
  EXPECT_TRUE(run.cancelled);
  // The first tool had finished, so its result survives the cancel; only the member of the
  // interrupted tool stays empty.
  ASSERT_TRUE(run.report.has_value());
  EXPECT_NE(run.report->stdout_text.find("Matched transactions: 3"), std::string::npos);
  EXPECT_FALSE(run.anonymize.has_value());
  EXPECT_EQ(leftovers(temp_.path() / "out"), std::vector<std::string>{"zip totals.xlsx"});
  EXPECT_TRUE(leftovers(temp_.path() / "anonymized").empty());
  // Progress came from both tools, each under its own name, in the tools' order of stages.
  EXPECT_EQ(seen_.front(), "ziptally reading_clients");
  // Being last, this entry also shows that no further stage was delivered after the cancel.
  EXPECT_EQ(seen_.back(), "rowmask writing_deidentified");
  // The workbook written is there to open; the copies, never written, are not.
  const std::optional<WrittenFiles> files = files_to_open(options_, run);
  ASSERT_TRUE(files.has_value());
  EXPECT_EQ(files->report, temp_.path() / "out" / "zip totals.xlsx");
  EXPECT_FALSE(files->deidentified_folder.has_value());
}

TEST_F(CancelledReportTest, AnUncancelledFollowedRunWritesEverything) {
  const WatchedReport run = run_until("no such stage");
  EXPECT_FALSE(run.cancelled);
  ASSERT_TRUE(run.report && run.anonymize);
  EXPECT_EQ(leftovers(temp_.path() / "anonymized"),
            (std::vector<std::string>{"anonymized_client_details.xlsx",
                                      "anonymized_transaction_report.xlsx"}));
}

TEST_F(CancelledReportTest,
       AToolKilledFromOutsideSaysSoAndWhetherAnythingWasWrittenAndLeavesNothing) {
  const fs::path out = temp_.path() / "out";
  const fs::path copies = temp_.path() / "anonymized";
  const struct {
    const char* die_in;
    std::string error;
    std::vector<std::string> out_files, copies_files;
    // The workbook has the same name before and after a run, so the listing alone cannot tell the
    // earlier one from a new one; the content decides.
    bool earlier_kept;
  } cases[] = {
      {"writing",
       "ziptally stopped unexpectedly (signal 9); the computer may have run out of memory. "
       "Nothing was written.\nworking on writing\n",
       {"zip totals.xlsx"},
       {},
       true},
      {"matching",
       "ziptally stopped unexpectedly (signal 9); the computer may have run out of memory. "
       "Nothing was written.\nworking on matching\n",
       {"zip totals.xlsx"},
       {},
       true},
      // The report was written before the de-identification died: of that, nothing.
      {"writing_deidentified",
       "rowmask stopped unexpectedly (signal 9); the computer may have run out of memory. "
       "Nothing was written.\nworking on writing_deidentified\n",
       {"zip totals.xlsx"},
       {},
       false},
      // Both tools die once their workbooks are in place: the report's was written.
      {"after_writing",
       "ziptally stopped unexpectedly (signal 9); the computer may have run out of memory.",
       {"zip totals.xlsx"},
       {},
       false},
  };
  for (const auto& c : cases) {
    // Written again for each case, because a case in which the report succeeds replaces it.
    std::ofstream(out / "zip totals.xlsx") << "the earlier workbook";
    ::setenv("SLOW_TOOL_DIE", c.die_in, 1);
    // No stage matches, so nothing is cancelled and the error comes from the death of the tool
    // alone.
    EXPECT_EQ(error_message([&] { run_until("no such stage"); }), c.error) << c.die_in;
    ::unsetenv("SLOW_TOOL_DIE");
    EXPECT_EQ(leftovers(out), c.out_files) << c.die_in;
    EXPECT_EQ(leftovers(copies), c.copies_files) << c.die_in;
    std::ifstream kept(out / "zip totals.xlsx");
    const std::string content(std::istreambuf_iterator<char>(kept), {});
    EXPECT_EQ(content == "the earlier workbook", c.earlier_kept) << c.die_in;
  }
}

TEST_F(CancelledReportTest, TheFilesToOpenAreThoseTheRecordsNameAsTheToolsResolvedThem) {
  // Through a link and "..": the tool lands in the link's parent, where text alone says otherwise.
  fs::create_directories(temp_.path() / "real" / "deep");
  fs::create_symlink(temp_.path() / "real" / "deep", temp_.path() / "link");
  // The system follows the link to "real/deep" and then goes up to "real", so the file is
  // "real/totals.xlsx". Collapsing "link/.." as text would give "totals.xlsx" directly in the
  // temporary folder.
  options_.output_path = (temp_.path() / "link" / ".." / "totals.xlsx").string();
  const WatchedReport run = run_until("no such stage");
  ASSERT_TRUE(run.report && run.report->record && run.anonymize && run.anonymize->record);
  const WrittenFiles files = written_files_of(options_, run);
  EXPECT_EQ(files.report, temp_.path() / "real" / "totals.xlsx");
  EXPECT_TRUE(fs::is_regular_file(files.report));
  EXPECT_EQ(files.deidentified_folder, temp_.path() / "anonymized");
  // Without records, the paths as given, resolved as text.
  WatchedReport unrecorded = run;
  // Cleared on a copy, with the rest of the run left as it was, so only the missing records can
  // change the answer.
  unrecorded.report->record.reset();
  unrecorded.anonymize->record.reset();
  // Paths compare element by element, so equality means that "link/.." is still in the result and
  // was not collapsed.
  EXPECT_EQ(written_files_of(options_, unrecorded).report, fs::path(options_.output_path));
}

TEST(WrittenFilesTest, ResolvesPathsAsTheToolsDo) {
  const char* home = std::getenv("HOME");
  ReportOptions options{"c.csv", "t.csv", "~/out/r.xlsx", true, "copies/./x", false};
  // Without a run to consult, the options alone decide: "~" becomes the home folder, a relative
  // path starts at the current folder, and the "." in "copies/./x" disappears.
  WrittenFiles files = written_files_of(options);
  EXPECT_EQ(files.report, fs::path(home) / "out/r.xlsx");
  EXPECT_EQ(files.deidentified_folder, fs::current_path() / "copies/x");
  // The folder stays set in the options, so the flag and not the folder decides whether copies are
  // named.
  options.deidentify = false;
  options.output_path = "r.xlsx";
  files = written_files_of(options);
  EXPECT_EQ(files.report, fs::current_path() / "r.xlsx");
  EXPECT_FALSE(files.deidentified_folder.has_value());
}

TEST(WorkbookSuffixTest, AddsTheSuffixOnlyToANameWithout) {
  // Only the last path element counts, so the dot in "ana.d" is no suffix. A suffix already there
  // is kept whatever it is, including "csv" and upper case. The leading dot of ".totals" starts a
  // hidden name and not an extension, so that name gets the suffix as well.
  const struct {
    const char* chosen;
    const char* named;
  } cases[] = {{"/home/ana/totals", "/home/ana/totals.xlsx"},
               {"/home/ana/totals.xlsx", "/home/ana/totals.xlsx"},
               {"/home/ana/totals.XLSX", "/home/ana/totals.XLSX"},
               {"/home/ana/totals.csv", "/home/ana/totals.csv"},
               {"/home/ana.d/totals", "/home/ana.d/totals.xlsx"},
               {"/home/ana/.totals", "/home/ana/.totals.xlsx"}};
  for (const auto& c : cases) EXPECT_EQ(with_workbook_suffix(c.chosen), fs::path(c.named));
}

}  // namespace
}  // namespace ledgerloom::shell
