/*
 * Checks the filing figures and their sheet from three sides: fixed examples worked out by hand,
 * random buckets compared with a second calculation in integer cents, and the cells of the
 * finished sheet. Most tests follow one path: ZIP totals and a lookup go into `filing_figures`,
 * and the sheet tests pass its result on to `filing_sheet`. Categories are addressed by index, 0
 * to 3 for Portland, Multnomah, Trimet and Oregon, so the expectations depend on that order. Sheet
 * cells are addressed by position, so a row added to or taken from the sheet shifts the
 * expectations below it.
 */
#include "engine/report/filing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace ledgerloom {
namespace {

// The parse result is dereferenced without a check, so each text passed here must be a valid
// decimal.
Money m(std::string_view text) { return *Money::from_decimal_text(text); }

// The net is a plain zero because the filing figures are made from the gross.
ZipTotal gross_total(std::string label, std::string_view gross) {
  return ZipTotal{.zip_code = std::move(label), .gross = m(gross), .net = m("0")};
}

// The factor worked out in whole cents with integers alone: inside × 10^6 ÷ everywhere is the
// percent in units of 0.0001, rounded half away from zero; 0 when negative or nothing in all, 100
// at most.
Money oracle_factor(std::int64_t inside_cents, std::int64_t total_cents) {
  // Nothing everywhere gives 0 before the division below can see a zero denominator.
  if (total_cents == 0) return Money();
  // The largest sum the random test makes is 8 buckets of 1,600,000 cents, so the product is about
  // 1.3 × 10^13, and doubling it for the rounding still fits in 64 bits easily.
  std::int64_t numerator = inside_cents * 1000000;  // far from overflow at these amounts
  std::int64_t denominator = total_cents;
  // Moving the sign to the numerator leaves one sign to test: -10 over -20 becomes 10 over 20 and
  // counts as 50 percent, while 1 over -3200 becomes negative and gives 0.
  if (denominator < 0) {
    numerator = -numerator;
    denominator = -denominator;
  }
  // From here on both numbers are positive, so integer division rounds down, and adding half the
  // denominator first makes it round halves up. For 100 of 300 cents that is 200000300 / 600 =
  // 333333 units, or 33.3333.
  if (numerator <= 0) return Money();
  const std::int64_t units =
      std::min<std::int64_t>((2 * numerator + denominator) / (2 * denominator), 1000000);
  const std::int64_t whole = units / 10000;
  const std::int64_t fraction = units % 10000;
  std::string digits = std::to_string(fraction);
  // The fraction needs its leading zeros: 400050 units are 40 and 50, which must read 40.0050 and
  // not 40.50.
  digits.insert(0, 4 - digits.size(), '0');
  return m(std::to_string(whole) + "." + digits);
}

// Brings whole cents into the type the figures use, so 12345 becomes 123.45 and can be compared
// for equality.
Money cents(std::int64_t value) { return Money::from_integer(value) / Money::from_integer(100); }

// The table pairs rounding cases with sign cases, because the limits of 0 and 100 apply to the
// quotient and not to the amounts: two negative amounts can still give an ordinary share.
TEST(SalesFactorPercent, RoundsHalfAwayFromZeroToFourPlacesAndNeverBelowZero) {
  const struct {
    const char* inside;
    const char* everywhere;
    const char* factor;
  } cases[] = {
      {"553.858", "1000", "55.3858"},
      {"1", "3200", "0.0313"},  // 0.03125: the half goes up
      {"2", "3", "66.6667"},
      {"1", "3", "33.3333"},
      {"50", "50", "100"},
      {"0", "50", "0"},
      {"5", "0", "0"},  // nothing everywhere: 0, no division
      {"0", "0", "0"},
      {"-5", "100", "0"},  // refunds larger than sales inside
      {"1", "-3200", "0"},
      {"-10", "-20", "50"},     // refunds larger than sales everywhere and inside
      {"-100", "-50", "100"},   // refunds inside larger than all: 200 held to 100
      {"120", "100", "100"},    // sales inside, refunds outside: 120 held to 100
      {"0.00001", "100", "0"},  // rounds to zero
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sales_factor_percent(m(c.inside), m(c.everywhere)), m(c.factor))
        << c.inside << " / " << c.everywhere;
  }
}

// Categories 0 to 3 are Portland, Multnomah, Trimet, Oregon.
ApportionmentLookup example_lookup() {
  // 97201 is put both in all four ZIP sets and in the partial set on purpose. A ZIP already inside
  // Trimet must not be counted a second time as partial gross, and this overlap is what tests it.
  ApportionmentLookup lookup;
  for (std::size_t c : {0, 1, 2, 3}) lookup.zips[c].insert("97201");
  for (std::size_t c : {0, 3}) lookup.zips[c].insert("97229");
  lookup.zips[3].insert("97401");
  lookup.trimet_partial = {"97229", "97201"};
  lookup.has_trimet_partial = true;
  return lookup;
}

// Works one bucket of each kind through all four categories. For Oregon, 100 + 50 + 25 + 11 = 186
// is inside and 3 + 7 + 13 = 23 is unknown, so the factor is 186 / 249 = 74.6988 and the upper end
// 209 / 249 = 83.9357. The 13.004 must be rounded before it is added, or the total would be
// 249.004.
TEST(FilingFigures, EachBucketCountsInsideOutsideOrUnknownPerCategory) {
  const std::vector<ZipTotal> totals = {
      gross_total("97201", "100.00"),       // in all four
      gross_total("97229", "50.00"),        // Portland and Oregon; partly in the district
      gross_total("97401", "25.00"),        // Oregon only
      gross_total("98660", "40.00"),        // listed nowhere: decided outside
      gross_total("9720", "3.00"),          // not five digits: unknown everywhere
      gross_total("Not Portland", "7.00"),  // decides only Portland
      gross_total("Portland", "11.00"),     // decides Portland and Oregon
      gross_total("Unmatched", "13.004"),   // shown as 13.00
  };
  const auto figures = filing_figures(totals, example_lookup());
  const struct {
    const char* category;
    const char* inside;
    const char* unknown;
    const char* factor;
    const char* at_least;
    const char* at_most;
  } expected[] = {
      // Everywhere is 249.00 for every category.
      {"Portland", "161", "16", "64.6586", "64.6586", "71.0843"},
      {"Multnomah", "100", "34", "40.1606", "40.1606", "53.8153"},
      {"Trimet", "100", "34", "40.1606", "40.1606", "53.8153"},
      {"Oregon", "186", "23", "74.6988", "74.6988", "83.9357"},
  };
  // In this data the unknown gross is above zero in every category, so the lower end equals the
  // plain factor each time. The opposite case is in the next test.
  for (std::size_t c = 0; c < 4; ++c) {
    const FilingFigures& f = figures[c];
    const auto& e = expected[c];
    SCOPED_TRACE(e.category);
    EXPECT_EQ(f.category, e.category);
    EXPECT_EQ(f.gross_total, m("249"));
    EXPECT_EQ(f.gross_inside, m(e.inside));
    EXPECT_EQ(f.unknown_gross, m(e.unknown));
    EXPECT_EQ(f.factor_percent, m(e.factor));
    EXPECT_EQ(f.at_least_percent, m(e.at_least));
    EXPECT_EQ(f.at_most_percent, m(e.at_most));
    // Index 2 is Trimet, the one category that may carry the two partial figures; in the others
    // they must be absent, not zero.
    EXPECT_EQ(f.partial_gross.has_value(), c == 2);
    EXPECT_EQ(f.at_most_with_partial_percent.has_value(), c == 2);
  }
  // 97201 is wholly inside already; 97229's 50.00 is the room: (100 + 34 + 50) / 249.
  EXPECT_EQ(*figures[2].partial_gross, m("50"));
  // The unknown 34 and the partial 50 are both positive here, so counting both inside gives the
  // highest share: 184 / 249.
  EXPECT_EQ(*figures[2].at_most_with_partial_percent, m("73.8956"));

  // A lookup without the column gives no partial figures at all, not a partial gross of 0.
  ApportionmentLookup without = example_lookup();
  // Flag and set are cleared together, as for a lookup that never had the column. The ordinary
  // upper end must stay the same, since partial ZIPs have no part in it.
  without.has_trimet_partial = false;
  without.trimet_partial.clear();
  const auto plain = filing_figures(totals, without);
  EXPECT_FALSE(plain[2].partial_gross.has_value());
  EXPECT_FALSE(plain[2].at_most_with_partial_percent.has_value());
  EXPECT_EQ(plain[2].at_most_percent, figures[2].at_most_percent);
}

// Covers totals where a plain division would fail or give a share below 0. In the third case
// Oregon has -30 inside of 10 everywhere, which is -300 percent and is held to 0. In the last, the
// empty lookup leaves 97201 outside, yet the label "Portland" still decides Oregon, so 40 of 100
// counts.
TEST(FilingFigures, ZeroNegativeAndEmptyEdges) {
  const struct {
    const char* name;
    std::vector<ZipTotal> totals;
    ApportionmentLookup lookup;
    const char* oregon_factor;
    const char* oregon_at_least;
    const char* oregon_at_most;
  } cases[] = {
      {"no totals", {}, example_lookup(), "0", "0", "0"},
      {"gross cancels to zero",
       {gross_total("97401", "10"), gross_total("Unmatched", "-10")},
       example_lookup(),
       "0",
       "0",
       "0"},
      {"refunds larger than sales inside",
       {gross_total("97401", "-30"), gross_total("98660", "40")},
       example_lookup(),
       "0",
       "0",
       "0"},
      {"refunds in the unknown gross",
       {gross_total("97401", "80"), gross_total("98660", "40"), gross_total("Unmatched", "-20")},
       example_lookup(),
       "80",  // 80 / 100; with the unknown inside 60 / 100, which is the lower end
       "60",
       "80"},
      {"empty lookup",
       {gross_total("97201", "60"), gross_total("Portland", "40")},
       ApportionmentLookup{},
       "40",
       "40",
       "40"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto figures = filing_figures(c.totals, c.lookup);
    EXPECT_EQ(figures[3].factor_percent, m(c.oregon_factor));
    EXPECT_EQ(figures[3].at_least_percent, m(c.oregon_at_least));
    EXPECT_EQ(figures[3].at_most_percent, m(c.oregon_at_most));
    // The table gives numbers for Oregon only; these checks hold the other three categories to the
    // same rules, with no negative percent and the lower end never above the upper.
    for (const FilingFigures& f : figures) {
      EXPECT_FALSE(f.factor_percent.is_negative()) << f.category;
      EXPECT_FALSE(f.at_least_percent.is_negative()) << f.category;
      EXPECT_LE(f.at_least_percent, f.at_most_percent) << f.category;
    }
  }
}

// Random buckets of every kind, with amounts that may be negative, against the factor worked out
// in integer cents: inside, everywhere, unknown and partial are known from how each bucket was
// made.
TEST(FilingFigures, RandomBucketsAgreeWithIntegerArithmetic) {
  // The fixed seed makes each run draw the same buckets, so a failing round can be repeated. The
  // draws use the engine with `%` because the standard fixes the engine's output but not that of
  // its distributions.
  std::mt19937_64 random(20260301);
  enum Kind {
    in_all,
    in_oregon_only,
    listed_nowhere,
    partial_only,
    city,
    not_city,
    odd,
    unmatched
  };
  for (int round = 0; round < 300; ++round) {
    ApportionmentLookup lookup;
    // Set in rounds without a partial ZIP too, where the partial gross must then be 0 and not
    // absent. The dereferences at the end of the round rely on that.
    lookup.has_trimet_partial = true;
    std::vector<ZipTotal> totals;
    std::int64_t total = 0;
    std::int64_t inside[4] = {};
    std::int64_t unknown[4] = {};
    std::int64_t partial = 0;
    // Gives 0 to 8 buckets, so some rounds run with no totals at all.
    const int buckets = static_cast<int>(random() % 9);
    for (int b = 0; b < buckets; ++b) {
      // The 8 is the number of kinds in the enum; a new kind is drawn only if this number grows
      // with it.
      const auto kind = static_cast<Kind>(random() % 8);
      // Mostly sales, now and then more refunds than sales.
      const std::int64_t amount = static_cast<std::int64_t>(random() % 2000001) - 400000;
      total += amount;
      std::string label;
      switch (kind) {
        case in_all:
          // The bucket number keeps labels distinct within a kind, and the different starts
          // (97100, 97300, 98500, 97700) keep the kinds apart. Otherwise a ZIP could enter the
          // lookup under two kinds and the expected sums would be wrong.
          label = "97" + std::to_string(100 + b);
          for (std::size_t c = 0; c < 4; ++c) lookup.zips[c].insert(label), inside[c] += amount;
          break;
        case in_oregon_only:
          label = "97" + std::to_string(300 + b);
          lookup.zips[3].insert(label);
          inside[3] += amount;
          break;
        case listed_nowhere:
          // A five-digit ZIP that the lookup lacks is decided as outside, so its amount goes into
          // the total and nowhere else.
          label = "98" + std::to_string(500 + b);
          break;
        case partial_only:
          label = "97" + std::to_string(700 + b);
          // Listed for Oregon and partly in the district: inside for Oregon, partial for Trimet,
          // and outside for Portland and Multnomah. It is never added to the unknown gross.
          lookup.zips[3].insert(label);
          lookup.trimet_partial.insert(label);
          inside[3] += amount;
          partial += amount;
          break;
        case city:
          // This label can come up several times in one round; each bucket is then expected to
          // count on its own.
          label = "Portland";
          inside[0] += amount, inside[3] += amount, unknown[1] += amount, unknown[2] += amount;
          break;
        case not_city:
          label = "Not Portland";
          // Portland is left out because this label does decide it: the amount is outside there
          // and unknown in the other three.
          for (std::size_t c : {1, 2, 3}) unknown[c] += amount;
          break;
        case odd:
          // Not a five-digit ZIP and not a city label, so no category can place it.
          label = "N/A " + std::to_string(b);
          for (std::int64_t& u : unknown) u += amount;
          break;
        case unmatched:
          label = "Unmatched " + std::to_string(b);  // any label that is no ZIP counts alike
          for (std::int64_t& u : unknown) u += amount;
          break;
      }
      totals.push_back(ZipTotal{.zip_code = label, .gross = cents(amount), .net = Money()});
    }
    const auto figures = filing_figures(totals, lookup);
    for (std::size_t c = 0; c < 4; ++c) {
      const FilingFigures& f = figures[c];
      SCOPED_TRACE("round " + std::to_string(round) + " " + std::string(f.category));
      EXPECT_EQ(f.gross_total, cents(total));
      // The amounts are whole cents already, so rounding each bucket to cents changes nothing and
      // the sums must agree exactly.
      EXPECT_EQ(f.gross_inside, cents(inside[c]));
      EXPECT_EQ(f.unknown_gross, cents(unknown[c]));
      const Money without = oracle_factor(inside[c], total);
      const Money with = oracle_factor(inside[c] + unknown[c], total);
      EXPECT_EQ(f.factor_percent, without);
      // The unknown gross may be negative, and then counting it inside lowers the share, so
      // neither of the two factors is the lower end by rule.
      EXPECT_EQ(f.at_least_percent, std::min(without, with));
      EXPECT_EQ(f.at_most_percent, std::max(without, with));
      if (c == 2) {
        // For Trimet all four combinations are tried, because unknown and partial gross can have
        // opposite signs. With 10 inside of 100, unknown -5 and partial 20, the highest share is
        // 30 with the partial alone, not 25 with both.
        EXPECT_EQ(*f.partial_gross, cents(partial));
        EXPECT_EQ(*f.at_most_with_partial_percent,
                  std::max({without, with, oracle_factor(inside[c] + partial, total),
                            oracle_factor(inside[c] + unknown[c] + partial, total)}));
      }
    }
  }
}

// The cells at a sheet position, counted from 1 as a spreadsheet names them.
const CellValue& at(const Sheet& sheet, std::size_t row, char column) {
  // Returned for a cell beyond the end of a short row, which counts as empty. It is static because
  // the function returns a reference. A row beyond the end of the sheet makes `at` throw instead.
  static const CellValue none;
  const SheetRow& cells = sheet.rows.at(row - 1);
  const std::size_t index = static_cast<std::size_t>(column - 'A');
  return index < cells.size() ? cells[index] : none;
}

// Uses a negative unknown gross, so that the limits and the swapped range ends show in the cells.
// Multnomah has 100 of 120 inside, 83.3333, and with the unknown -30 it falls to 70 / 120 =
// 58.3333, the lower end. Each formula is compared as text together with its stored value, so the
// two must agree with the figures.
TEST(FilingSheet, CategoriesInColumnsWithTheirFiguresAndLiveFormulas) {
  const std::vector<ZipTotal> totals = {gross_total("97201", "100.00"),
                                        gross_total("97229", "50.00"),
                                        gross_total("Unmatched", "-30.00")};
  const auto figures = filing_figures(totals, example_lookup());
  const Sheet sheet = filing_sheet(figures, true);
  EXPECT_EQ(sheet.name, "Filing Figures");
  ASSERT_EQ(sheet.rows.size(), 22u);
  EXPECT_EQ(at(sheet, 1, 'A'), CellValue(std::string("Filing Figures")));
  EXPECT_TRUE(sheet.rows[4].empty());  // no line about a missing lookup
  EXPECT_THAT(
      sheet.rows[5],
      ::testing::ElementsAre(CellValue(std::string("Figure")), CellValue(std::string("Portland")),
                             CellValue(std::string("Multnomah")), CellValue(std::string("Trimet")),
                             CellValue(std::string("Oregon"))));
  EXPECT_EQ(at(sheet, 7, 'D'),
            CellValue(std::string(
                "TriMet self-employment tax, Schedule OR-TSE-AP, lines 1a-1c (Schedule AP-1, "
                "sales factor only)")));
  // Portland's 150 is 97201 and 97229 together; the everywhere amount in the next row is 100 + 50
  // - 30 = 120.
  EXPECT_EQ(at(sheet, 8, 'B'), CellValue(150.0));
  EXPECT_EQ(at(sheet, 9, 'B'), CellValue(120.0));
  // 150 / 120 is 125 %, held to 100: more than all of the receipts cannot be inside.
  EXPECT_EQ(at(sheet, 10, 'B'),
            CellValue(Formula{"IF(B9=0,0,MIN(100,MAX(0,ROUND(B8/B9*100,4))))", 100.0, true}));
  EXPECT_EQ(at(sheet, 11, 'C'), CellValue(-30.0));
  EXPECT_EQ(at(sheet, 12, 'C'),
            CellValue(Formula{
                "IF(C9=0,0,MIN(100,MAX(0,MIN(ROUND(C8/C9*100,4),ROUND((C8+C11)/C9*100,4)))))",
                58.3333, true}));
  EXPECT_EQ(at(sheet, 13, 'C'),
            CellValue(Formula{
                "IF(C9=0,0,MIN(100,MAX(0,MAX(ROUND(C8/C9*100,4),ROUND((C8+C11)/C9*100,4)))))",
                83.3333, true}));
  // Only the Trimet column has the partly-inside ZIPs.
  EXPECT_EQ(at(sheet, 14, 'C'), CellValue());
  EXPECT_EQ(at(sheet, 14, 'D'), CellValue(50.0));
  EXPECT_EQ(at(sheet, 15, 'D'),
            CellValue(Formula{"IF(D9=0,0,MIN(100,MAX(0,MAX(ROUND(D8/D9*100,4),ROUND((D8+D11)/"
                              "D9*100,4),ROUND((D8+D14)/D9*100,4),ROUND((D8+D11+D14)/D9*100,4)))))",
                              100.0, true}));
  EXPECT_EQ(sheet.rows[15].size(), 0u);
  // The preparer's cells start at 0, so before anything is typed the factor in row 19 equals the
  // one in row 10.
  for (char column : {'B', 'C', 'D', 'E'}) {
    EXPECT_EQ(at(sheet, 17, column), CellValue(0.0)) << column;
    EXPECT_EQ(at(sheet, 18, column), CellValue(0.0)) << column;
    EXPECT_EQ(at(sheet, 21, column), CellValue(0.0)) << column;
  }
  EXPECT_EQ(
      at(sheet, 19, 'E'),
      CellValue(Formula{"IF((E9+E17+E18)=0,0,MIN(100,MAX(0,ROUND((E8+E17)/(E9+E17+E18)*100,4))))",
                        100.0, true}));
  EXPECT_EQ(
      at(sheet, 20, 'D'),
      CellValue(std::string("Net earnings from self-employment (federal Schedule SE line 3)")));
  // A base of 0 gives an apportioned amount of 0 whatever the factor is.
  EXPECT_EQ(at(sheet, 22, 'B'), CellValue(Formula{"B21*B19/100", 0.0}));
}

// Without a lookup no receipt's location is known: the sheet says so and gives no factor, as the
// run record gives none.
TEST(FilingSheet, WithoutALookupSaysSoAndGivesNoFactor) {
  // The "Portland" bucket would be placed even with an empty lookup, so figures do exist here; the
  // sheet must still leave them out.
  const std::vector<ZipTotal> totals = {gross_total("97201", "100.00"),
                                        gross_total("Portland", "50.00")};
  const Sheet sheet = filing_sheet(filing_figures(totals, {}), false);
  ASSERT_EQ(sheet.rows.size(), 5u);
  EXPECT_EQ(at(sheet, 5, 'A'),
            CellValue(std::string(
                "No ZIP lookup was found, so where the receipts were earned is not known and this "
                "sheet gives no sales factors: name the lookup workbook with --apportionment-file "
                "and run again.")));
  // Text in every cell means that no number and no formula got onto the sheet.
  for (const SheetRow& row : sheet.rows) {
    for (const CellValue& value : row) EXPECT_TRUE(std::holds_alternative<std::string>(value));
  }
}

// A gross everywhere that is not above zero makes any share meaningless: every factor, stored and
// live, stays between 0 and 100, and the sheet says why.
TEST(FilingSheet, FactorsStayWithinAHundredAndANoteTellsOfATotalNotAboveZero) {
  // The factor and the note are independent: -100 of -50 is 200 percent, held to 100, with a note
  // because the total is negative; 120 of 100 is also held to 100 but gets no note, since its
  // total is above zero.
  const struct {
    const char* name;
    std::vector<ZipTotal> totals;
    double factor;  // every category's: 97201 lies in all four
    bool note;
  } cases[] = {
      {"refunds inside larger than all",
       {gross_total("97201", "-100"), gross_total("98660", "50")},
       100.0,
       true},
      {"nothing everywhere", {gross_total("97201", "-50"), gross_total("98660", "50")}, 0.0, true},
      {"sales inside, refunds outside",
       {gross_total("97201", "120"), gross_total("98660", "-20")},
       100.0,
       false},
      {"an ordinary share", {gross_total("97201", "30"), gross_total("98660", "70")}, 30.0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto figures = filing_figures(c.totals, example_lookup());
    const Sheet sheet = filing_sheet(figures, true);
    for (const FilingFigures& f : figures) {
      for (const Money& percent : {f.factor_percent, f.at_least_percent, f.at_most_percent}) {
        EXPECT_FALSE(percent.is_negative()) << f.category;
        EXPECT_LE(percent, Money::from_integer(100)) << f.category;
      }
    }
    for (char column : {'B', 'C', 'D', 'E'}) {
      // Index 9 is sheet row 10, the factor. `get_if` gives null when the cell is no formula, and
      // the assertion ends the test before the pointer is used.
      const auto* factor = std::get_if<Formula>(&sheet.rows[9][column - 'A']);
      ASSERT_NE(factor, nullptr);
      EXPECT_EQ(factor->value, c.factor) << column;
      // The stored value alone would not show whether the live formula keeps the upper limit once
      // a cell changes, so its text is checked for it.
      EXPECT_TRUE(factor->expression.find("MIN(100,") != std::string::npos) << column;
    }
    // Row 5 is left empty when there is nothing to tell; the message about a missing lookup takes
    // the same row.
    EXPECT_EQ(!sheet.rows[4].empty(), c.note);
    if (c.note) {
      EXPECT_THAT(std::get<std::string>(sheet.rows[4][0]),
                  ::testing::StartsWith("The card report's gross receipts everywhere are not "
                                        "above zero"));
    }
  }
}

}  // namespace
}  // namespace ledgerloom
