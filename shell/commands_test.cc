/*
 * Checks the command dispatch from the page's side: a call goes in as a name and argument text,
 * and the reply is compared, often to the exact JSON text. The fixture fills a Platform with
 * dialogs that answer from chosen_ and a resource folder whose two tools echo their arguments, so
 * the report's stdout shows the command line a run was given. Its counters and recorded titles
 * show which calls reached a dialog or looked up the tools, which is how the refusal tests prove
 * that nothing was started. The last test covers the event for dropped files and needs no
 * platform.
 */
#include "shell/commands.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <variant>

#include "engine/base/error.h"
#include "shell/testing/temp_folder.h"
#include "shell/testing/tool_arguments.h"
#include "shell/tool_runner.h"

namespace ledgerloom::shell {
namespace {

namespace fs = std::filesystem;
using test_support::echoed;
using test_support::has_run;
using test_support::place_standin;
using test_support::TempFolder;
using test_support::ziptally_arguments_for;

// Dialog stand-ins that answer with fixed paths and count how often they were opened, and a
// resource folder holding stand-ins that echo their arguments as both tools.
class CommandsTest : public ::testing::Test {
 protected:
  // The lambdas read chosen_ when they are called, so a test changes the next answer by setting it
  // between calls. They hold a pointer to this fixture and work only as long as it lives.
  CommandsTest() {
    place_standin(tool("ziptally"), ECHO_TOOL);
    place_standin(tool("rowmask"), ECHO_TOOL);
    // This dialog is recorded by its title and not counted in dialogs_, so a test that it stayed
    // closed has to look at titles_.
    platform_.choose_file = [this](const std::string& title) {
      titles_.push_back(title);
      return chosen_;
    };
    platform_.choose_output = [this] {
      ++dialogs_;
      return chosen_;
    };
    platform_.choose_folder = [this] {
      ++dialogs_;
      return chosen_;
    };
    // Title and suggested name are joined into one entry, so a single comparison checks both and
    // their order.
    platform_.choose_text_file = [this](const std::string& title, const std::string& name) {
      titles_.push_back(title + " / " + name);
      return chosen_;
    };
    // dispatch_command asks for this folder just before it uses a tool, so a count of zero shows
    // that a call was turned away earlier.
    platform_.resource_folder = [this] {
      ++resource_lookups_;
      return std::optional<fs::path>(resources_);
    };
  }
  // The folder between tools and the name depends on the platform the test runs on, so it is asked
  // for and not written out.
  fs::path tool(const std::string& name) const {
    return resources_ / "tools" / std::string(platform_folder_name()) / name;
  }
  // Leaves out the last two arguments of dispatch_command: there is no earlier run whose files
  // could be opened, and a run is neither watched nor cancelled.
  CommandReply call(std::string_view name, std::string_view arguments) {
    return dispatch_command(name, arguments, platform_);
  }

  // Must stay the first member: resources_ is built from its path, and members are initialised in
  // the order they are declared.
  TempFolder temp_;
  fs::path resources_ = temp_.path() / "resources";
  Platform platform_;
  // What the dialogs answer; a test sets it to nullopt to play a user who cancels.
  std::optional<fs::path> chosen_ = fs::path("/home/ana/clients.xlsx");
  std::vector<std::string> titles_;
  int dialogs_ = 0;
  int resource_lookups_ = 0;
};

TEST_F(CommandsTest, OnlyTheExactNamesAreCommands) {
  // Near misses in hyphen, case, trailing space and plural. The last one is given its length of
  // 12, which keeps the NUL after the 11 letters of choose_file; without the length the text would
  // end before the NUL and be a valid name.
  const std::string names[] = {"run-report",   "Run_report", "run_report ",
                               "choose_files", "",           std::string("choose_file\0", 12)};
  for (const std::string& name : names) {
    const CommandReply reply = call(name, R"({"title":"x"})");
    EXPECT_FALSE(reply.ok) << name;
    // The expected text is built by the JSON library too, so the NUL in the last name is escaped
    // the same way on both sides.
    EXPECT_EQ(reply.json, nlohmann::json("Command " + name + " not found").dump()) << name;
  }
  // Neither the file dialog nor the tools were reached by these names, although the arguments
  // would suit choose_file.
  EXPECT_TRUE(titles_.empty());
  EXPECT_EQ(resource_lookups_, 0);
}

TEST_F(CommandsTest, ChooseFileOpensTheDialogWithItsTitleAndRepliesWithThePathOrNull) {
  // The member named other is not asked for and is ignored, whatever its kind.
  CommandReply reply = call("choose_file", R"({"title":"Choose the client list","other":[1]})");
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.json, R"("/home/ana/clients.xlsx")");
  EXPECT_EQ(titles_, std::vector<std::string>{"Choose the client list"});

  chosen_ = fs::path("/home/ana/r\xE9sum\xE9.csv");  // bytes that are not UTF-8
  // Each lone E9 byte becomes U+FFFD, which is EF BF BD in UTF-8; the letters around it stay.
  EXPECT_EQ(call("choose_file", R"({"title":"t"})").json,
            "\"/home/ana/r\xEF\xBF\xBDsum\xEF\xBF\xBD.csv\"");

  // Cancelling still resolves the call, with null, so the page does not have to treat it as an
  // error.
  chosen_ = std::nullopt;
  reply = call("choose_file", R"({"title":"t"})");
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.json, "null");
}

TEST_F(CommandsTest, ChooseFileRefusesATitleThatIsMissingOrNotText) {
  const std::string prefix = "invalid args `title` for command `choose_file`: ";
  // The second case shows that keys are matched with their case. The last one shows the strict
  // reading: an ordinary parse would accept the repeated member and drop one of the values without
  // a word.
  const struct {
    std::string arguments;
    std::string reason;
  } cases[] = {
      {"{}", "missing required key `title`"},
      {R"({"Title":"x"})", "missing required key `title`"},
      {R"({"title":null})", "invalid type for `title`: expected a string, found null"},
      {R"({"title":7})", "invalid type for `title`: expected a string, found number"},
      {R"(["x"])", "expected an object of arguments, found array"},
      {R"({"title":"a","title":"b"})", "duplicate field `title`"},
  };
  for (const auto& c : cases) {
    const CommandReply reply = call("choose_file", c.arguments);
    EXPECT_FALSE(reply.ok) << c.arguments;
    EXPECT_EQ(reply.json, nlohmann::json(prefix + c.reason).dump()) << c.arguments;
  }
  const CommandReply broken = call("choose_file", R"({"title":)");
  EXPECT_FALSE(broken.ok);
  // rfind from position 0 finds the text only at the very start, so this tests a prefix. The rest
  // of the message is the JSON parser's own wording and is left open.
  EXPECT_EQ(broken.json.rfind("\"" + prefix + "parse error", 0), 0u) << broken.json;
  // Still empty after the refused calls: the title is decoded before the dialog is opened.
  EXPECT_TRUE(titles_.empty());
}

TEST_F(CommandsTest, TheArgumentlessDialogsIgnoreWhatever) {
  // These two commands do not read their argument text, so the reply is the same for whatever is
  // sent.
  for (const char* arguments : {"{}", R"({"title":"x","extra":true})", ""}) {
    EXPECT_EQ(call("choose_output", arguments).json, R"("/home/ana/clients.xlsx")");
    EXPECT_EQ(call("choose_folder", arguments).json, R"("/home/ana/clients.xlsx")");
  }
  // Three argument texts with two dialogs each make six openings.
  EXPECT_EQ(dialogs_, 6);
  chosen_ = std::nullopt;
  EXPECT_EQ(call("choose_folder", "{}").json, "null");
}

TEST_F(CommandsTest, SaveTextWritesTheWholeTextWhereTheDialogSaysOrNothing) {
  const fs::path target = temp_.path() / "run output.txt";
  // The temporary stream is closed at the end of this statement, so the old text is on disk before
  // the save has to replace it.
  std::ofstream(target) << "an earlier file";
  // The length 24 takes in the NUL and the line after it, which would be lost if the text were
  // read up to the NUL. Another 3 << 20, or 3145728, bytes make it megabytes long, so a partial
  // write would show.
  std::string text = std::string("first line\n\0after a NUL\n", 24) + std::string(3 << 20, 'x');
  chosen_ = target;
  // Built with the library so that the line ends and the NUL are escaped as JSON requires.
  const std::string arguments = nlohmann::json{
      {"title", "Save the output"},
      {"defaultName", "ziptally output.txt"},
      {"text", text}}.dump();
  CommandReply reply = call("save_text", arguments);
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.json, nlohmann::json(target.string()).dump());
  EXPECT_EQ(titles_, std::vector<std::string>{"Save the output / ziptally output.txt"});
  // Binary mode keeps line ends as they are on platforms that would translate them, so the
  // comparison is byte for byte.
  std::ifstream in(target, std::ios::binary);
  // Compared inside EXPECT_TRUE so that a failure does not print two texts of 3 MB each.
  EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), {}) == text);
  // The folder holds two entries, so a helper file left behind by the save would make it three.
  EXPECT_EQ(std::distance(fs::directory_iterator(temp_.path()), fs::directory_iterator()), 2)
      << "only the resources and the saved file";

  // Cancelled: null, and the file stays as it was.
  chosen_.reset();
  reply = call("save_text", R"({"title":"t","defaultName":"n","text":"other"})");
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.json, "null");
  // The size is still that of the first text; writing the new one would have left 5 bytes.
  EXPECT_EQ(fs::file_size(target), text.size());

  // A folder that is not there: refused with the reason, nothing written anywhere.
  chosen_ = temp_.path() / "no such folder" / "out.txt";
  reply = call("save_text", R"({"title":"t","defaultName":"n","text":"other"})");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.json,
            nlohmann::json("Could not save " + chosen_->string() + ": No such file or directory.")
                .dump());
  // Still two entries: the missing folder was not created for the save, and no partial file
  // remains.
  EXPECT_EQ(std::distance(fs::directory_iterator(temp_.path()), fs::directory_iterator()), 2);
}

TEST_F(CommandsTest, SaveTextRefusesArgumentsThatAreMissingOrNotText) {
  // In the last case the repeated member is text, yet title is named: the argument object fails as
  // a whole before a key is looked up, and such a failure counts against the first key.
  const struct {
    std::string arguments;
    std::string key;
  } cases[] = {
      {R"({"defaultName":"n","text":"x"})", "title"},
      {R"({"title":"t","text":"x"})", "defaultName"},
      {R"({"title":"t","defaultName":"n","text":null})", "text"},
      {R"({"title":"t","defaultName":"n","text":"x","text":"y"})", "title"},
  };
  for (const auto& c : cases) {
    const CommandReply reply = call("save_text", c.arguments);
    EXPECT_FALSE(reply.ok) << c.arguments;
    // Only the beginning is compared, which fixes the key and the command but leaves the reason
    // after them open.
    EXPECT_EQ(reply.json.rfind("\"invalid args `" + c.key + "` for command `save_text`: ", 0), 0u)
        << reply.json;
  }
  EXPECT_TRUE(titles_.empty());
}

TEST_F(CommandsTest, RunReportAcceptsTheOptionsAsObjectOrArrayOfSix) {
  // Neighbouring raw strings are joined by the compiler, so this list has three entries: the
  // object in field order, the object in another order with extra keys, and the array.
  const char* accepted[] = {
      R"({"options":{"clientPath":"c.csv","transactionPath":"t.csv","outputPath":"o.xlsx",)"
      R"("deidentify":false,"deidentifyDir":"","debugMatching":false}})",
      // Any key order, extra keys at both levels.
      R"({"extra":{"a":1},"options":{"debugMatching":false,"deidentifyDir":"","unknown":null,)"
      R"("deidentify":false,"outputPath":"o.xlsx","transactionPath":"t.csv","clientPath":"c.csv"}})",
      R"({"options":["c.csv","t.csv","o.xlsx",false,"",false]})",
  };
  for (const char* arguments : accepted) {
    const CommandReply reply = call("run_report", arguments);
    ASSERT_TRUE(reply.ok) << arguments << "\n" << reply.json;
    const auto result = nlohmann::ordered_json::parse(reply.json);
    // A prefix test: the three paths must come first and in this order, whichever form they were
    // sent in, while the arguments after them are left to other tests.
    EXPECT_EQ(result["report"]["stdout"].get<std::string>().rfind(
                  "--clients\nc.csv\n--transactions\nt.csv\n--output\no.xlsx\n", 0),
              0u);
    EXPECT_EQ(result["report"]["stderr"], "");
  }
  // One lookup for each of the three accepted calls.
  EXPECT_EQ(resource_lookups_, 3);
}

// The audit and filing boxes' members are optional; each adds its one argument at the end, and
// only when true.
TEST_F(CommandsTest, RunReportPassesTheAuditAndFilingFlagsOnlyWhenAsked) {
  // The text stops inside the options object, so that a case can add a member; the two braces
  // added in the loop close the options and the argument object.
  const std::string head =
      R"({"options":{"clientPath":"c.csv","transactionPath":"t.csv","outputPath":"o.xlsx",)"
      R"("deidentify":false,"deidentifyDir":"","debugMatching":false)";
  // The last case sends withFiling before withAudit and still expects the audit flag first, so the
  // order on the command line does not follow the page's.
  const struct {
    std::string member;
    std::string tail;  // the last arguments the report tool gets, after the output mode
  } cases[] = {
      {"", "zip-only\n"},
      {R"(,"withAudit":false)", "zip-only\n"},
      {R"(,"withAudit":true)", "zip-only\n--with-audit\n"},
      {R"(,"withFiling":false)", "zip-only\n"},
      {R"(,"withFiling":true)", "zip-only\n--with-filing\n"},
      {R"(,"withFiling":true,"withAudit":true)", "zip-only\n--with-audit\n--with-filing\n"},
  };
  for (const auto& c : cases) {
    const CommandReply reply = call("run_report", head + c.member + "}}");
    ASSERT_TRUE(reply.ok) << c.member << "\n" << reply.json;
    const std::string out =
        nlohmann::ordered_json::parse(reply.json)["report"]["stdout"].get<std::string>();
    EXPECT_TRUE(out.ends_with(c.tail)) << c.member << "\n" << out;
    // The check of the tail would miss a flag placed earlier in the command line. Searching the
    // whole output closes that gap: a flag may occur only when the expected tail has it.
    EXPECT_EQ(out.find("--with-audit") != std::string::npos,
              c.tail.find("--with-audit") != std::string::npos)
        << c.member;
    EXPECT_EQ(out.find("--with-filing") != std::string::npos,
              c.tail.find("--with-filing") != std::string::npos)
        << c.member;
  }
}

// The decisions file is optional like the audit box: absent or empty, nothing is added.
TEST_F(CommandsTest, RunReportPassesTheDecisionsFileOnlyWhenGiven) {
  // Left open inside the options object, as in the test of the audit and filing flags, and closed
  // in the loop.
  const std::string head =
      R"({"options":{"clientPath":"c.csv","transactionPath":"t.csv","outputPath":"o.xlsx",)"
      R"("deidentify":false,"deidentifyDir":"","debugMatching":false)";
  const struct {
    std::string member;
    bool passed;
  } cases[] = {{"", false},
               {R"(,"decisionsPath":"")", false},
               {R"(,"decisionsPath":"/d/decisions.csv")", true}};
  for (const auto& c : cases) {
    const CommandReply reply = call("run_report", head + c.member + "}}");
    ASSERT_TRUE(reply.ok) << c.member << "\n" << reply.json;
    const std::string out =
        nlohmann::ordered_json::parse(reply.json)["report"]["stdout"].get<std::string>();
    // One comparison covers both outcomes: the flag and its path must be the last two arguments
    // when passed is true, and must not be there when it is false.
    EXPECT_EQ(out.ends_with("--decisions\n/d/decisions.csv\n"), c.passed) << out;
    EXPECT_EQ(out.find("--decisions") != std::string::npos, c.passed) << c.member;
  }
  // An optional member may be left out, but once present it must have the right kind. The error is
  // reported under the key options, with the member named in the reason.
  const CommandReply wrong = call("run_report", head + R"(,"decisionsPath":true}})");
  EXPECT_EQ(wrong.json, nlohmann::json("invalid args `options` for command `run_report`: invalid "
                                       "type for `decisionsPath`: expected a string, found boolean")
                            .dump());
}

TEST_F(CommandsTest, WriteTextAndReadTextKeepAFileTheUserChoseWithoutADialog) {
  const fs::path target = temp_.path() / "decisions.csv";
  // A file that does not exist yet is no error: the call resolves with null. The inner braces hold
  // a text and a value, which the library reads as a member, so the result is an object.
  EXPECT_EQ(call("read_text", nlohmann::json{{"path", target.string()}}.dump()).json, "null");
  // The ë takes two bytes in UTF-8, so the text read back also shows that characters outside ASCII
  // survive both directions.
  const std::string text = "Decision,Transaction Name,Client,Zip,Note\nmatch,Zoë,Ada,,\n";
  CommandReply reply =
      call("write_text", nlohmann::json{{"path", target.string()}, {"text", text}}.dump());
  EXPECT_TRUE(reply.ok) << reply.json;
  EXPECT_EQ(reply.json, nlohmann::json(target.string()).dump());
  EXPECT_EQ(dialogs_, 0);
  reply = call("read_text", nlohmann::json{{"path", target.string()}}.dump());
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(nlohmann::json::parse(reply.json).get<std::string>(), text);
  // Bytes that are not UTF-8 come back replaced, a folder is refused.
  std::ofstream(target, std::ios::binary) << "a\xff";
  // FF does not occur in valid UTF-8, so it comes back as U+FFFD, the bytes EF BF BD, after the
  // unchanged letter a.
  EXPECT_EQ(nlohmann::json::parse(
                call("read_text", nlohmann::json{{"path", target.string()}}.dump()).json)
                .get<std::string>(),
            "a\xef\xbf\xbd");
  // A path that exists but is a folder rejects the call, unlike a missing file, which gives null.
  reply = call("read_text", nlohmann::json{{"path", temp_.path().string()}}.dump());
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(
      reply.json,
      nlohmann::json("Could not read " + temp_.path().string() + ": it is not a file.").dump());
  // The parent folder does not exist, and the call must fail instead of reporting a path where
  // nothing was written.
  reply = call(
      "write_text",
      nlohmann::json{{"path", (temp_.path() / "none" / "d.csv").string()}, {"text", "x"}}.dump());
  EXPECT_FALSE(reply.ok);
}

TEST_F(CommandsTest, RunReportRefusesOptionsThatDoNotDecodeAndRunsNothing) {
  const std::string prefix = "invalid args `options` for command `run_report`: ";
  // The cases go from missing and wrongly typed fields through both array lengths beside six, 5
  // and 7, to the optional members and repeated names. The last one repeats b deep inside extra,
  // which no command reads: the strict reading covers the whole argument text and fails before
  // options is looked up.
  const struct {
    std::string arguments;
    std::string reason;
  } cases[] = {
      {R"({})", "missing required key `options`"},
      {R"({"options":{"clientPath":"c","transactionPath":"t","outputPath":"o","deidentify":false,)"
       R"("debugMatching":false}})",
       "missing field `deidentifyDir`"},
      {R"({"options":{"clientPath":"c","transactionPath":"t","outputPath":"o","deidentify":false,)"
       R"("deidentifyDir":"","debugMatching":null}})",
       "invalid type for `debugMatching`: expected a boolean, found null"},
      {R"({"options":{"clientPath":"c","transactionPath":"t","outputPath":"o","deidentify":"yes",)"
       R"("deidentifyDir":"","debugMatching":false}})",
       "invalid type for `deidentify`: expected a boolean, found string"},
      {R"({"options":{"clientPath":["c"],"transactionPath":"t","outputPath":"o",)"
       R"("deidentify":false,"deidentifyDir":"","debugMatching":false}})",
       "invalid type for `clientPath`: expected a string, found array"},
      {R"({"options":["c","t","o",false,""]})",
       "invalid length 5, expected an array of 6 elements"},
      {R"({"options":["c","t","o",false,"",false,true]})",
       "invalid length 7, expected an array of 6 elements"},
      {R"({"options":{"clientPath":"c","transactionPath":"t","outputPath":"o","deidentify":false,)"
       R"("deidentifyDir":"","debugMatching":false,"withAudit":1}})",
       "invalid type for `withAudit`: expected a boolean, found number"},
      {R"({"options":{"clientPath":"c","transactionPath":"t","outputPath":"o","deidentify":false,)"
       R"("deidentifyDir":"","debugMatching":false,"withFiling":"yes"}})",
       "invalid type for `withFiling`: expected a boolean, found string"},
      {R"({"options":{"clientPath":"c","transactionPath":"t","outputPath":"o","deidentify":false,)"
       R"("deidentifyDir":"","debugMatching":false,"columns":{"output":"x.xlsx"}}})",
       "unknown column option `output` in `columns`"},
      {R"({"options":{"clientPath":"c","transactionPath":"t","outputPath":"o","deidentify":false,)"
       R"("deidentifyDir":"","debugMatching":false,"columns":{"zip-column":5}}})",
       "invalid type for `zip-column`: expected a string, found number"},
      {R"({"options":{"clientPath":"c","transactionPath":"t","outputPath":"o","deidentify":false,)"
       R"("deidentifyDir":"","debugMatching":false,"headerRows":{"clients":0}}})",
       "invalid type for `clients`: expected a row number of 1 or more, found number"},
      {R"({"options":["c","t","o",false,null,false]})",
       "invalid type for `deidentifyDir`: expected a string, found null"},
      {R"({"options":"c.csv"})",
       "invalid type: expected an object or an array of 6 elements, found string"},
      {R"({"options":{"clientPath":"c","clientPath":"d","transactionPath":"t","outputPath":"o",)"
       R"("deidentify":false,"deidentifyDir":"","debugMatching":false}})",
       "duplicate field `clientPath`"},
      {R"({"options":["c","t","o",false,"",false],"options":["c","t","o",false,"",false]})",
       "duplicate field `options`"},
      {R"({"options":["c","t","o",false,"",false],"extra":[{"a":{"b":1,"b":2}}]})",
       "duplicate field `b`"},
  };
  for (const auto& c : cases) {
    const CommandReply reply = call("run_report", c.arguments);
    EXPECT_FALSE(reply.ok) << c.arguments;
    EXPECT_EQ(reply.json, nlohmann::json(prefix + c.reason).dump()) << c.arguments;
    // The window decodes a run it follows itself by the same rules, to the same texts.
    const auto decoded = decode_report_call(c.arguments);
    // An assertion that stops the test, because std::get on the other alternative in the next line
    // would throw.
    ASSERT_TRUE(std::holds_alternative<CommandReply>(decoded)) << c.arguments;
    EXPECT_EQ(std::get<CommandReply>(decoded).json, reply.json) << c.arguments;
  }
  // A thousand nested arrays are refused for their depth while being read. The outermost value is
  // not an object either, but that check comes later and its message is not the one seen.
  EXPECT_EQ(call("run_report", std::string(1000, '[') + std::string(1000, ']')).json,
            nlohmann::json(prefix + "values nest too deeply").dump());
  EXPECT_EQ(resource_lookups_, 0);
  EXPECT_FALSE(has_run(tool("ziptally")));
}

TEST_F(CommandsTest, ReportResultKeepsItsKeyOrderAndAnAbsentAnonymizeAsNull) {
  // A folder for the copies is named, but deidentify is false, and that alone decides: the second
  // tool does not run and anonymize is null.
  const std::string options = R"({"options":["c.csv","t.csv","o.xlsx",false,"dir",false]})";
  CommandReply reply = call("run_report", options);
  ASSERT_TRUE(reply.ok) << reply.json;
  const std::string report_stdout = echoed(ziptally_arguments_for(
      {"c.csv", "t.csv", "o.xlsx", false, "dir", false},
      (resources_ / "config" / "apportionment_zips.xlsx").string(), "zip-only"));
  // The reply is compared as raw text, because the order of the keys is part of what is tested and
  // parsing into a sorting object would hide it.
  EXPECT_EQ(reply.json, R"({"report":{"stdout":)" + nlohmann::json(report_stdout).dump() +
                            R"(,"stderr":"","record":null},"anonymize":null})");

  reply = call("run_report", R"({"options":["c.csv","t.csv","o.xlsx",true,"dir",false]})");
  ASSERT_TRUE(reply.ok) << reply.json;
  const auto result = nlohmann::ordered_json::parse(reply.json);
  std::vector<std::string> keys;
  // ordered_json keeps the order of the text. The sorting json type would list anonymize before
  // report and the check would not show what was sent.
  for (const auto& [key, value] : result.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"report", "anonymize"}));
  keys.clear();
  for (const auto& [key, value] : result["anonymize"].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"stdout", "stderr", "record"}));
  // The second tool gets the same two inputs but an output folder in place of the workbook path,
  // here dir from the fifth element.
  EXPECT_EQ(result["anonymize"]["stdout"].get<std::string>().rfind(
                "--clients\nc.csv\n--transactions\nt.csv\n--output-dir\ndir\n", 0),
            0u);
}

TEST_F(CommandsTest, ARunReportFailureIsRejectedWithTheToolsErrorText) {
  fs::remove(tool("ziptally"));
  place_standin(tool("ziptally"), FAILING_TOOL);
  // deidentify is true, yet the reply is only the first tool's error text and no partial result
  // object.
  const CommandReply reply =
      call("run_report", R"({"options":["c.csv","t.csv","o.xlsx",true,"dir",false]})");
  EXPECT_FALSE(reply.ok);
  // In a raw string the backslash and n are two characters, which is how JSON writes the line end
  // that closes the tool's message.
  EXPECT_EQ(reply.json, R"("Error: ziptally stand-in failed\n")");
}

TEST_F(CommandsTest, AFollowedRunRepliesAsACallAndACancelledOneSaysWhatWasWritten) {
  const std::string options = R"({"options":["c.csv","t.csv","o.xlsx",true,"dir",false]})";
  const auto decoded = decode_report_call(options);
  ASSERT_TRUE(std::holds_alternative<ReportOptions>(decoded));
  // Runs the decoded options directly, as a window that follows its own run would, with a watch
  // left at its defaults.
  const WatchedReport finished =
      run_report_watched(resources_, std::get<ReportOptions>(decoded), ReportWatch{});
  EXPECT_EQ(report_reply(finished).json, call("run_report", options).json);
  EXPECT_TRUE(report_reply(finished).ok);

  // The cases are a run stopped before the report tool finished, one stopped after it, and one
  // with a record. The record's keys tool, b, a must come back in that order, not sorted.
  const struct {
    WatchedReport run;
    std::string json;
  } cancelled[] = {
      {WatchedReport{true, std::nullopt, std::nullopt}, R"({"cancelled":true,"report":null})"},
      {WatchedReport{true, ToolOutput{"Wrote r.xlsx\n", "", std::nullopt}, std::nullopt},
       R"({"cancelled":true,"report":{"stdout":"Wrote r.xlsx\n","stderr":"","record":null}})"},
      {WatchedReport{true, ToolOutput{"", "", R"({"tool":"ziptally","b":[1],"a":"x"})"},
                     std::nullopt},
       R"({"cancelled":true,"report":{"stdout":"","stderr":"","record":{"tool":"ziptally","b":[1],"a":"x"}}})"},
  };
  for (const auto& c : cancelled) {
    EXPECT_FALSE(report_reply(c.run).ok);
    EXPECT_EQ(report_reply(c.run).json, c.json);
  }
  // done and total go out as JSON numbers, and the tool's name is the one passed in, since
  // ToolProgress does not carry it.
  EXPECT_EQ(progress_event_json("rowmask", ToolProgress{"matching", 3, 40, ""}),
            R"({"tool":"rowmask","stage":"matching","done":3,"total":40})");
  EXPECT_EQ(
      progress_event_json("ziptally", ToolProgress{"writing", 0, 9, "Writing workbook"}),
      R"({"tool":"ziptally","stage":"writing","done":0,"total":9,"words":"Writing workbook"})");
}

TEST_F(CommandsTest, OnlyWhatTheLastRunWroteIsOpenedWhateverThePageSends) {
  // Each entry holds the way of opening and the path, so the list shows both which function was
  // called and with what.
  std::vector<std::string> opened;
  platform_.open_path = [&](const fs::path& path) { opened.push_back("open " + path.string()); };
  platform_.show_in_folder = [&](const fs::path& path) {
    opened.push_back("show " + path.string());
  };
  // Sent with each command in the loops below; the path in it must have no effect on what is
  // opened.
  const std::string page_says = R"({"path":"/etc/passwd"})";
  const std::string commands[] = {"open_report", "show_report_in_folder",
                                  "open_deidentified_folder"};
  const auto nothing = nlohmann::json(NOTHING_TO_OPEN).dump();

  for (const std::string& command : commands) {
    // Both opening functions are set here, so the rejection comes from the absent run and not from
    // a platform that cannot open anything.
    const CommandReply reply = dispatch_command(command, page_says, platform_, std::nullopt);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.json, nothing);
  }
  // A run that wrote a workbook but no copies: the two report commands work, and the folder
  // command is rejected as if there were no run.
  WrittenFiles written{"/home/ana/out/totals.xlsx", std::nullopt};
  for (const std::string& command : commands) {
    const CommandReply reply = dispatch_command(command, page_says, platform_, written);
    EXPECT_EQ(reply.json, command == "open_deidentified_folder" ? nothing : "null") << command;
  }
  written.deidentified_folder = "/home/ana/copies";
  EXPECT_EQ(dispatch_command("open_deidentified_folder", "{}", platform_, written).json, "null");
  // Exactly three entries, from the three calls that replied null. The rejected calls opened
  // nothing, and the page's own path does not appear.
  EXPECT_EQ(opened,
            (std::vector<std::string>{"open /home/ana/out/totals.xlsx",
                                      "show /home/ana/out/totals.xlsx", "open /home/ana/copies"}));

  // Plays a desktop that cannot open the file. The thrown text has to reach the page unchanged,
  // without the prefix used for bad arguments.
  platform_.open_path = [](const fs::path& path) {
    throw Error("Could not open " + path.string() + ": no program for it");
  };
  EXPECT_EQ(dispatch_command("open_report", "{}", platform_, written).json,
            R"("Could not open /home/ana/out/totals.xlsx: no program for it")");
}

// Uses no fixture, because drop_event_json works from its arguments and the file system alone.
TEST(DropEventTest, NamesEachDroppedPathAndWhetherItIsAFolder) {
  TempFolder temp;
  fs::create_directories(temp.path() / "copies");
  const std::string folder = (temp.path() / "copies").string();
  // The second path does not exist and is still listed, as not being a folder. In the third, each
  // E9 byte is replaced by EF BF BD; those bytes stand in ordinary literals between the raw ones,
  // since escapes are not read inside a raw string.
  EXPECT_EQ(
      drop_event_json(12, 340,
                      {temp.path() / "copies", "/no/such/clients.xlsx", "/tmp/r\xE9sum\xE9.csv"}),
      R"({"x":12,"y":340,"files":[{"path":)" + nlohmann::json(folder).dump() +
          R"(,"folder":true},{"path":"/no/such/clients.xlsx","folder":false},)"
          R"({"path":"/tmp/r)"
          "\xEF\xBF\xBD"
          "sum"
          "\xEF\xBF\xBD"
          R"(.csv","folder":false}]})");
}

}  // namespace
}  // namespace ledgerloom::shell
