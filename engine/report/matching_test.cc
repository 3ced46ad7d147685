/*
 * Checks the client index and the matching cascade in two ways: hand-written cases state the
 * expected client and method, and seeded random names compare the indexed matching with slow plain
 * scans. Small helpers turn lists of rows into tables and an index, so a case needs little more
 * than its names. The random tests draw clients first and transactions from them, build the scan
 * index from the index's own name map, and then compare row by row. Matched clients are pointers
 * into the index, which must therefore outlive the results. The last test runs the whole pass with
 * one thread and with three.
 */
#include "engine/report/matching.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "engine/base/error.h"
#include "engine/base/normalize.h"
#include "engine/report/client_candidates.h"
#include "engine/report/correlation.h"
#include "engine/testing/matching_reference.h"

namespace ledgerloom {
namespace {

// The client table and the transaction table share the ID and name headers, so the same constants
// are passed both when the index is built and when a row is matched.
const std::string ID = "Client ID";
const std::string NAME = "Name";
const std::string ZIP = "Zip";
const std::string CITY = "City";
const std::string MEMO = "Memo";

// The defaults let a case be written as {id, name}. Such a client has a filled ZIP code and an
// empty city, neither of which the cascade's expectations depend on.
struct ClientRow {
  std::string id;
  std::string name;
  std::string zip = "97201";
  std::string city{};
};

// The cells must stand in the order of the headers given to the builder. Row numbers seen in keys
// and messages count the header as row 1, so the client at index i is source row i + 2.
Table client_table(const std::vector<ClientRow>& rows) {
  TableBuilder builder({ID, NAME, ZIP, CITY});
  for (const auto& r : rows) {
    const std::vector<std::string> cells = {r.id, r.name, r.zip, r.city};
    builder.add_row(std::span<const std::string>(cells));
  }
  return std::move(builder).finish();
}

// The table is a temporary that is gone once the index is returned. The clients stay usable
// because they hold their own strings.
ClientIndex index_of(const std::vector<ClientRow>& rows) {
  return build_client_indexes(client_table(rows), ID, NAME, ZIP, CITY);
}

// The IDs stay empty, so the by-ID map has no entries and the name decides first in the cases
// built this way.
ClientIndex index_of_names(const std::vector<std::string>& names) {
  std::vector<ClientRow> rows;
  for (const auto& name : names) rows.push_back({"", name});
  return index_of(rows);
}

struct Transaction {
  std::string id;
  std::string name;
  std::string description;
};

Table transaction_table(const std::vector<Transaction>& transactions) {
  TableBuilder builder({ID, NAME, MEMO});
  for (const auto& t : transactions) {
    const std::vector<std::string> cells = {t.id, t.name, t.description};
    builder.add_row(std::span<const std::string>(cells));
  }
  return std::move(builder).finish();
}

// The one-row table ends with this call, yet the result may be returned: its client points into
// the caller's index and its method is one of the constant texts. The index must outlive the
// result.
MatchResult match_one(const ClientIndex& index, const Transaction& transaction) {
  const Table table = transaction_table({transaction});
  return find_client_match(table.row(0), index.by_id, index.by_name, ID, NAME, MEMO);
}

// Turns a null client into a text, so that a case can expect "no client" with the same comparison
// as a name, and a failure prints names instead of addresses.
std::string name_of(const Client* client) { return client ? client->name : "(none)"; }

std::vector<std::string> names_of(const std::vector<const Client*>& clients) {
  std::vector<std::string> names;
  for (const Client* c : clients) names.push_back(name_of(c));
  return names;
}

// --- Building the index
// ---------------------------------------------------------------------------

TEST(BuildClientIndexes, KeysAreTheIdElseTheNormalisedNameElseTheRowNumber) {
  // The rows take the three kinds of key in turn. The first has an ID; the second has the same
  // name but no ID, so its key is the normalised name; the third and fourth normalise to nothing
  // and fall back to their row numbers, 2 + 2 = 4 and 3 + 2 = 5. The last shows that a no-break
  // space is trimmed like a plain one.
  const ClientIndex index = index_of({
      {"7", "John Smith", "97201-1234", " Portland "},
      {"", "John Smith", "N/A"},
      {"", "!!!", ""},
      {"", "\xCE\xA8\xCF\x85\xCF\x87\xCE\xAE", "OR 97202"},  // Greek: normalises to nothing
      {"", "  Mary Ann\xC2\xA0", "9720"},
  });
  struct Expected {
    std::string key, name, zip, city;
  };
  // A ZIP cell with five digits in a row is cut down to them, as "97201-1234" and "OR 97202" show,
  // while "N/A" and the four digits "9720" come through unchanged.
  const Expected expected[] = {
      {"7", "John Smith", "97201", "Portland"},
      {"john smith", "John Smith", "N/A", ""},
      {"row-4", "!!!", "", ""},
      {"row-5", "\xCE\xA8\xCF\x85\xCF\x87\xCE\xAE", "97202", ""},
      {"mary ann", "Mary Ann", "9720", ""},
  };
  ASSERT_EQ(index.clients.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(index.clients[i].key, expected[i].key);
    EXPECT_EQ(index.clients[i].name, expected[i].name);
    EXPECT_EQ(index.clients[i].zip_code, expected[i].zip);
    EXPECT_EQ(index.clients[i].city, expected[i].city);
  }
  // Names without letters a-z or digits get no entry; of equal names the first holds it.
  ASSERT_EQ(index.by_name.entries().size(), 2u);
  EXPECT_EQ(index.by_name.entries()[0].name, "john smith");
  // The second client has the same name but gets no entry of its own, so the entry must point to
  // the first one.
  EXPECT_EQ(index.by_name.entries()[0].client, &index.clients[0]);
  EXPECT_EQ(index.by_name.entries()[1].name, "mary ann");
  // Four of the five rows have an empty ID. None of them may enter the map, or a transaction with
  // an empty ID cell could find a client through it.
  EXPECT_EQ(index.by_id.size(), 1u);
}

// The by-ID map keeps the last client of an ID, whereas the by-name map keeps the first client of
// a name. The two IDs differ in letter case alone, so they share the map key "c-100", while the
// client itself keeps its ID as written.
TEST(BuildClientIndexes, LaterClientHoldsASharedId) {
  const ClientIndex index = index_of({{"C-100", "Alpha"}, {"c-100", "Beta"}});
  ASSERT_EQ(index.by_id.count("c-100"), 1u);
  EXPECT_EQ(index.by_id.at("c-100")->name, "Beta");
  EXPECT_EQ(index.clients[0].client_id, "C-100");
  // The transaction names Alpha, but the ID stage comes first and returns the client that holds
  // the ID, so the name is not consulted.
  const MatchResult result = match_one(index, {"C-100", "Alpha", ""});
  EXPECT_EQ(name_of(result.client), "Beta");
  EXPECT_EQ(result.method, METHOD_EXACT_CLIENT_ID);
}

// The second client's own key would be "john smith", but a name match leads to the first client
// with that name. Its key is its ID, so amounts matched by this name are held under "7".
TEST(BuildClientIndexes, NameMatchOfADuplicateNameTotalsUnderTheFirstClientsKey) {
  const ClientIndex index = index_of({{"7", "John Smith"}, {"", "John Smith"}});
  const MatchResult result = match_one(index, {"", "john smith", ""});
  ASSERT_NE(result.client, nullptr);
  EXPECT_EQ(result.client->key, "7");
  EXPECT_EQ(result.method, METHOD_EXACT_CLIENT_NAME);
}

TEST(BuildClientIndexes, FirstClientRowWithoutANameEndsTheBuild) {
  // The closing text stands for a build that raised nothing, so a missing error fails the
  // comparison with a readable message. The index is thrown away, as the cases here look at the
  // message alone.
  auto error_for = [](const std::vector<ClientRow>& rows) -> std::string {
    try {
      index_of(rows);
    } catch (const Error& e) {
      return e.what();
    }
    return "(no error)";
  };
  // The third and fourth clients both lack a name. The message gives row 4, the source row of the
  // third, which shows that the build stops at the first bad row.
  EXPECT_EQ(error_for({{"", "Ann"}, {"", "Bob"}, {"", ""}, {"", ""}}),
            "Client row 4 is missing a client name.");
  EXPECT_EQ(error_for({{"", "Ann"}, {"", " \xC2\xA0 "}}), "Client row 3 is missing a client name.");
  // A name header that the table lacks leaves every name empty.
  EXPECT_THROW(
      build_client_indexes(client_table({{"", "Ann"}}), std::nullopt, "Client", ZIP, std::nullopt),
      Error);
}

TEST(BuildClientIndexes, WithoutIdOrCityColumnsThoseFieldsAreEmpty) {
  // The table does hold an ID and a city, but no column is named for them, so the cells are not
  // read. The key falls back to the normalised name although the ID cell says "7".
  const ClientIndex index = build_client_indexes(client_table({{"7", "Ann", "97201", "Salem"}}),
                                                 std::nullopt, NAME, ZIP, std::nullopt);
  EXPECT_EQ(index.clients[0].client_id, "");
  EXPECT_EQ(index.clients[0].city, "");
  EXPECT_EQ(index.clients[0].key, "ann");
  EXPECT_TRUE(index.by_id.empty());
}

// --- The cascade
// ----------------------------------------------------------------------------------

TEST(FindClientMatch, EachStageDecidesInTurn) {
  struct Case {
    std::vector<std::string> clients;
    Transaction transaction;
    std::string expected_client;
    std::string_view expected_method;
  };
  // Some traces: "Al" matches "walter jones" because "walter" contains "al". "Jon A Smith" neither
  // contains "jon smith" nor lies within it, so the word stage decides, where the single letter is
  // dropped and both sides have the same two words. "Mary Jones Brown" shares two words with the
  // four-word client: 3 - 1 = 2 are needed and 4 - 2 = 2 may be left over. "Smith John Mary" holds
  // the words of both clients but has no couple separator, so the tie stands and ends the cascade.
  const Case cases[] = {
      {{"John Smith"}, {"", "JOHN  SMITH.", ""}, "John Smith", METHOD_EXACT_CLIENT_NAME},
      // Two partial matches end the cascade although the description names one client.
      {{"Acme Dental Llc", "Acme Dental Group"},
       {"", "ACME DENTAL", "Acme Dental Group"},
       "(none)",
       REASON_SEVERAL_PARTIAL_MATCHES},
      {{"Al"}, {"", "Walter Jones", ""}, "Al", METHOD_SINGLE_PARTIAL_MATCH},
      {{"Walter Smith Jr", "Bob"},
       {"", "Walter Smith", ""},
       "Walter Smith Jr",
       METHOD_SINGLE_PARTIAL_MATCH},
      // A partial match decides before the word stage, which would find both.
      {{"Smith John", "John Smith Jr"},
       {"", "John Smith", ""},
       "John Smith Jr",
       METHOD_SINGLE_PARTIAL_MATCH},
      {{"Jon Smith"}, {"", "Jon A Smith", ""}, "Jon Smith", METHOD_SINGLE_TOKEN_MATCH},
      {{"Mary Ellen Jones Smith"},
       {"", "Mary Jones Brown", ""},
       "Mary Ellen Jones Smith",
       METHOD_SINGLE_TOKEN_MATCH},
      {{"John Smith", "Mary Smith"},
       {"", "John Smith & Mary Smith", ""},
       "John Smith",
       METHOD_COUPLE_MATCH},
      // The position in the name decides, not the order of the list.
      {{"Mary Smith", "John Smith"},
       {"", "John Smith & Mary Smith", ""},
       "John Smith",
       METHOD_COUPLE_MATCH},
      // Both reach position 0 through smith: the list order decides.
      {{"John Smith", "Mary Smith"},
       {"", "Smith, John and Mary", ""},
       "John Smith",
       METHOD_COUPLE_MATCH},
      {{"Mary Smith", "John Smith"},
       {"", "Smith, John and Mary", ""},
       "Mary Smith",
       METHOD_COUPLE_MATCH},
      {{"John Smith", "Mary Smith"},
       {"", "Smith John Mary", "John Smith"},
       "(none)",
       REASON_SEVERAL_TOKEN_MATCHES},
      {{"Jones Family"},
       {"", "", "Payment from Jones Family"},
       "Jones Family",
       METHOD_DESCRIPTION_MATCH},
      // A name of punctuation alone goes straight to the description.
      {{"Jones Family"},
       {"", "--", "Payment from Jones Family"},
       "Jones Family",
       METHOD_DESCRIPTION_MATCH},
      // Description names are plain substrings, not whole words.
      {{"Smith"}, {"", "Bob Brown", "Smithers Ltd"}, "Smith", METHOD_DESCRIPTION_MATCH},
      {{"Smith", "Jones"},
       {"", "Bob Brown", "From Smith and Jones"},
       "(none)",
       REASON_SEVERAL_DESCRIPTION_MATCHES},
      {{"Jon Smith"}, {"", "Jonathan Smithson", ""}, "(none)", REASON_NO_MATCH},
      {{"Smith"}, {"", "", ""}, "(none)", REASON_NO_MATCH},
  };
  for (const auto& c : cases) {
    const ClientIndex index = index_of_names(c.clients);
    const MatchResult result = match_one(index, c.transaction);
    // The transaction name is printed on failure because the cases have no labels, and several of
    // them use the same clients.
    EXPECT_EQ(name_of(result.client), c.expected_client) << c.transaction.name;
    EXPECT_EQ(result.method, c.expected_method) << c.transaction.name;
  }
}

// The first call shows that the ID is trimmed and its letter case ignored, and that it beats a
// name pointing elsewhere. An ID that no client has is no verdict: matching goes on as if the cell
// were empty.
TEST(FindClientMatch, UnknownIdFallsThroughToTheName) {
  const ClientIndex index = index_of({{"A-1", "Alpha"}, {"B-2", "Beta"}});
  EXPECT_EQ(name_of(match_one(index, {" b-2 ", "Alpha", ""}).client), "Beta");
  const MatchResult unknown = match_one(index, {"Z-9", "Alpha", ""});
  EXPECT_EQ(name_of(unknown.client), "Alpha");
  EXPECT_EQ(unknown.method, METHOD_EXACT_CLIENT_NAME);
}

TEST(FindClientMatch, AbsentHeadersSkipTheirStages) {
  const ClientIndex index = index_of({{"A-1", "Alpha"}});
  // All three cells would match the client, so the method that comes back shows which stage was
  // the first to run. With no headers at all, even a row full of matches gives no client.
  const Table table = transaction_table({{"A-1", "Alpha", "Alpha"}});
  const Row row = table.row(0);
  const std::optional<std::string> none;
  EXPECT_EQ(find_client_match(row, index.by_id, index.by_name, none, none, none).method,
            REASON_NO_MATCH);
  EXPECT_EQ(find_client_match(row, index.by_id, index.by_name, none, none, MEMO).method,
            METHOD_DESCRIPTION_MATCH);
  EXPECT_EQ(find_client_match(row, index.by_id, index.by_name, none, NAME, none).method,
            METHOD_EXACT_CLIENT_NAME);
  // A header that the row does not hold reads as an empty cell.
  EXPECT_EQ(find_client_match(row, index.by_id, index.by_name, "Other", "Other", "Other").method,
            REASON_NO_MATCH);
}

// --- The stage functions
// --------------------------------------------------------------------------

TEST(UniqueContainmentMatches, ListsEveryMatchInMapOrder) {
  // "Al" is listed twice to show that a repeated name is reported once, at the place of its first
  // client.
  const ClientIndex index = index_of_names({"Walter Jones", "Al", "Jones", "Bob", "Al"});
  // "al" lies inside "walter jones", and the entry "al" equals the text. "jones" and "bob" do not
  // contain it and are not contained in it.
  EXPECT_EQ(names_of(unique_containment_matches("al", index.by_name)),
            (std::vector<std::string>{"Walter Jones", "Al"}));
  // Here the containment runs the other way: the longer text holds three of the entries, "al"
  // again through "walter". The result follows the client list, not the positions in the text.
  EXPECT_EQ(names_of(unique_containment_matches("walter jones jr", index.by_name)),
            (std::vector<std::string>{"Walter Jones", "Al", "Jones"}));
  EXPECT_TRUE(unique_containment_matches("", index.by_name).empty());
}

TEST(CompatibleNameTokenMatches, WordSetRules) {
  struct Case {
    std::string client;
    std::string text;
    bool compatible;
  };
  const Case cases[] = {
      {"Jon Smith", "Jon A Smith", true},
      {"Ann Bob Dan Eve", "Ann Bob Cal", true},       // 2 shared, 3 - 1, 4 - 2 = 2
      {"Ann Bob Dan Eve Fay", "Ann Bob Cal", false},  // 5 - 2 = 3 beyond the shared words
      {"Ann Bob Eve Fay", "Ann Bob Cal Dan", false},  // 2 shared, fewer than 4 - 1
      {"Ann Bob Cal Dan Eve", "Bob Ann", true},       // the client's words hold the text's
      {"Ann Bob", "Ann Bob Cal Dan Eve", true},       // and the other way round
      {"Ann Bob Cal", "Ann Cal Bob", true},
      {"Ann Bob", "Ann", false},                 // a text with one word matches nothing
      {"Ann", "Ann Bob", false},                 // nor does a client with one word
      {"The Ann Co", "Ann and Bob LLC", false},  // stop words do not count
      {"Ann B Bob", "Ann Bob Z", true},          // nor do single letters
  };
  for (const auto& c : cases) {
    const ClientIndex index = index_of_names({c.client});
    // The index has one client, so the list's size is 1 or 0. The text goes in with its capitals,
    // because this stage reduces it to normalised words itself, unlike the containment stage,
    // which is given normalised text.
    EXPECT_EQ(compatible_name_token_matches(c.text, index.by_name).size(), c.compatible ? 1u : 0u)
        << c.client << " / " << c.text;
  }
}

TEST(NameMatchTokens, DropsShortWordsAndStopWords) {
  EXPECT_EQ(name_match_tokens("The Smith & Jones Co., LLC"),
            (std::set<std::string>{"smith", "jones"}));
  EXPECT_EQ(name_match_tokens("Jon A. Smith, Smith"), (std::set<std::string>{"jon", "smith"}));
  // A name made of company words alone has no name words left. With fewer than two, it can match
  // nothing in the word stage, so "Company Ltd" does not pair up with other companies.
  EXPECT_EQ(name_match_tokens("PLLC Corp Ltd Inc Company"), std::set<std::string>{});
}

TEST(HasCoupleSeparator, AmpersandOrTheWholeWordAnd) {
  // Two of the literals are split in the middle because a hex escape takes in as many hex digits
  // as follow it: written in one piece, the "a" of "and" would become part of the escape. An
  // ampersand needs no boundary, as "AT&T" shows, while the word "and" is refused next to a
  // letter, a digit or an underscore.
  const std::pair<std::string, bool> cases[] = {
      {"Anderson Smith", false},
      {"Smith AND Jones", true},
      {"Smith-and-Jones", true},
      {"Smith_and_Jones", false},
      {"AT&T", true},
      {"And", true},
      {"Smith aNd", true},
      {"Brandy Andy", false},
      {"Smith 2and Jones", false},
      {"Smith\xC2\xA0"
       "and\xC2\xA0Jones",
       true},  // no-break spaces are no word characters
      {"Jos\xC3\xA9"
       "and Ann",
       false},  // a letter outside a-z is a word character
      {"Ann and\xCE\xB1", false},
      {"", false},
  };
  for (const auto& [name, expected] : cases)
    EXPECT_EQ(has_couple_separator(name), expected) << name;
}

// ASCII names take a shorter path; a letter outside ASCII after a space (which makes no "and"
// and keeps any) sends the same name down the general one.
TEST(HasCoupleSeparator, AsciiNamesGiveWhatTheGeneralPathGives) {
  // The pieces can form the word across their joints: "an" + "d" + "-" gives "and-", which
  // separates, while "x" + "and" gives "xand", which does not. The underscore, the letter and the
  // digit are there to spoil the boundary.
  const std::string pieces[] = {"and", "AND", "aNd", "an", "a", "d", "_", " ", "-", "x", "7", "&"};
  // The generator is fixed by the C++ standard, so a seed gives the same sequence on every
  // platform and a failing name can be produced again.
  std::mt19937 random(20261231);
  int separated = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string name;
    // Draws zero to five pieces, so the empty name is tried too.
    for (std::size_t n = random() % 6; n > 0; --n) name += pieces[random() % std::size(pieces)];
    const bool expected = has_couple_separator(name + " \xC3\xA9");
    EXPECT_EQ(has_couple_separator(name), expected) << name;
    separated += expected;
  }
  // Guards against an empty comparison: if hardly any name held a separator, both paths could
  // agree by answering false throughout.
  EXPECT_GT(separated, 1000);
}

TEST(FirstClientInTransactionName, EarliestWordWinsAndClientsWithoutWordsArePassedOver) {
  const ClientIndex index = index_of_names({"Bob Jones", "Mary Smith", "John Smith", "Zed Quux"});
  const Client* bob = &index.clients[0];
  const Client* mary = &index.clients[1];
  const Client* john = &index.clients[2];
  const Client* zed = &index.clients[3];
  auto first = [](std::string_view name, std::vector<const Client*> clients) {
    return name_of(first_client_in_transaction_name(name, clients));
  };
  // In the normalised name, John Smith's earliest word is "john" at 0. Mary Smith's is "smith" at
  // 5, not "mary", since the shared surname counts for both. John wins although Mary is listed
  // first.
  EXPECT_EQ(first("John Smith & Mary Smith", {mary, john}), "John Smith");
  // Bob Jones has no word in the name and is passed over, although he stands first in the list.
  EXPECT_EQ(first("Smith & Mary", {bob, mary}), "Mary Smith");
  EXPECT_EQ(first("Smith, John and Mary", {mary, john}), "Mary Smith");
  // Neither client has a word in the name, so the first of the list is returned; swapping the two
  // would change the result.
  EXPECT_EQ(first("Nobody Here", {zed, bob}), "Zed Quux");
  // Positions count characters of the normalised name: "É" drops out before "jones".
  EXPECT_EQ(first("\xC3\x89 Jones & Mary", {mary, bob}), "Bob Jones");
  EXPECT_EQ(first_client_in_transaction_name("Anyone", {}), nullptr);
}

// --- Indexed matching agrees with the plain scans
// -------------------------------------------------

// Messy names of the kinds that client lists and card reports carry: punctuation, letter case,
// middle initials, company suffixes, couples, short names, names outside a-z, duplicates, and a
// few very long names and texts. With `coined_first_names` (a percentage) first names are made
// up too, so that, as in a long real list, a few first names are common and most words are rare.
class NameMaker {
 public:
  // All random choices go through one generator. Adding or removing a single draw therefore
  // changes every name made after it for the same seed, which can alter which outcomes a test
  // reaches.
  explicit NameMaker(unsigned seed, int coined_first_names = 0)
      : random_(seed), coined_first_names_(coined_first_names) {}

  // Gives 0 to n - 1. n must not be zero, so the lists handed to pick and the client list handed
  // to transaction must not be empty.
  std::size_t below(std::size_t n) { return random_() % n; }
  // The draw is 0 to 99, so 0 percent never holds and 100 percent always does. A draw is used up
  // in either case.
  bool chance(int percent) { return static_cast<int>(below(100)) < percent; }
  // Returns a reference into the list. With a braced list the vector is a temporary, so the string
  // must be used or copied within the same expression, as the callers here do.
  const std::string& pick(const std::vector<std::string>& list) { return list[below(list.size())]; }

  // Three in a hundred names are long ones. Of the rest, three in ten are persons, two companies,
  // one a couple, one an odd name and three a plain first name and surname. The odd names skip the
  // noise and are returned as listed.
  std::string client_name() {
    if (chance(3)) return noisy(long_name());
    switch (below(10)) {
      case 0:
      case 1:
      case 2:
        return noisy(person());
      case 3:
      case 4:
        return noisy(company());
      case 5:
        return noisy(pick(FIRST) + pick({" & ", " and ", " AND "}) + person());
      case 6:
        return pick(ODD);
      default:
        return noisy(pick(FIRST) + " " + pick(LAST));
    }
  }

  // Derives most names from a listed client, changed in a way that aims at a certain stage: a
  // dropped word or an added suffix at the partial match, an inserted initial or reversed words at
  // the word stage, two joined clients at the couple rule. The rest are unrelated, empty or very
  // long. The two clients are drawn independently and may be the same one.
  Transaction transaction(const std::vector<ClientRow>& clients) {
    Transaction t;
    const ClientRow& client = clients[below(clients.size())];
    const ClientRow& other = clients[below(clients.size())];
    std::vector<std::string> words = split(client.name);
    switch (below(12)) {
      case 0:
      case 1:
        t.name = noisy(client.name);
        break;
      case 2:
        // A single word is kept, so that this case does not turn into the empty name, which has a
        // case of its own.
        if (words.size() > 1) words.erase(words.begin() + below(words.size()));
        t.name = noisy(join(words));
        break;
      case 3:
        // The initial goes after the first word, where a middle initial stands. With no words at
        // all it goes to the front, since begin() + 1 would lie past the end.
        words.insert(words.begin() + (words.empty() ? 0 : 1), pick({"A.", "B", "j"}));
        t.name = noisy(join(words));
        break;
      case 4:
        std::reverse(words.begin(), words.end());
        t.name = join(words) + (chance(50) ? ", " + pick(SUFFIX) : "");
        break;
      case 5:
        t.name = noisy(client.name + pick({" & ", " and ", " And ", "/"}) + other.name);
        break;
      case 6:
        // Takes 2 to 9 bytes starting at byte 0, 1 or 2; "John Smith" from 1 with length 4 gives
        // "ohn ". The minimum keeps the start within the name, as substr throws beyond its end.
        // The cut goes by bytes, so it can split a letter outside ASCII and hand malformed UTF-8
        // to the matcher.
        t.name = client.name.substr(std::min(below(3), client.name.size()), 2 + below(8));
        break;
      case 7:
        t.name = client_name();
        break;
      case 8:
        t.name = "";
        break;
      case 9:
        t.name = noisy(client.name + " " + pick(SUFFIX));
        break;
      case 10:
        t.name = long_name() + (chance(50) ? " " + long_name() : "");
        break;
      default:
        t.name = pick({"--", "Card Payment", "Smith", "Jo"});
    }
    switch (below(6)) {
      case 0:
      case 1:
        t.description = "Payment from " + noisy(client.name);
        break;
      case 2:
        // Names two clients in one text, which is what leads to the outcome of several description
        // matches when the name itself has settled nothing.
        t.description = "For " + client.name + " and " + other.name;
        break;
      case 3:
        t.description = pick(COMPANY) + " " + pick(LAST) + " invoice " + std::to_string(below(999));
        break;
      default:
        t.description = "";
    }
    if (chance(15) && !client.id.empty()) t.id = chance(50) ? upper(client.id) : client.id;
    // Overwrites an ID set just before. Client IDs begin with "C-", so this one is unknown to the
    // index and the row must fall through to its name.
    if (chance(5)) t.id = "Z-" + std::to_string(below(9));
    return t;
  }

  // With 400 possible numbers and IDs for about three clients in ten, 1,500 clients get some 450
  // IDs. Many are shared, so the rule that the last client holds an ID is exercised as well.
  std::string client_id() { return chance(30) ? "C-" + std::to_string(below(400)) : std::string(); }

 private:
  // The lists overlap on purpose of the stages: "Smith" is also a first name and "Mary" also a
  // surname, "Al" lies inside "Walter", "Ann" inside "Anna" and "Smith" inside "Smithson". This
  // yields containments and shared words that are not the same person.
  static inline const std::vector<std::string> FIRST = {
      "John", "Jon", "Mary",        "Ellen",      "Al", "Walter", "Ann",
      "Anna", "Bob", "Jos\xC3\xA9", "Zo\xC3\xAB", "Li", "Jo",     "Smith"};
  static inline const std::vector<std::string> LAST = {"Smith",   "Smithson", "Jones",  "Anderson",
                                                       "Brown",   "O'Brien",  "Lee",    "Walters",
                                                       "Alvarez", "Nguyen",   "Family", "Mary"};
  static inline const std::vector<std::string> COMPANY = {
      "Acme", "Dental", "Group", "Family", "Services", "Health", "Bakery", "North", "Jones"};
  static inline const std::vector<std::string> SUFFIX = {"Jr",   "Sr.",  "LLC", "Inc.", "Co.",
                                                         "PLLC", "Corp", "Ltd", "III",  "The"};
  static inline const std::vector<std::string> ODD = {
      "Al", "!!!", "\xCE\xA8 \xCE\x94", "Li", "A", "x-y", "Smith", "Jones Family", "\xC3\x89mile"};

  // Splits at single spaces and drops empty words, so leading and repeated spaces vanish. For "a
  // b" the starts are 0, 2 and 4; the last is past the size 3 and ends the loop.
  static std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> words;
    std::size_t start = 0;
    while (start <= text.size()) {
      std::size_t end = text.find(' ', start);
      if (end == std::string::npos) end = text.size();
      if (end > start) words.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return words;
  }
  static std::string join(const std::vector<std::string>& words) {
    std::string text;
    for (const auto& w : words) text += (text.empty() ? "" : " ") + w;
    return text;
  }
  static std::string upper(std::string text) {
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // the bytes of letters outside ASCII have where char is signed.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
  }

  // A made-up surname, so that most names are rare and the single-match outcomes occur too.
  std::string coined() {
    static const std::vector<std::string> syllables = {"Ka",  "lo", "mi",  "ren", "tor",
                                                       "vel", "sa", "dun", "bri", "el"};
    // One syllable and one or two more: at most 100 + 1,000 = 1,100 different words. Coined names
    // are thus rare next to the fixed lists but still repeat in a long client list.
    std::string word = pick(syllables);
    for (std::size_t n = 1 + below(2); n > 0; --n) word += pick(syllables);
    word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
    return word;
  }
  // Nine to fourteen words, such as a trust or a list of family members.
  std::string long_name() {
    std::string name = pick(LAST);
    for (std::size_t n = 8 + below(6); n > 0; --n) {
      name += " " + (chance(50) ? coined() : pick(chance(50) ? FIRST : COMPANY));
    }
    return name;
  }
  std::string person() {
    std::string name = chance(coined_first_names_) ? coined() : pick(FIRST);
    if (chance(25)) name += " " + pick({"A.", "J", "Ellen", "Mary"});
    name += " " + (chance(50) ? coined() : pick(LAST));
    if (chance(20)) name += " " + pick(SUFFIX);
    return name;
  }
  std::string company() {
    std::string name = chance(20) ? "The " : "";
    name += pick(COMPANY) + " " + (chance(50) ? coined() : pick(COMPANY));
    if (chance(50)) name += ", " + pick(SUFFIX);
    return name;
  }
  // Four in six names stay as they are. The others become upper case, lower case, or get padding,
  // a final full stop and some spaces turned into punctuation, such as "  Mary-Ann." for "Mary
  // Ann". Normalising should undo all of this.
  std::string noisy(std::string name) {
    switch (below(6)) {
      case 0:
        return upper(name);
      case 1:
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return name;
      case 2:
        for (char& c : name) {
          if (c == ' ' && chance(50)) c = pick({"-", ",", "."})[0];
        }
        return "  " + name + ".";
      default:
        return name;
    }
  }

  std::mt19937 random_;
  int coined_first_names_;
};

// Matches row r of `table` with the index and with the plain scans, and compares the results and
// the full match lists of each stage; returns the method of the indexed result.
std::string_view expect_same_as_scans(const ClientIndex& index, const reference::ScanIndex& scan,
                                      const Table& table, std::size_t r, const Transaction& t) {
  const Row row = table.row(r);
  // Both matchers return pointers into the same client list, as the scan index is made from this
  // index's name map, so comparing pointers tells apart even clients with equal names. The by-ID
  // map is shared by both, so its contents are checked by the hand-written tests instead.
  const MatchResult fast = find_client_match(row, index.by_id, index.by_name, ID, NAME, MEMO);
  const MatchResult slow = reference::find_client_match(row, index.by_id, scan, ID, NAME, MEMO);
  EXPECT_EQ(fast.client, slow.client) << t.name << " | " << t.description;
  EXPECT_EQ(fast.method, slow.method) << t.name << " | " << t.description;

  // The full lists too, where the cascade may stop counting early.
  const std::string name = normalize_name(t.name);
  EXPECT_EQ(unique_containment_matches(name, index.by_name),
            reference::unique_containment_matches(name, scan))
      << t.name;
  EXPECT_EQ(compatible_name_token_matches(name, index.by_name),
            reference::compatible_name_token_matches(name, scan))
      << t.name;
  const std::string description = normalize_name(t.description);
  std::vector<const Client*> named;
  // This lookup returns entry positions, not clients. They are turned into pointers so that
  // content and order can be compared with the scan's list.
  for (std::size_t e : index.by_name.entries_within(description)) {
    named.push_back(index.by_name.entries()[e].client);
  }
  EXPECT_EQ(named, reference::description_matches(description, scan)) << t.description;

  // Without the ID and name columns every row reaches the description stage.
  const MatchResult by_description =
      find_client_match(row, index.by_id, index.by_name, std::nullopt, std::nullopt, MEMO);
  const MatchResult by_description_scan =
      reference::find_client_match(row, index.by_id, scan, std::nullopt, std::nullopt, MEMO);
  EXPECT_EQ(by_description.client, by_description_scan.client) << t.description;
  EXPECT_EQ(by_description.method, by_description_scan.method) << t.description;
  return fast.method;
}

// All ten texts a result can carry. A new outcome has to be added here too, or nothing checks that
// the random names reach it.
const std::vector<std::string_view> EVERY_OUTCOME = {METHOD_EXACT_CLIENT_ID,
                                                     METHOD_EXACT_CLIENT_NAME,
                                                     METHOD_SINGLE_PARTIAL_MATCH,
                                                     METHOD_SINGLE_TOKEN_MATCH,
                                                     METHOD_COUPLE_MATCH,
                                                     METHOD_DESCRIPTION_MATCH,
                                                     REASON_SEVERAL_PARTIAL_MATCHES,
                                                     REASON_SEVERAL_TOKEN_MATCHES,
                                                     REASON_SEVERAL_DESCRIPTION_MATCHES,
                                                     REASON_NO_MATCH};

TEST(FindClientMatch, IndexedMatchingGivesTheSameResultsAsPlainScans) {
  for (unsigned seed : {1u, 2u}) {
    NameMaker maker(seed);
    std::vector<ClientRow> clients;
    for (int i = 0; i < 1500; ++i) clients.push_back({maker.client_id(), maker.client_name()});
    std::vector<Transaction> transactions;
    // The clients must be complete before the first transaction is drawn, since the transactions
    // pick their names and IDs from this list.
    for (int i = 0; i < 2500; ++i) transactions.push_back(maker.transaction(clients));

    const ClientIndex index = index_of(clients);
    const reference::ScanIndex scan = reference::make_scan_index(index.by_name);
    const Table table = transaction_table(transactions);
    std::map<std::string_view, int> methods;
    for (std::size_t r = 0; r < table.size(); ++r) {
      ++methods[expect_same_as_scans(index, scan, table, r, transactions[r])];
      // The helper's expectations record a failure without stopping. Checking after each row ends
      // the test at the first bad one, with its seed and row number, instead of printing
      // thousands.
      ASSERT_FALSE(HasFailure()) << "seed " << seed << ", row " << r;
    }
    // The messy names reach every outcome of the cascade.
    for (std::string_view method : EVERY_OUTCOME) {
      // Looking up a method that never occurred inserts it with 0, so a missing outcome fails here
      // by name.
      EXPECT_GT(methods[method], 0) << seed << ": " << method;
    }
  }
}

// The same at the size of a long client list, where a few first names are shared by hundreds of
// clients: 5,000 clients and 100,000 transactions, all matched through the index and a spread
// sample of them compared with the plain scans, which take far longer per row.
TEST(FindClientMatch, IndexedMatchingGivesTheSameResultsAsPlainScansAtScale) {
  // Sixty percent of the persons' first names are coined, which makes the fixed first names less
  // dominant than in the smaller test.
  NameMaker maker(3, 60);
  std::vector<ClientRow> clients;
  for (int i = 0; i < 5000; ++i) clients.push_back({maker.client_id(), maker.client_name()});
  std::vector<Transaction> transactions;
  for (int i = 0; i < 100000; ++i) transactions.push_back(maker.transaction(clients));

  const ClientIndex index = index_of(clients);
  const reference::ScanIndex scan = reference::make_scan_index(index.by_name);
  const Table table = transaction_table(transactions);
  std::map<std::string_view, int> methods;
  for (std::size_t r = 0; r < table.size(); ++r) {
    // Compares rows 0, 97, 194 and so on, 1,031 of the 100,000. The counts below come from these
    // rows alone, so the sample itself must reach all ten outcomes.
    if (r % 97 == 0) {
      ++methods[expect_same_as_scans(index, scan, table, r, transactions[r])];
      ASSERT_FALSE(HasFailure()) << "row " << r;
    } else {
      const MatchResult match =
          find_client_match(table.row(r), index.by_id, index.by_name, ID, NAME, MEMO);
      // A row outside the sample is still matched and must carry a method text, but its client is
      // not compared.
      ASSERT_FALSE(match.method.empty());
    }
  }
  for (std::string_view method : EVERY_OUTCOME) EXPECT_GT(methods[method], 0) << method;
}

// At the size of the longest client lists the index is built for, 100,000 clients with mostly
// made-up names, the index still finds what the plain scans find, the candidates included.
TEST(FindClientMatch, IndexedMatchingGivesTheSameResultsAsPlainScansWithAHundredThousandClients) {
  NameMaker maker(4, 80);
  std::vector<ClientRow> clients;
  for (int i = 0; i < 100000; ++i) clients.push_back({maker.client_id(), maker.client_name()});
  std::vector<Transaction> transactions;
  for (int i = 0; i < 200; ++i) transactions.push_back(maker.transaction(clients));

  const ClientIndex index = index_of(clients);
  const reference::ScanIndex scan = reference::make_scan_index(index.by_name);
  const Table table = transaction_table(transactions);
  // The finder is built once and used for many rows. It must give the same candidates as the
  // function that scores the whole client list, which serves as the yardstick here.
  const CandidateFinder finder(index);
  std::map<std::string_view, int> methods;
  for (std::size_t r = 0; r < table.size(); ++r) {
    const std::string_view method = expect_same_as_scans(index, scan, table, r, transactions[r]);
    ++methods[method];
    if (r % 25 == 0) {  // scoring every client is slow
      EXPECT_EQ(finder.find(table.row(r), NAME, MEMO),
                likely_client_candidates(table.row(r), index, NAME, MEMO))
          << transactions[r].name << " | " << transactions[r].description;
    }
    ASSERT_FALSE(HasFailure()) << "row " << r;
  }
  // Entries are added only for methods that occurred, so the size counts distinct outcomes. With
  // just 200 rows the rarer ones may be absent, hence eight of the ten suffice.
  EXPECT_GE(methods.size(), 8u);
}

// The whole pass, whose rows are matched in blocks on several threads: every row as the plain
// scans match it (every row at the smaller size, a spread sample at the larger), and the same
// result, row for row, list for list and total for total, with one thread and with several.
struct PassCase {
  unsigned seed;
  // The percentage handed to NameMaker; 0 takes all first names from its fixed list.
  int coined_first_names;
  int clients;
  int transactions;
  std::size_t compare_every;  // rows compared with the plain scans
};

// The two results come from separate runs, each with its own client index, so they are compared by
// texts and numbers and not by client pointers.
void expect_same_pass(const CorrelationResult& one, const CorrelationResult& several) {
  // A size mismatch must end the function before the loop indexes the shorter list. It returns
  // from this helper only, so the caller has to check for failures itself.
  ASSERT_EQ(one.diagnostics.size(), several.diagnostics.size());
  for (std::size_t i = 0; i < one.diagnostics.size(); ++i) {
    const DiagnosticsView a = one.diagnostics_view(i);
    const DiagnosticsView b = several.diagnostics_view(i);
    ASSERT_EQ(a.cells(), b.cells()) << "row " << i;
  }
  ASSERT_EQ(one.unmatched.size(), several.unmatched.size());
  for (std::size_t i = 0; i < one.unmatched.size(); ++i) {
    EXPECT_EQ(one.unmatched[i].cells(), several.unmatched[i].cells()) << "unmatched " << i;
  }
  ASSERT_EQ(one.client_totals.size(), several.client_totals.size());
  for (std::size_t i = 0; i < one.client_totals.size(); ++i) {
    const ClientTotal& a = one.client_totals[i];
    const ClientTotal& b = several.client_totals[i];
    EXPECT_EQ(std::tie(a.name, a.zip_code, a.count), std::tie(b.name, b.zip_code, b.count));
    EXPECT_EQ(a.gross.to_string(), b.gross.to_string()) << a.name;
    EXPECT_EQ(a.net.to_string(), b.net.to_string()) << a.name;
  }
  ASSERT_EQ(one.zip_totals.size(), several.zip_totals.size());
  for (std::size_t i = 0; i < one.zip_totals.size(); ++i) {
    EXPECT_EQ(one.zip_totals[i].gross.to_string(), several.zip_totals[i].gross.to_string());
    EXPECT_EQ(one.zip_totals[i].net.to_string(), several.zip_totals[i].net.to_string());
  }
  EXPECT_EQ(one.metadata.skipped_negative_count, several.metadata.skipped_negative_count);
  EXPECT_EQ(one.metadata.negative_non_payout_count, several.metadata.negative_non_payout_count);
  EXPECT_EQ(one.metadata.missing_zip_clients, several.metadata.missing_zip_clients);
}

TEST(ThreadedPass, MatchesAsThePlainScansWithAnyNumberOfThreads) {
  for (const PassCase& c : {PassCase{1, 0, 1500, 2500, 1}, PassCase{2, 0, 1500, 2500, 1},
                            PassCase{3, 60, 5000, 100000, 97}}) {
    NameMaker maker(c.seed, c.coined_first_names);
    // The amounts have their own generator, so changing how they are drawn leaves the names of the
    // same seed as they are.
    std::mt19937 amounts(c.seed);
    TableBuilder client_rows({ID, NAME, ZIP, CITY});
    for (int i = 0; i < c.clients; ++i) {
      // Some clients without a ZIP code, so the pass lists names to complete.
      const std::vector<std::string> cells = {maker.client_id(), maker.client_name(),
                                              i % 50 == 0 ? "" : std::to_string(97000 + i % 300),
                                              ""};
      client_rows.add_row(std::span<const std::string>(cells));
    }
    const Table clients = std::move(client_rows).finish();
    std::vector<ClientRow> index_rows;
    // Reads the clients back from the finished table, so the transactions are derived from the
    // very names and IDs that the pass will see.
    for (std::size_t r = 0; r < clients.size(); ++r) {
      index_rows.push_back({std::string(clients.cell(r, 0)), std::string(clients.cell(r, 1))});
    }
    std::vector<Transaction> transactions;
    TableBuilder transaction_rows({ID, NAME, MEMO, "Type", "Gross", "Net"});
    for (int i = 0; i < c.transactions; ++i) {
      const Transaction t = maker.transaction(index_rows);
      transactions.push_back(t);
      const bool payout = amounts() % 40 == 0;
      // The cast comes before the subtraction, as the unsigned draw would wrap around instead of
      // going below zero. Payouts range from -200000 to -1 cents and so are always negative;
      // charges range from -20000 to 179999, about one in ten negative.
      const long cents = static_cast<long>(amounts() % 200000) - (payout ? 200000 : 20000);
      // The sign is written apart from the digits because whole units of 0 would lose it: -5 cents
      // gives "-", "0" and, from 105 without its first digit, "05", together "-0.05".
      const std::string gross = (cents < 0 ? "-" : "") + std::to_string(std::labs(cents) / 100) +
                                "." + std::to_string(100 + std::labs(cents) % 100).substr(1);
      const std::vector<std::string> cells = {t.id,          t.name,
                                              t.description, payout ? "Payout" : "Charge",
                                              gross,         amounts() % 7 == 0 ? "(1.5)" : gross};
      transaction_rows.add_row(std::span<const std::string>(cells));
    }
    const Table table = std::move(transaction_rows).finish();

    ReportArgs args;
    args.apportionment_file = "/nonexistent/apportionment_zips.xlsx";
    args.client_id_column = ID;
    args.client_name_column = NAME;
    args.zip_column = ZIP;
    args.transaction_name_column = NAME;
    args.description_column = MEMO;
    args.transaction_type_column = "Type";
    args.gross_column = "Gross";
    args.net_column = "Net";
    args.threads = 1;
    // A fixed date keeps the results independent of the day on which the test runs.
    const auto today = std::chrono::year_month_day{std::chrono::year(2026), std::chrono::month(3),
                                                   std::chrono::day(1)};
    const CorrelationResult one = correlate(clients, table, args, today);
    // Nothing but the thread count changes between the two runs, so any difference comes from
    // dividing the rows among threads.
    args.threads = 3;
    const CorrelationResult several = correlate(clients, table, args, today);
    expect_same_pass(one, several);
    ASSERT_FALSE(HasFailure()) << "seed " << c.seed;

    // Made from the index inside the second result, which the lookups below also use. That result
    // must stay alive as long as the scan index.
    const reference::ScanIndex scan = reference::make_scan_index(several.client_index.by_name);
    // Candidates are worked out once per name and description; each row still gets its own.
    const CandidateFinder finder(several.client_index);
    std::size_t payouts = 0;
    for (std::size_t r = 0; r < several.diagnostics.size(); ++r) {
      const DiagnosticsView d = several.diagnostics_view(r);
      // Counted before the sampling condition, so payouts on rows outside the sample are included.
      // Skipped payouts are not matched, which leaves nothing to compare with the scans.
      if (d.status == MatchStatus::skipped_payout) ++payouts;
      if (r % c.compare_every != 0 || d.status == MatchStatus::skipped_payout) continue;
      // The diagnostics hold one row per transaction in table order, whichever thread matched it,
      // so position r means the same row in both.
      const MatchResult slow = reference::find_client_match(
          table.row(r), several.client_index.by_id, scan, ID, NAME, MEMO);
      EXPECT_EQ(d.method_or_reason, slow.method) << transactions[r].name;
      EXPECT_EQ(d.matched_client, slow.client ? std::string_view(slow.client->name) : "")
          << transactions[r].name;
      // Candidates are compared just for rows without a client, where they are offered in place of
      // a match.
      if (!slow.client) {
        EXPECT_EQ(d.candidates, finder.find(table.row(r), NAME, MEMO));
      }
      ASSERT_FALSE(HasFailure()) << "seed " << c.seed << ", row " << r;
    }
    // Makes sure that the data led to both skipped payouts and unmatched rows, so the comparisons
    // of those parts were not made on empty lists.
    EXPECT_GT(payouts, 0u);
    EXPECT_GT(several.unmatched.size(), 0u);
  }
}

}  // namespace
}  // namespace ledgerloom
