/*
 * Checks decimal arithmetic, amount parsing, number conversion and partial sums from two sides:
 * tables of hand-picked cases, and random cases whose answers come from Python's decimal module.
 * The tables mostly compare written text instead of values, because numeric equality cannot see a
 * lost trailing zero or the sign of a zero. For the random part, a list of operations is built and
 * computed here, written to a file one per line, run through a Python script, and the two result
 * lists are matched by position. Later operations name earlier results by their place in that
 * list, so cases may only be appended, never reordered or dropped. The last test uses the same
 * random text generator to compare sums made in parts with sums made in turn.
 */
#include "engine/base/money.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/base/error.h"

namespace ledgerloom {
namespace {

// Builds an operand from a literal. A text that is no decimal is reported as a failure and then
// replaced by zero, so the test runs on without reading an empty optional.
Money M(std::string_view text) {
  std::optional<Money> m = Money::from_decimal_text(text);
  if (!m) ADD_FAILURE() << "not a decimal: " << text;
  return m.value_or(Money());
}

struct TextCase {
  std::string input;
  std::string expected;
};

TEST(ParseMoney, DropsEverythingButDigitsPointAndMinus) {
  const TextCase cases[] = {
      {"$1,234.56", "1234.56"},
      {"(45.00)", "-45.00"},
      {"-$12", "-12"},
      {"USD 1,000", "1000"},
      {"5 CR", "5"},
      {"N/A", "0"},
      {"", "0"},
      {"-", "0"},
      {".", "0"},
      {"-.", "0"},
      {"(-)", "0"},
      {"()", "0"},
      {"(-5)", "5"},  // the two minus signs cancel
      {"1 234,50", "123450"},
      {"+7", "7"},
      {"12.", "12"},
      {".5", "0.5"},
      {"-.5", "-0.5"},
      {"-0", "-0"},
      {"(0.00)", "0.00"},  // negating zero gives positive zero
      {"0012.3400", "12.3400"},
      {"\u20AC12,50", "1250"},             // euro sign and comma vanish
      {" \u00A0(12.5)\u00A0\t", "-12.5"},  // parentheses inside white space
      {"(12.5", "12.5"},                   // unbalanced: not negative
      {"\uFF11\uFF123", "3"},              // full-width digits are dropped
      {"1234567890123456789012345678.678901234567890123456789",
       "1234567890123456789012345678.678901234567890123456789"},  // 28 digits before the point
      {"-0000000000000000000000000000000000001.5", "-1.5"},  // leading zeros are no digits held
      // U+2212 MINUS SIGN, as typeset text and some exports write it, is a minus.
      {"\u22125", "-5"},
      {"\u2212$1,234.56", "-1234.56"},
      {"$\u221212", "-12"},
      {"(\u22125)", "5"},
      {"\u2212.5", "-0.5"},
      // An "e" that is no exponent.
      {"5 EUR", "5"},
      {"3E", "3"},
      {"E5", "5"},
      {"12 e 3", "123"},
      {"-0.000000000000000000000000000000000000000000001", "-1E-45"},
  };
  // Texts are compared, not values: "-0" and "0", or "0.00" and "0", are equal as numbers, yet
  // which of them comes out is part of what the table fixes.
  for (const auto& c : cases) {
    const Money m = parse_money(c.input);
    // An expected text with an "E" selects the scientific form, which keeps the case of 45 decimal
    // places short; the rest are compared in plain notation.
    const std::string text =
        c.expected.find('E') == std::string::npos ? m.to_plain_string() : m.to_string();
    EXPECT_EQ(text, c.expected) << c.input;
  }
}

TEST(ParseMoney, RejectsWhatIsNoNumberQuotingTheTextAsReceived) {
  // Dropping characters does not rescue these: "5-" and "(1-)" keep a minus after the digit, and
  // "1.2.3" keeps two points. The U+2212 cases also show that the message must quote the text as
  // received, not the one with the sign already replaced.
  const std::string cases[] = {
      "1.2.3", "12-34", "--5", "1.5E-3", "5-", "(1-)", " 1.2.3 ", "1..2", "(5)-",
      // Exponent forms, whatever the exponent's sign: dropping the "E" would make another number.
      "1.5E+2", "1e308", "1E5", "2.8421709430404007E-14", "(1E+21)", "$1.5e2", "12.E3", "-1.5e-3",
      "1.5E\u22123",
      // A minus sign is a minus like any other.
      "\u2212\u22125", "12\u221234",
      // More integer digits than sums hold exactly.
      "12345678901234567890123456789", "-12345678901234567890123456789.5",
      "123456789012345678901234567890123456789012345.678901", std::string(1000, '9'),
      "$" + std::string(400, '1') + ".00"};
  for (const auto& text : cases) {
    // A try block instead of EXPECT_THROW, because the message is checked as well as the type.
    try {
      parse_money(text);
      ADD_FAILURE() << "parsed: " << text;
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), "Could not parse amount: '" + text + "'");
    }
  }
}

TEST(PlainNumberText, WritesANumberInExponentFormInPlainNotationExactly) {
  // The limit of 80 characters counts the sign, the "0" and the point. "1E+79" is a 1 and 79
  // zeros, 80 characters, and is kept; "-1E+79" would need 81 and is absent. On the small side
  // "1E-78" is "0.", 77 zeros and a 1, again 80. Digits held are kept too: "1.50E+1" is 150 with
  // one decimal place left, so "15.0", while a zero with a positive exponent gains no zeros.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"1.5E+2", "150"},
      {"1E+21", "1000000000000000000000"},
      {"1E+021", "1000000000000000000000"},
      {"2.8421709430404007E-14", "0.000000000000028421709430404007"},
      {"-1.5e-007", "-0.00000015"},
      {"+1.5e2", "150"},
      {"1.50E+1", "15.0"},
      {".5E1", "5"},
      {"5.E1", "50"},
      {"00012E-1", "1.2"},
      {"0E+3", "0"},
      {"-0E+0", "-0"},
      {"0.0E-2", "0.000"},
      {" 1e3\n", "1000"},
      {"1E" + std::string(40, '0') + "2", "100"},
      {"1E+79", "1" + std::string(79, '0')},    // the longest plain text kept
      {"-1E+78", "-1" + std::string(78, '0')},  // the sign counts
      {"-1E+79", std::nullopt},
      {"1E+80", std::nullopt},
      {"1E-78", "0." + std::string(77, '0') + "1"},
      {"1E-79", std::nullopt},
      {"4.9406564584124654E-324", std::nullopt},
      {"1.7976931348623157E+308", std::nullopt},
      {"1E+99999999999999999999", std::nullopt},
      {"150", std::nullopt},  // no exponent: the stored text stands
      {"1.5", std::nullopt},
      {"1.5E", std::nullopt},
      {"1.5E+", std::nullopt},
      {"E5", std::nullopt},
      {".E5", std::nullopt},
      {"1.5E2.0", std::nullopt},
      {"1,5E2", std::nullopt},
      {"--1E2", std::nullopt},
      {"1E2 3", std::nullopt},
      {"INF", std::nullopt},
      {"NaN", std::nullopt},
      {"0x1p3", std::nullopt},
  };
  for (const auto& [stored, plain] : cases) EXPECT_EQ(plain_number_text(stored), plain) << stored;
}

TEST(MoneyToNumber, RoundsToCentsHalvesAwayFromZero) {
  // Several inputs are exact halves in decimal but not in binary: the double nearest to 2.675 lies
  // slightly below it, so rounding after conversion would give 2.67. Getting 2.68 requires
  // rounding to cents while the amount is still decimal. In the longest case the cents carry into
  // the integer part, giving 12345678901234568, which a double holds exactly.
  const struct {
    std::string input;
    double expected;
  } cases[] = {
      {"0.005", 0.01},         {"-0.005", -0.01}, {"1234.5", 1234.5},
      {"2.675", 2.68},         {"-2.675", -2.68}, {"1.005", 1.01},
      {"2.665", 2.67},         {"0.0049", 0.0},   {"(45.00)", -45.0},
      {"$1,234.565", 1234.57}, {"0.1", 0.1},      {"12345678901234567.995", 12345678901234568.0},
  };
  for (const auto& c : cases) {
    // Both overloads must give the identical double, so the comparison allows no tolerance.
    EXPECT_EQ(money_to_number(c.input), c.expected) << c.input;
    EXPECT_EQ(money_to_number(parse_money(c.input)), c.expected) << c.input;
  }
  EXPECT_THROW(money_to_number("1.2.3"), Error);
}

TEST(Money, ArithmeticRoundsTo28DigitsHalfEvenAndKeepsSignedZeros) {
  // Around the 28-digit limit: 1000000000000000000000000000.5 is an exact half over an even digit
  // and stays, the same with ...001.5 goes up to ...002, and any nonzero digit after the 5 makes
  // it more than a half. An exact quotient prefers the dividend's exponent minus the divisor's:
  // 100 / 0.5 has 0 - (-1) = 1, so 200 is held as 20 tens and written "2.0E+2".
  const struct {
    char op;
    std::string a, b, expected;
  } cases[] = {
      {'+', "0", "-0", "0"},
      {'+', "-0", "-0", "-0"},
      {'+', "-0.00", "-0", "-0.00"},
      {'-', "1", "1", "0"},
      {'+', "-1.0", "1", "0.0"},
      {'-', "-0", "0", "-0"},
      {'+', "1.10", "2.2", "3.30"},
      {'+', "9999999999999999999999999999", "1", "1.000000000000000000000000000E+28"},
      {'+', "1000000000000000000000000000.5", "0", "1000000000000000000000000000"},
      {'+', "1000000000000000000000000001.5", "0", "1000000000000000000000000002"},
      {'+', "1000000000000000000000000000.50000000001", "0", "1000000000000000000000000001"},
      {'+', "1", "0.00000000000000000000000000000000000000000000000001",
       "1.000000000000000000000000000"},
      {'-', "1", "0.00000000000000000000000000000000000000000000000001",
       "1.000000000000000000000000000"},
      {'-', "1", "0.00000000000000000000000000006", "0.9999999999999999999999999999"},
      {'*', "-0", "5", "-0"},
      {'*', "1.5", "1.5", "2.25"},
      {'*', "0.3333333333333333333333333333", "100", "33.33333333333333333333333333"},
      {'/', "1", "3", "0.3333333333333333333333333333"},
      {'/', "2", "3", "0.6666666666666666666666666667"},
      {'/', "-1", "8", "-0.125"},
      {'/', "10", "4", "2.5"},
      {'/', "1.00", "4", "0.25"},
      {'/', "100", "0.5", "2.0E+2"},
      {'/', "10", "0.5", "2E+1"},
      {'/', "0", "-5", "-0"},
      // Long divisions whose first guessed quotient digit is one too large.
      {'/', "96239598677514464522742903801887230600461660545959699924482584349875386390",
       "702478822463609230205830677", "1.369999999999999999779980571E+47"},
      {'/', "55424240105857164233551978356708286488247843371153669726528182112",
       "527849905770068230958016443", "1.049999999999999999677185731E+38"},
      {'/', "0.00", "5", "0.00"},
  };
  for (const auto& c : cases) {
    const Money a = M(c.a);
    const Money b = M(c.b);
    const Money r = c.op == '+' ? a + b : c.op == '-' ? a - b : c.op == '*' ? a * b : a / b;
    // Written in full form so that the exponent and the sign of a zero count, not only the value.
    EXPECT_EQ(r.to_string(), c.expected) << c.a << ' ' << c.op << ' ' << c.b;
  }
  // Negation and abs() act like arithmetic, not like a flip of the sign: a zero comes out
  // positive, whereas the product of -0 and 5 above keeps its minus.
  EXPECT_EQ((-M("0")).to_string(), "0");
  EXPECT_EQ((-M("-0.00")).to_string(), "0.00");
  EXPECT_EQ(M("-0").abs().to_string(), "0");
  // Negating also rounds: the 29 digits end in ...6789, so the last one is cut and the one before
  // it goes from 8 to 9.
  EXPECT_EQ((-M("12345678901234567890123456789")).to_string(),
            "-1.234567890123456789012345679E+28");
  // A zero divisor is recognised whatever its sign or number of decimal places.
  EXPECT_THROW(M("1") / M("-0.0"), Error);
}

TEST(Money, QuantizeIsExactWithTheChosenRounding) {
  // Halves to even: 2.665 goes to 2.66 and 2.675 to 2.68, but 2.6650001 is more than a half and
  // goes up, so every dropped digit has to count, not just the first. Negative places round left
  // of the point: 1250 at -2 is 12.5 hundreds, which goes to 12 hundreds, "1.2E+3". The last case
  // keeps 32 digits, more than arithmetic would leave.
  const struct {
    std::string value;
    int places;
    Rounding rounding;
    std::string expected;
  } cases[] = {
      {"2.675", 2, Rounding::half_away_from_zero, "2.68"},
      {"-2.675", 2, Rounding::half_away_from_zero, "-2.68"},
      {"2.665", 2, Rounding::half_even, "2.66"},
      {"2.675", 2, Rounding::half_even, "2.68"},
      {"2.6650001", 2, Rounding::half_even, "2.67"},
      {"-0.001", 2, Rounding::half_even, "-0.00"},
      {"0.995", 2, Rounding::half_away_from_zero, "1.00"},
      {"1", 2, Rounding::half_even, "1.00"},
      {"1250", -2, Rounding::half_even, "1.2E+3"},
      {"123456789012345678901234567890.125", 2, Rounding::half_even,
       "123456789012345678901234567890.12"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(M(c.value).quantize(c.places, c.rounding).to_string(), c.expected) << c.value;
  }
}

TEST(Money, WritesPlainAndScientificTextLikeADecimalContext) {
  // The place of the leading digit decides the form: 0.000001 has it at the sixth decimal and
  // stays plain, 0.0000001 has it at the seventh and turns to "1E-7". Plain notation never
  // switches.
  const struct {
    std::string value, plain, scientific;
  } cases[] = {
      {"12.50", "12.50", "12.50"},
      {"-0.00", "-0.00", "-0.00"},
      {"0.000001", "0.000001", "0.000001"},
      {"0.0000001", "0.0000001", "1E-7"},
      {"-0.00000012", "-0.00000012", "-1.2E-7"},
      {"1000", "1000", "1000"},
      {".5", "0.5", "0.5"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(M(c.value).to_plain_string(), c.plain);
    EXPECT_EQ(M(c.value).to_string(), c.scientific);
  }
}

TEST(Money, ReadsOnlyPlainDecimalTexts) {
  // Stricter than parse_money, which reads "", "-", "." and "-." as zero and drops a "+" or a
  // space. Here each of these is absent.
  for (const char* text : {"", "-", ".", "-.", "+1", " 1", "1E0", "1.2.3", "--1", "1-", "0x10"}) {
    EXPECT_FALSE(Money::from_decimal_text(text).has_value()) << text;
  }
}

TEST(Money, ComparesNumerically) {
  EXPECT_EQ(M("1.50"), M("1.5"));
  EXPECT_EQ(M("-0"), M("0.000"));
  EXPECT_LT(M("-0.01"), M("-0"));
  // Comparison must not round: cut to 28 digits the left side would become 1.5 and the two would
  // be equal.
  EXPECT_LT(M("1.49999999999999999999999999999999999999999"), M("1.5"));
  // Digits alone would mislead, since 100 is less than 99999; the exponents have to be brought in
  // line first. With both values negative, as in the next check, the order turns round.
  EXPECT_GT(M("100"), M("99.999"));
  EXPECT_LT(M("-100"), M("-99.999"));
  EXPECT_TRUE(M("-0.01").is_negative());
  EXPECT_FALSE(M("-0").is_negative());
  EXPECT_TRUE(M("-0.000").is_zero());
  // The lowest 64-bit integer is written as a subtraction because its magnitude does not fit the
  // type as a literal. For the same reason from_integer cannot get the magnitude by negating the
  // value in that type.
  EXPECT_EQ(Money::from_integer(-9223372036854775807 - 1).to_string(), "-9223372036854775808");
}

// ---------------------------------------------------------------------------------------------
// Property test: random values and operations, the same cases computed by Python's decimal module.

struct Oracle {
  // The list of cases shared by both sides. A case's index is its line in the input file and the k
  // of its reference "#k", so a case can only refer to ones added before it.
  struct Case {
    std::string line;      // the operation as written for the oracle
    std::string expected;  // our result, or "#double" for a float to compare as a number
    // Meaningful only when `expected` is "#double".
    double number = 0;
    // True only when a computation gave a decimal; it stays false after an Error and for text and
    // number cases, whose `value` is just the default zero.
    bool has_value = false;
    Money value;
  };

  std::vector<Case> cases;

  // Adds a case whose result is a decimal; returns its reference "#k".
  std::string value_case(const std::string& line, const std::function<Money()>& compute) {
    Case c;
    c.line = line;
    // The computation runs here, once, before the method returns, so callers may pass lambdas that
    // capture their locals by reference.
    try {
      c.value = compute();
      c.expected = c.value.to_string();
      c.has_value = true;
    } catch (const Error&) {
      // Any Error is recorded under this one word, so a case that could raise for another reason,
      // such as a zero divisor, must not be added.
      c.expected = "overflow";
    }
    cases.push_back(std::move(c));
    // Taken after the push, so the new case is the last one: the first case ever added is "#0".
    return "#" + std::to_string(cases.size() - 1);
  }

  // For results that are text and not a decimal to compute with, such as a comparison's sign. No
  // reference is returned, so nothing later builds on the case.
  void text_case(const std::string& line, std::string expected) {
    Case c;
    c.line = line;
    c.expected = std::move(expected);
    cases.push_back(std::move(c));
  }

  // The marker sends the result loop to a comparison as doubles, since the two sides may write the
  // same double differently.
  void number_case(const std::string& line, double number) {
    Case c;
    c.line = line;
    c.expected = "#double";
    c.number = number;
    cases.push_back(std::move(c));
  }
};

// Makes a valid decimal text with at least one digit, weighted towards the places where rounding
// and storage change: lengths on both sides of 28 and 38 digits, zeros at either end, and halves.
// Apart from shape 4, about 40 in 100 have up to 6 digits and 15 in 100 have more than 40.
std::string random_decimal_text(std::mt19937_64& rng) {
  const auto pick = [&rng](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(rng);
  };
  const int length_class = pick(0, 99);
  const int shape = pick(0, 9);
  // Shape 4: 29 digits ending in 5, an exact half wherever rounding to 28 digits cuts it.
  const int length = shape == 4          ? 29
                     : length_class < 40 ? pick(1, 6)
                     : length_class < 65 ? pick(7, 19)
                     : length_class < 85 ? pick(20, 40)
                                         : pick(41, 60);
  std::string digits;
  for (int i = 0; i < length; ++i) {
    char d = static_cast<char>('0' + pick(0, 9));
    if (shape == 0) d = '0';                                        // zero
    // The bound is drawn again for each digit, so the first is zero for certain, the second in two
    // of three cases and the third in one of three. The next line works the same way from the end.
    if (shape == 1 && i < pick(1, 3)) d = '0';                      // leading zeros
    if (shape == 2 && i >= length - pick(1, 4)) d = '0';            // trailing zeros
    // A 5, then zeros, then a random last digit, as in 5000007: an exact half or just above one
    // when rounding cuts before the 5.
    if (shape == 3) d = i == 0 ? '5' : (i < length - 1 ? '0' : d);  // a half somewhere
    if (shape == 4 && i == length - 1) d = '5';
    digits += d;
  }
  // About 65 in 100 get a point, at any position from before the first digit to after the last, so
  // ".12" and "12." both occur. The minus goes in afterwards so that it stays in front.
  if (pick(0, 99) >= 35) digits.insert(static_cast<std::size_t>(pick(0, length)), ".");
  if (pick(0, 99) < 40) digits.insert(0, "-");
  return digits;
}

TEST(MoneyOracle, AgreesWithPythonDecimalOnRandomValuesAndOperations) {
  // A fixed seed repeats the same cases on every run with the same standard library; the
  // distributions may draw differently in another one.
  std::mt19937_64 rng(20240115);
  const auto pick = [&rng](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(rng);
  };
  Oracle oracle;
  std::vector<std::string> pool;  // references of cases with a value
  // Returns a reference into the vector, which the next added case may move. Callers that go on to
  // add cases copy the value first.
  const auto value_of = [&oracle](const std::string& ref) -> const Money& {
    return oracle.cases[std::stoul(ref.substr(1))].value;
  };
  const auto operand = [&]() -> std::string {
    if (pool.empty() || pick(0, 2) == 0) {
      const std::string text = random_decimal_text(rng);
      // The text is added as a case of its own, so the parsed value is compared with Python's
      // before anything computed from it.
      const std::string ref = oracle.value_case("val\t" + text, [&] { return M(text); });
      pool.push_back(ref);
      return ref;
    }
    // Mostly recent results, so that chains of operations appear.
    const int back =
        std::min<int>(static_cast<int>(pool.size()) - 1, pick(0, 1) ? pick(0, 5) : pick(0, 200));
    // `back` counts from the newest entry and is capped by the pool's size: with three entries it
    // is at most 2, which gives index 3 - 1 - 2 = 0.
    return pool[pool.size() - 1 - static_cast<std::size_t>(back)];
  };
  const auto keep = [&](const std::string& ref) {
    // Results that raised have no value and stay out of the pool, so no later operation starts
    // from them.
    if (oracle.cases[std::stoul(ref.substr(1))].has_value) pool.push_back(ref);
  };

  for (int i = 0; i < 4000; ++i) {
    const int op = pick(0, 11);
    const std::string a = operand();
    // A copy, because operand() below may add a case and move the vector's contents.
    const Money x = value_of(a);
    if (op <= 1) {
      // Both ways of adding: a new value, and in place.
      const std::string b = operand();
      const Money y = value_of(b);
      keep(oracle.value_case("add\t" + a + "\t" + b, [&] {
        // Both forms are written as the same "add" line, so the in-place operator has to match
        // Python just as the plain one does.
        if (op == 0) return x + y;
        Money sum = x;
        return sum += y;
      }));
    } else if (op == 2) {
      const std::string b = operand();
      const Money y = value_of(b);
      const bool in_place = pick(0, 1) == 0;
      keep(oracle.value_case("sub\t" + a + "\t" + b, [&] {
        if (!in_place) return x - y;
        Money difference = x;
        return difference -= y;
      }));
    } else if (op == 3) {
      const std::string b = operand();
      const Money y = value_of(b);
      keep(oracle.value_case("mul\t" + a + "\t" + b, [&] { return x * y; }));
    } else if (op == 4) {
      const std::string b = operand();
      const Money y = value_of(b);
      // Zero divisors are left out because value_case would record their Error as "overflow".
      if (!y.is_zero()) keep(oracle.value_case("div\t" + a + "\t" + b, [&] { return x / y; }));
    } else if (op == 5) {
      keep(oracle.value_case("neg\t" + a, [&] { return -x; }));
    } else if (op == 6) {
      keep(oracle.value_case("abs\t" + a, [&] { return x.abs(); }));
    } else if (op == 7) {
      // Negative places round to tens, hundreds or thousands. The quantized result is compared but
      // not put in the pool.
      const int places = pick(-3, 12);
      const bool even = pick(0, 1) == 0;
      oracle.value_case(
          "quant\t" + a + "\t" + std::to_string(places) + (even ? "\the" : "\tha"), [&] {
            return x.quantize(places, even ? Rounding::half_even : Rounding::half_away_from_zero);
          });
    } else if (op == 8) {
      // Against another value, itself, or itself with more decimal places.
      const int how = pick(0, 2);
      // The third choice gives x with 40 decimal places: 1.5 meets 1.5 followed by 39 zeros, equal
      // in value but far apart in exponent, which random pairs would hardly ever produce.
      const std::string b = how == 0   ? operand()
                            : how == 1 ? a
                                       : oracle.value_case("quant\t" + a + "\t40\the", [&] {
                                           return x.quantize(40, Rounding::half_even);
                                         });
      const Money y = value_of(b);
      oracle.text_case("cmp\t" + a + "\t" + b, std::to_string((x <=> y) < 0   ? -1
                                                              : (x <=> y) > 0 ? 1
                                                                              : 0));
      // Python is asked only for the ordering, so agreement of == with <=> is checked here.
      EXPECT_EQ(x == y, (x <=> y) == 0);
    } else if (op == 9) {
      oracle.text_case("plain\t" + a, x.to_plain_string());
    } else {
      oracle.number_case("float\t" + a, x.to_double());
    }
  }

  // Numbers in exponent form, written in plain notation: the same text as the oracle's.
  for (int i = 0; i < 1500; ++i) {
    std::string text = random_decimal_text(rng);
    // One text in ten gets a plus sign. A negative one becomes "-+12" for a moment, and the erase
    // below drops its minus, leaving "+12".
    if (pick(0, 9) == 0) text.insert(text.starts_with('-') ? 1 : 0, 1, '+');
    if (text.find_first_of("0123456789") == std::string::npos) text += '0';
    if (text.starts_with("-+") || text.starts_with("+-")) text.erase(0, 1);
    text += pick(0, 1) ? 'E' : 'e';
    const int sign = pick(0, 2);
    text += sign == 0 ? "" : (sign == 1 ? "+" : "-");
    // A quarter of the exponents reach up to 120, enough to pass the 80-character limit; the
    // others mostly stay under it.
    const int exponent = pick(0, 3) == 0 ? pick(0, 120) : pick(0, 30);
    const int zeros = pick(0, 4) == 0 ? pick(1, 3) : 0;
    text += std::string(static_cast<std::size_t>(zeros), '0') + std::to_string(exponent);
    // These texts are all well formed, so an absent result can only mean that the plain text is
    // over the limit. The script has to answer with the same words.
    oracle.text_case("plainnum\t" + text, plain_number_text(text).value_or("too long"));
  }

  // The edges of the context's exponent range, reachable only through texts of a million digits.
  const std::string tiny_seven = "0." + std::string(1000030, '0') + "7";
  const std::string tiny_digits = "0." + std::string(999990, '0') + "123456789123";
  const std::string huge_one = "1" + std::string(1000000, '0');
  const std::string huge_nines = std::string(1000000, '9');
  // Pointers, because a braced list of strings would copy each million-digit text.
  for (const std::string* text : {&tiny_seven, &tiny_digits, &huge_one, &huge_nines}) {
    const std::string ref = oracle.value_case("val\t" + *text, [&] { return M(*text); });
    const Money x = value_of(ref);
    const std::string scale = "0.00000000000000000000000000001";
    // Adding zero changes nothing but the rounding, so it shows the context's limits by
    // themselves.
    oracle.value_case("add\t" + ref + "\t0", [&] { return x + Money(); });
    oracle.value_case("neg\t" + ref, [&] { return -x; });
    oracle.value_case("mul\t" + ref + "\t" + scale, [&] { return x * M(scale); });
    oracle.value_case("div\t" + ref + "\t7", [&] { return x / M("7"); });
    oracle.value_case("div\t1\t" + ref, [&] { return M("1") / x; });
    oracle.number_case("float\t" + ref, x.to_double());
  }
  // Conversion to double at its edges: values too small or too large for one, values near the
  // smallest subnormal (about 4.94E-324) and near half of it, and coefficients around
  // 9007199254740992, which is 2^53, where the run of integers a double holds exactly ends.
  for (const std::string& text :
       {"0." + std::string(400, '0') + "1", "-1" + std::string(400, '0'),
        "0." + std::string(320, '0') + "4940656458412465441765687928682",
        "0." + std::string(323, '0') + "4940656458412465441765687928682",
        "-0." + std::string(323, '0') + "2470328229206232720882538",
        "0." + std::string(323, '0') + "2470328229206232720882539",
        // Around the edges of the exact coefficients and powers of ten.
        std::string("0.0000009007199254740991"), std::string("0.0000009007199254740992"),
        std::string("-0.00000009007199254740991"), std::string("90071992547409.93"),
        std::string("-0.00"), std::string("123456789.12345678901")}) {
    const std::string ref = oracle.value_case("val\t" + text, [&] { return M(text); });
    oracle.number_case("float\t" + ref, value_of(ref).to_double());
  }

  // The process id keeps test processes running at the same time out of each other's files.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("ledgerloom_money_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::filesystem::path input = dir / "cases.txt";
  const std::filesystem::path output = dir / "results.txt";
  {
    // The stream lives in a block of its own so that it is flushed and closed before the script
    // opens the file.
    std::ofstream out(input, std::ios::binary);
    for (const auto& c : oracle.cases) out << c.line << '\n';
  }
  // Debian's interpreter when there is one: it starts at once, where version-manager shims may not.
  const std::string python =
      std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "/usr/bin/env python3";
  // LEDGERLOOM_SOURCE_DIR must be a string literal, since it is joined to its neighbours by
  // adjacency. The script takes the input path as its argument and its output is redirected to the
  // results file.
  const std::string command = python +
                              " '" LEDGERLOOM_SOURCE_DIR "/engine/testdata/decimal_oracle.py' '" +
                              input.string() + "' > '" + output.string() + "'";
  // Not an ASSERT, so that a failed run still gets to the removal of the directory. A machine
  // without Python fails this test instead of skipping it.
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream in(output, std::ios::binary);
  std::vector<std::string> results;
  for (std::string line; std::getline(in, line);) results.push_back(line);
  // Done before the ASSERT below, which would leave the function and the files behind.
  std::filesystem::remove_all(dir);
  // Fatal, because the loop pairs results with cases by index; a single missing line would shift
  // all that follow.
  ASSERT_EQ(results.size(), oracle.cases.size());

  int mismatches = 0;
  for (std::size_t i = 0; i < results.size(); ++i) {
    const auto& c = oracle.cases[i];
    bool same = c.expected == results[i];
    std::string ours = c.expected;
    if (c.expected == "#double") {
      double theirs = 0;
      const auto [end, ec] =
          std::from_chars(results[i].data(), results[i].data() + results[i].size(), theirs);
      // Bits are compared so that -0.0 and 0.0 count as different and the result must be the very
      // same double, not a close one.
      same = ec == std::errc() &&
             std::bit_cast<std::uint64_t>(theirs) == std::bit_cast<std::uint64_t>(c.number);
      std::ostringstream text;
      // 17 significant digits are enough to tell any two doubles apart, so a mismatch in the last
      // bit shows in the message.
      text.precision(17);
      text << c.number;
      ours = text.str();
    }
    // Every mismatch is counted but only the first 20 are described; the final check reports the
    // full number.
    if (!same && ++mismatches <= 20) {
      // Cut to 200 characters because some cases run to a million digits.
      ADD_FAILURE() << "case " << i << ": " << c.line.substr(0, 200)
                    << "\n  ours:   " << ours.substr(0, 200)
                    << "\n  python: " << results[i].substr(0, 200);
    }
  }
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
// Amounts summed in parts and joined must give what adding them in turn gives whenever the sum
// says it is exact; it must say so for money in cents, and not where grouping changes rounding.
TEST(MoneySum, JoinedPartsGiveTheSumInTurnWheneverExact) {
  // As long as a rounded result can be, so 0.1 added to it is lost. In turn the sum is then 0,
  // while a grouping that cancels the two big amounts first keeps the 0.1.
  const std::string big = "1000000000000000000000000000";
  struct Case {
    std::vector<std::string> amounts;
    // What exact() must say for the amounts, wherever they are split.
    bool exact;
  };
  const std::vector<Case> cases = {
      {{}, true},
      {{"0", "-0", "0.000"}, true},
      {{"12.50", "-3.25", "0.05", "-9.30"}, true},
      {{"9999999999999999999999999.99", "-0.01"}, true},
      {{"99999999999999999999999999.99", "0.01"}, false},  // 29 digits: rounded
      {{"0.1", big, "-" + big}, false},                    // in turn 0, grouped 0.1
      {{"0." + std::string(40, '0') + "1", "1"}, false},
      {{"-5", "5"}, true},  // an exact zero stays positive however grouped
  };
  // The reference: a single running sum from positive zero, which is why a lone "-0" sums to "0".
  const auto in_turn = [](const std::vector<std::string>& amounts) {
    Money sum;
    for (const auto& a : amounts) sum += M(a);
    return sum;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.amounts));
    const Money expected = in_turn(c.amounts);
    // Every split into two parts, joined.
    for (std::size_t cut = 0; cut <= c.amounts.size(); ++cut) {
      MoneySum first;
      MoneySum second;
      for (std::size_t i = 0; i < c.amounts.size(); ++i)
        (i < cut ? first : second).add(M(c.amounts[i]));
      first.join(second);
      EXPECT_EQ(first.exact(), c.exact) << cut;
      // An inexact sum promises nothing about its value, so only exact ones are compared.
      if (first.exact()) {
        EXPECT_EQ(first.value().to_string(), expected.to_string()) << cut;
      }
    }
  }

  // Random amounts of every length in random parts: exact sums agree with the sum in turn.
  std::mt19937_64 rng(31);
  int exact = 0;
  int inexact = 0;
  for (int trial = 0; trial < 3000; ++trial) {
    std::vector<std::string> amounts;
    const int n = std::uniform_int_distribution<int>(1, 12)(rng);
    // Every other trial cuts its amounts to 12 characters, which keeps the sums mostly within 28
    // digits; the full-length trials supply the inexact ones.
    const bool short_ones = trial % 2 == 0;  // cents-like, mostly exact
    for (int i = 0; i < n; ++i) {
      std::string text = random_decimal_text(rng);
      if (short_ones && text.size() > 12) text = text.substr(0, 12);
      if (text == "-" || text == "." || text == "-." || text.empty() || text.back() == '-')
        text = "0";
      amounts.push_back(text);
    }
    MoneySum joined;
    MoneySum part;
    for (const auto& a : amounts) {
      part.add(M(a));
      // A part ends after each amount with a chance of one in three. It has to start afresh after
      // the join, or its amounts would be counted again in the next one.
      if (std::uniform_int_distribution<int>(0, 2)(rng) == 0) {
        joined.join(part);
        part = MoneySum();
      }
    }
    // Brings in the amounts since the last join; when there are none, this joins an empty part.
    joined.join(part);
    if (!joined.exact()) {
      ++inexact;
      continue;
    }
    ++exact;
    ASSERT_EQ(joined.value().to_string(), in_turn(amounts).to_string())
        << ::testing::PrintToString(amounts);
  }
  // Guards the loop itself: if exact() answered false each time, nothing would be compared and the
  // trials would still pass. The second bound does the same for an exact() that answers true too
  // readily.
  EXPECT_GT(exact, 1000);
  EXPECT_GT(inexact, 100);
}

}  // namespace ledgerloom
