// The command lines of both tools, run as real programs in a fresh folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "engine/testing/temp_folder.h"
#include "tests/process.h"
#include "tests/report_command_line.h"

namespace ledgerloom::test {
namespace {

using test_support::TempFolder;

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using Args = std::vector<std::string>;

// Compared with the whole stream, newline included, so any extra output fails the test.
constexpr char MUST_END_IN_XLSX[] = "Error: Output path must end in .xlsx.\n";
constexpr char OUTPUT_IS_AN_INPUT[] = "Error: Output path must not be one of the input files.\n";

// Runs the built programs with a temporary folder as working folder. Relative paths in the
// arguments land there, so the folder's listing shows whether a run left anything behind.
class ToolCommandLine : public ::testing::Test {
 protected:
  ProcessResult ziptally(const Args& args, ProcessOptions options = {}) const {
    // Fills in the folder just when the caller named none, so a test can pass an environment
    // alone. The options are a copy, and the caller's stay as they were.
    if (options.working_dir.empty()) options.working_dir = folder_.path().string();
    return run_program(ZIPTALLY_PATH, args, options);
  }
  ProcessResult rowmask(const Args& args, ProcessOptions options = {}) const {
    if (options.working_dir.empty()) options.working_dir = folder_.path().string();
    return run_program(ROWMASK_PATH, args, options);
  }
  TempFolder folder_;
};

TEST_F(ToolCommandLine, ZiptallyUsageErrorsEndWithStatus2AndTouchNothing) {
  // Missing options are named together, in a fixed order, with "option" or "options" to suit their
  // number. An abbreviation is refused when it fits more than one option: "--out" begins both
  // --output and --output-mode.
  const struct {
    Args args;
    std::string message;
  } cases[] = {
      {{}, "missing required options: --clients, --transactions, --output"},
      {{"--output", "out/r.xlsx"}, "missing required options: --clients, --transactions"},
      {{"--clients", "c.csv", "--output", "out/r.xlsx"}, "missing required option: --transactions"},
      {report_args("out/r.xlsx", {"--bogus"}), "unknown option '--bogus'"},
      {report_args("out/r.xlsx", {"extra.csv"}), "unexpected argument 'extra.csv'"},
      {report_args("out/r.xlsx", {"--output-mode", "zip"}),
       "invalid value 'zip' for --output-mode: choose 'full' or 'zip-only'"},
      {report_args("out/r.xlsx", {"--out", "out/r.xlsx"}),
       "ambiguous option '--out' could match --output, --output-mode"},
      {report_args("out/r.xlsx", {"--net-column"}), "option --net-column needs a value"},
      // A needed value is the next argument, even one that names an option.
      {report_args("out/r.xlsx", {"--gross-column", "--net-column", "Net"}),
       "unexpected argument 'Net'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    ProcessResult result = ziptally(c.args);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_THAT(result.err, StartsWith("usage: ziptally --clients PATH"));
    // The leading newline makes the error begin a line of its own below the usage text, whose full
    // wording is not fixed here.
    EXPECT_THAT(result.err, HasSubstr("\nziptally: error: " + c.message));
    // Most cases name "out/r.xlsx", so even an "out" folder made too early would show up.
    EXPECT_THAT(folder_.listing(), ::testing::IsEmpty());
  }
}

TEST_F(ToolCommandLine, HelpGoesToStandardOutputWithStatus0) {
  // Help comes before the other checks: the first two lack the required options and the third has
  // a wrong suffix. "--he" is accepted because it fits --help alone.
  for (const Args& args : {Args{"--help"}, Args{"-h"}, report_args("r.xls", {"--he"})}) {
    ProcessResult result = ziptally(args);
    EXPECT_EQ(result.status, 0);
    EXPECT_THAT(result.out, StartsWith("usage: ziptally"));
    EXPECT_THAT(result.out, HasSubstr("--apportionment-file PATH"));
    EXPECT_EQ(result.err, "");
  }
  ProcessResult result = rowmask({"--help"});
  EXPECT_EQ(result.status, 0);
  EXPECT_THAT(result.out, HasSubstr("--keep-extra-client-columns"));
  EXPECT_EQ(result.err, "");
  EXPECT_THAT(folder_.listing(), ::testing::IsEmpty());
}

// One version for the project: every program prints it, also the desktop one without a display.
TEST_F(ToolCommandLine, EveryProgramPrintsTheProjectsVersion) {
  // The paths come from the build. The desktop program joins the list just when its path is
  // defined, so the test also builds without it.
  std::vector<std::pair<std::string, std::string>> programs = {{ZIPTALLY_PATH, "ziptally"},
                                                               {ROWMASK_PATH, "rowmask"}};
#ifdef LEDGERLOOM_PATH
  programs.emplace_back(LEDGERLOOM_PATH, "ledgerloom");
#endif
  for (const auto& [program, name] : programs) {
    SCOPED_TRACE(name);
    // Calls run_program directly because the program varies; the empty DISPLAY keeps the desktop
    // program from reaching a screen.
    const ProcessResult result =
        run_program(program, {"--version"}, {.environment = {{"DISPLAY", ""}}});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, name + " " + LEDGERLOOM_VERSION + "\n");
    EXPECT_EQ(result.err, "");
  }
  EXPECT_THAT(folder_.listing(), ::testing::IsEmpty());
}

// The output path is checked before any input is read, so a wrong suffix is reported even though
// neither input exists.
TEST_F(ToolCommandLine, OutputMustEndInXlsx) {
  // A bare ".xlsx" is refused as a name with nothing before the suffix, and "report.xlsx.bak"
  // because the last suffix decides.
  for (const std::string output :
       {"report.xls", "report.csv", "report", ".xlsx", "out/.xlsx", "report.xlsx.bak", "~/r.xls"}) {
    SCOPED_TRACE(output);
    ProcessResult result = ziptally(report_args(output));
    // Status 1 marks an error of the run; a command line that does not parse ends with 2.
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, MUST_END_IN_XLSX);
    EXPECT_EQ(result.out, "");
  }
  EXPECT_THAT(folder_.listing(), ::testing::IsEmpty());
}

// These command lines parse and pass the output check; what the run then says depends on the
// inputs (none exist here), but it is a run error, not a usage error or the suffix error.
TEST_F(ToolCommandLine, AcceptedCommandLinesReachTheRun) {
  // The suffix is matched without regard to case. --zip-column may stand without a value, at the
  // end or before another option, where --net-column may not. A value can be empty, and one that
  // begins with a hyphen is given after "=".
  const Args cases[] = {
      report_args("report.xlsx"),
      report_args("report.XLSX"),
      report_args("out.d/Report.XlSx"),
      report_args("report.xlsx", {"--diag"}),
      report_args("report.xlsx", {"--zip-column"}),
      report_args("report.xlsx", {"--zip-column", "--print-columns"}),
      report_args("report.xlsx", {"--zip-column", "Zip", "--output-mode=zip-only"}),
      report_args("report.xlsx", {"--client-name-column", "", "--gross-column=-Gross"}),
      report_args("first.xls", {"--output", "report.xlsx"}),  // the last occurrence counts
  };
  for (const Args& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    ProcessResult result = ziptally(args);
    EXPECT_EQ(result.status, 1);
    EXPECT_THAT(result.err, StartsWith("Error: "));
    EXPECT_THAT(result.err, Not(HasSubstr("usage:")));
    // The suffix error ends in ".xlsx.", so this rules it out without depending on what the run
    // reports instead.
    EXPECT_THAT(result.err, Not(HasSubstr(".xlsx.")));
  }
}

// A report written over one of its inputs would destroy that input, whatever spelling reaches it.
TEST_F(ToolCommandLine, ZiptallyRefusesToWriteOverAnInput) {
  // The content is no workbook, yet the refusal is expected word for word: the paths decide, not
  // what the files hold.
  const std::string original = "not really a workbook, but an input all the same\n";
  folder_.write("in/clients.xlsx", original);
  folder_.write("in/transactions.xlsx", original);
  folder_.write("config/zips.xlsx", original);
  // The link has a name of its own, so comparing the written paths would not find the match; it
  // has to be followed to the file.
  fs::create_symlink(folder_.path("in/clients.xlsx"), folder_.path("link.xlsx"));

  // Covers doubled slashes, a link, "..", absolute against relative paths, and "~" on either side.
  // The last case shows that the apportionment file counts as an input too.
  const Args cases[] = {
      {"--clients", "in/clients.xlsx", "--transactions", "in/transactions.xlsx", "--output",
       "./in//clients.xlsx"},
      {"--clients", "in/clients.xlsx", "--transactions", "in/transactions.xlsx", "--output",
       "link.xlsx"},
      {"--clients", folder_.path("in/clients.xlsx"), "--transactions", "in/transactions.xlsx",
       "--output", "in/../in/transactions.xlsx"},
      {"--clients", "~/in/clients.xlsx", "--transactions", "in/transactions.xlsx", "--output",
       folder_.path("in/clients.xlsx")},
      {"--clients", "in/clients.xlsx", "--transactions", "in/transactions.xlsx", "--output",
       "~/in/transactions.xlsx"},
      {"--clients", "in/clients.xlsx", "--transactions", "in/transactions.xlsx", "--output",
       "config/zips.xlsx", "--apportionment-file", "config/zips.xlsx"},
  };
  for (const Args& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    // No shell takes part, so the tool itself expands "~". With HOME set to the test's folder,
    // "~/in/clients.xlsx" and "in/clients.xlsx" are one file.
    ProcessResult result = ziptally(args, {.environment = {{"HOME", folder_.path().string()}}});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, OUTPUT_IS_AN_INPUT);
    EXPECT_EQ(result.out, "");
  }
  // The message alone would not show that the files were left alone, so they are read back.
  EXPECT_EQ(folder_.read("in/clients.xlsx"), original);
  EXPECT_EQ(folder_.read("in/transactions.xlsx"), original);
  EXPECT_EQ(folder_.read("config/zips.xlsx"), original);
}

TEST_F(ToolCommandLine, RowmaskUsageErrorsGoToStandardError) {
  // This tool needs no output option: with both inputs named, the complaint is about the extra
  // argument.
  const struct {
    Args args;
    std::string message;
  } cases[] = {
      {{}, "missing required options: --clients, --transactions"},
      {{"--clients", "c.csv"}, "missing required option: --transactions"},
      {{"--clients", "c.csv", "--transactions", "t.csv", "--style", "random"},
       "invalid value 'random' for --style: choose 'code' or 'fake-name'"},
      {{"--clients", "c.csv", "--transactions", "t.csv", "--output-dir"},
       "option --output-dir needs a value"},
      {{"--clients", "c.csv", "--transactions", "t.csv", "out"}, "unexpected argument 'out'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    ProcessResult result = rowmask(c.args);
    EXPECT_EQ(result.status, 2);
    // Usage errors leave standard output empty here too, although this tool's run errors go there.
    EXPECT_EQ(result.out, "");
    EXPECT_THAT(result.err, StartsWith("usage: rowmask --clients PATH"));
    EXPECT_THAT(result.err, HasSubstr("\nrowmask: error: " + c.message));
  }
  EXPECT_THAT(folder_.listing(), ::testing::IsEmpty());
}

// The de-identification tool prints its error line on standard output, unlike the report tool.
TEST_F(ToolCommandLine, RowmaskErrorLineGoesToStandardOutput) {
  ProcessResult missing = rowmask({"--clients", "nope.csv", "--transactions", "nope.csv"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_THAT(missing.out, StartsWith("Error: "));
  EXPECT_EQ(missing.err, "");

  const std::string original = "Client,Zip\nAda Finch,97201\n";
  // The tool's output names are fixed and just the folder can be chosen, so an input collides when
  // it bears one of these names in the output folder.
  folder_.write("anonymized_output/anonymized_client_details.xlsx", original);
  folder_.write("shared/anonymized_transaction_report.xlsx", original);
  folder_.write("t.csv", original);
  // In the last case the clients file is the one the transaction report would overwrite, so each
  // output has to be compared with both inputs, not just with its own.
  const Args cases[] = {
      // The default output folder, relative to the working folder.
      {"--clients", "anonymized_output/anonymized_client_details.xlsx", "--transactions", "t.csv"},
      {"--clients", "t.csv", "--transactions", "shared/anonymized_transaction_report.xlsx",
       "--output-dir", "./shared/"},
      {"--clients", "shared/anonymized_transaction_report.xlsx", "--transactions", "t.csv",
       "--output-dir", "~/shared"},
  };
  for (const Args& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    ProcessResult result = rowmask(args, {.environment = {{"HOME", folder_.path().string()}}});
    EXPECT_EQ(result.status, 1);
    // The same text as from the report tool, but on the other stream.
    EXPECT_EQ(result.out, OUTPUT_IS_AN_INPUT);
    EXPECT_EQ(result.err, "");
  }
  // Read back after all the cases, so a write by any of them would show.
  EXPECT_EQ(folder_.read("anonymized_output/anonymized_client_details.xlsx"), original);
  EXPECT_EQ(folder_.read("shared/anonymized_transaction_report.xlsx"), original);
}

}  // namespace
}  // namespace ledgerloom::test
