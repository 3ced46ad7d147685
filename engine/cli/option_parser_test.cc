/*
 * Checks how the parser resolves whole, shortened and built-in option names, and what texts it
 * returns. Each test builds a small definition, runs a table of argument lists through
 * parse_command_line and compares the resulting variant with what the table expects.
 */
#include "engine/cli/option_parser.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace ledgerloom {
namespace {

using Args = std::vector<std::string>;
using Values = std::map<std::string, std::string, std::less<>>;

TEST(OptionParser, ExactNameWinsOverAnOptionItBegins) {
  const CommandLineDefinition definition{
      "tool",
      "Does things.",
      {{"out", OptionKind::value, "PATH", {}, false, "Out."},
       {"output", OptionKind::value, "PATH", {}, false, "Output."}}};
  const struct {
    Args args;
    Values values;
  } cases[] = {
      {{"--out", "a"}, {{"out", "a"}}},
      {{"--out=a"}, {{"out", "a"}}},
      {{"--outp", "a"}, {{"output", "a"}}},
      {{"--output", "a", "--out", "b"}, {{"out", "b"}, {"output", "a"}}},
  };
  for (const auto& c : cases) {
    ParseResult result = parse_command_line(definition, c.args);
    // Stops the test here if parsing failed, since std::get on the other alternative would throw.
    // The first argument identifies the case in the message.
    ASSERT_TRUE(std::holds_alternative<ParsedOptions>(result)) << c.args[0];
    EXPECT_EQ(std::get<ParsedOptions>(result).values, c.values) << c.args[0];
  }
  // "--o" begins both names and equals neither, so both are listed, in definition order.
  ParseResult ambiguous = parse_command_line(definition, {"--o", "a"});
  EXPECT_NE(std::get<CommandLineExit>(ambiguous).text.find("could match --out, --output"),
            std::string::npos);
}

// The flag "verbose-output" shares "ver" with "version", so "--ver" is ambiguous while "--vers"
// can only be the version.
TEST(OptionParser, VersionIsABuiltInNameLikeHelp) {
  const CommandLineDefinition definition{
      "tool",
      "Does things.",
      {{"verbose-output", OptionKind::flag, "", {}, false, "Talks."},
       {"out", OptionKind::value, "PATH", {}, true, "Out."}}};
  const std::string version = std::string("tool ") + LEDGERLOOM_VERSION + "\n";
  const struct {
    Args args;
    int status;
    std::string text;  // the whole text, or for errors a part of it
  } cases[] = {
      {{"--version"}, 0, version},
      {{"--vers"}, 0, version},
      {{"--out", "a", "--version"}, 0, version},  // the required option is not asked for
      {{"--ver"}, 2, "ambiguous option '--ver' could match --verbose-output, --version"},
      {{"--version=1"}, 2, "option --version takes no value"},
      {{"--help=1"}, 2, "option --help takes no value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    ParseResult result = parse_command_line(definition, c.args);
    ASSERT_TRUE(std::holds_alternative<CommandLineExit>(result));
    const CommandLineExit& exit = std::get<CommandLineExit>(result);
    EXPECT_EQ(exit.status, c.status);
    if (c.status == 0) {
      EXPECT_EQ(exit.text, c.text);
    } else {
      // An error text begins with the usage line, so only the telling part is searched for.
      EXPECT_NE(exit.text.find(c.text), std::string::npos) << exit.text;
    }
  }
  // The spaces on both sides tie the match to the entry's own line in the option list, where
  // padding follows the synopsis.
  EXPECT_NE(help_text(definition).find("  --version "), std::string::npos);
}

}  // namespace
}  // namespace ledgerloom
