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
    ASSERT_TRUE(std::holds_alternative<ParsedOptions>(result)) << c.args[0];
    EXPECT_EQ(std::get<ParsedOptions>(result).values, c.values) << c.args[0];
  }
  ParseResult ambiguous = parse_command_line(definition, {"--o", "a"});
  EXPECT_NE(std::get<CommandLineExit>(ambiguous).text.find("could match --out, --output"),
            std::string::npos);
}

}  // namespace
}  // namespace ledgerloom
