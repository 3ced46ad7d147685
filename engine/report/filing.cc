/*
 * Turns gross receipts per ZIP into sales factors for each apportionment category and lays them
 * out as a worksheet with live formulas. filing_figures adds each ZIP bucket to the totals of
 * every category and derives the factor and its bounds through sales_factor_percent. filing_sheet
 * then writes those figures in one column per category, pairing each percentage with a formula
 * that repeats the same arithmetic on the sheet's cells. The two sides must therefore round, bound
 * and treat a zero total alike, and the row constants below tie the formulas to the cells they
 * name.
 */
#include "engine/report/filing.h"

#include <algorithm>
#include <cstddef>
#include <string>

#include "engine/base/normalize.h"

namespace ledgerloom {
namespace {

// These are positions in APPORTIONMENT_CATEGORIES, used for the categories that need special
// treatment. They must be changed together with any reordering of that array.
constexpr std::size_t PORTLAND = 0;
constexpr std::size_t TRIMET = 2;
constexpr std::size_t OREGON = 3;

// The return each category serves, in words, and the base it applies the factor to.
struct FilingReturn {
  std::string_view return_name;
  std::string_view base;
};

// The entries must stand in the order of APPORTIONMENT_CATEGORIES, because filing_sheet takes the
// entry with the same index as the figures. An entry too few would still compile and leave empty
// texts at the end.
constexpr std::array<FilingReturn, APPORTIONMENT_CATEGORIES.size()> FILING_RETURNS = {{
    {"City of Portland business license tax (combined return with Multnomah County), sales "
     "factor",
     "Business income"},
    {"Multnomah County business income tax (combined return with the City of Portland), sales "
     "factor",
     "Business income"},
    {"TriMet self-employment tax, Schedule OR-TSE-AP, lines 1a-1c (Schedule AP-1, sales factor "
     "only)",
     "Net earnings from self-employment (federal Schedule SE line 3)"},
    {"Oregon income tax of a nonresident owner, single sales factor (receipts in Oregon / "
     "everywhere)",
     "Business income (a resident is taxed on all of it)"},
}};

constexpr std::string_view NOT_ADVICE =
    "A worksheet for the preparer, not tax advice: the return's own instructions decide every "
    "figure.";
constexpr std::string_view ASSUMPTIONS =
    "Each receipt is sourced to the client's ZIP in the client list, which fits services the "
    "client receives where the client is; receipts for services performed at the business's own "
    "premises are sourced there, and a business with no activity outside the city apportions "
    "100 %. Gross receipts are before fees, refunds reduce them, and everywhere means all "
    "receipts of the business: add those not in this card report below.";
constexpr std::string_view SOURCES =
    "Sources: Portland City Code 7.02.611 (tax years from 2023: receipts in the city / "
    "everywhere, sourced as Oregon sources them, no throwback); Form OR-TM with Schedule "
    "OR-TSE-AP, Schedule AP-1 \"Sales factor only\" (line 1c = 1a / 1b x 100, rounded to 4 "
    "decimal places, not less than zero; the district's ZIP list is a guideline); Oregon's single "
    "sales factor for a nonresident owner's business income.";
// This notice and the next one both go into row 5. They cannot meet there, since filing_sheet
// returns right after writing this one.
constexpr std::string_view NO_LOOKUP =
    "No ZIP lookup was found, so where the receipts were earned is not known and this sheet gives "
    "no sales factors: name the lookup workbook with --apportionment-file and run again.";
constexpr std::string_view TOTAL_NOT_POSITIVE =
    "The card report's gross receipts everywhere are not above zero (no sales, or refunds as "
    "large as the sales or larger): a share of such a total means nothing, so every factor is held "
    "between 0 and "
    "100 %. Check the refunds and add the receipts not in this card report below.";

// Sheet rows, counted from 1 as the formulas name them.
constexpr std::size_t HEADER_ROW = 6;
constexpr std::size_t RETURN_ROW = 7;
constexpr std::size_t INSIDE_ROW = 8;
constexpr std::size_t TOTAL_ROW = 9;
constexpr std::size_t FACTOR_ROW = 10;
constexpr std::size_t UNKNOWN_ROW = 11;
constexpr std::size_t AT_LEAST_ROW = 12;
constexpr std::size_t AT_MOST_ROW = 13;
constexpr std::size_t PARTIAL_ROW = 14;
constexpr std::size_t AT_MOST_PARTIAL_ROW = 15;
// Row 16 is left free as a gap between the card report's figures and the cells the preparer fills
// in.
constexpr std::size_t EXTRA_INSIDE_ROW = 17;
constexpr std::size_t EXTRA_OUTSIDE_ROW = 18;
constexpr std::size_t FACTOR_WITH_EXTRA_ROW = 19;
constexpr std::size_t BASE_NAME_ROW = 20;
constexpr std::size_t BASE_ROW = 21;
// This must remain the highest row number, because filing_sheet sizes the sheet by it before
// writing by row number.
constexpr std::size_t AMOUNT_ROW = 22;

// The bucket's gross as the "Zip Totals" sheet shows it.
Money shown_gross(const ZipTotal& total) {
  // Rounding each bucket before adding makes the totals agree with the amounts a reader can add
  // up. Two buckets of 10.005 count as 10.01 each and give 20.02, where rounding only their sum
  // would give 20.01.
  return total.gross.quantize(2, Rounding::half_away_from_zero);
}

// Whether the report cannot tell if the bucket's clients are inside the category.
bool location_unknown(std::string_view bucket, std::size_t category) {
  // The Portland bucket settles the city and the state but not the county or TriMet. The bucket
  // outside Portland settles only the city. Any other text that is not a five-digit ZIP settles
  // nothing, while a real ZIP is never unknown. The two bucket names have to be tested before the
  // ZIP check.
  if (bucket == PORTLAND_BUCKET) return category != PORTLAND && category != OREGON;
  if (bucket == NOT_PORTLAND_BUCKET) return category != PORTLAND;
  return !is_five_digit_zip(bucket);
}

}  // namespace

// The share is rounded to four decimals and then held between 0 and 100: 1 of 3 gives 33.3333.
// Refunds can push it past either end, for example 120 inside with -20 outside makes 120 of 100
// and is returned as 100. A zero total returns 0 instead of dividing.
Money sales_factor_percent(const Money& inside, const Money& everywhere) {
  if (everywhere.is_zero()) return Money();
  const Money factor =
      (inside * Money::from_integer(100) / everywhere).quantize(4, Rounding::half_away_from_zero);
  if (factor.is_negative() || factor.is_zero()) return Money();
  return std::min(factor, Money::from_integer(100));
}

std::array<FilingFigures, APPORTIONMENT_CATEGORIES.size()> filing_figures(
    std::span<const ZipTotal> zip_totals, const ApportionmentLookup& lookup) {
  std::array<FilingFigures, APPORTIONMENT_CATEGORIES.size()> figures;
  Money partial;
  for (std::size_t c = 0; c < figures.size(); ++c)
    figures[c].category = APPORTIONMENT_CATEGORIES[c];
  for (const ZipTotal& total : zip_totals) {
    const Money gross = shown_gross(total);
    const CategorySet categories = apportionment_categories_for_bucket(total.zip_code, lookup);
    for (std::size_t c = 0; c < figures.size(); ++c) {
      FilingFigures& f = figures[c];
      // The total grows for every category whatever the bucket's location, so it is the same in
      // all figures. Gross that is neither inside nor unknown is thereby counted as outside.
      f.gross_total += gross;
      if (categories.test(c)) {
        f.gross_inside += gross;
      } else if (location_unknown(total.zip_code, c)) {
        f.unknown_gross += gross;
      }
    }
    // A ZIP partly in the district and not in the TriMet category counts as outside in the
    // ordinary factor. Its gross is collected separately for the wider upper bound below.
    if (!categories.test(TRIMET) && lookup.trimet_partial.contains(total.zip_code)) {
      partial += gross;
    }
  }
  for (FilingFigures& f : figures) {
    f.factor_percent = sales_factor_percent(f.gross_inside, f.gross_total);
    const Money with_unknown =
        sales_factor_percent(f.gross_inside + f.unknown_gross, f.gross_total);
    // The unknown gross can be negative when refunds exceed sales, so counting it inside may lower
    // the factor. With 50 inside, -10 unknown and 100 in total, the two results are 50 and 40, and
    // the minimum and maximum put them in the right order.
    f.at_least_percent = std::min(f.factor_percent, with_unknown);
    f.at_most_percent = std::max(f.factor_percent, with_unknown);
  }
  // Without a list of partial ZIPs the two partial fields stay unset, which tells filing_sheet to
  // leave their cells empty instead of showing a zero.
  if (!lookup.has_trimet_partial) return figures;
  FilingFigures& trimet = figures[TRIMET];
  trimet.partial_gross = partial;
  // Unknown and partial gross can each be negative, so every combination is tried. With 40 inside,
  // 10 unknown, -20 partial and 100 in total, the candidates are 40, 50, 20 and 30, and the bound
  // is 50.
  trimet.at_most_with_partial_percent =
      std::max({trimet.at_most_percent,
                sales_factor_percent(trimet.gross_inside + partial, trimet.gross_total),
                sales_factor_percent(trimet.gross_inside + trimet.unknown_gross + partial,
                                     trimet.gross_total)});
  return figures;
}

namespace {

std::string cell(char column, std::size_t row) { return column + std::to_string(row); }

// `factor` held between 0 and 100, as `sales_factor_percent` holds it.
std::string held(const std::string& factor) { return "MIN(100,MAX(0," + factor + "))"; }

// The factor as the returns round it, over two cells or sums of cells.
std::string factor_formula(const std::string& inside, const std::string& everywhere) {
  // A sum must arrive in parentheses, since the texts are joined as they are: "B8+B17/B9" would
  // divide only B17. For plain cells in column B the result is
  // IF(B9=0,0,MIN(100,MAX(0,ROUND(B8/B9*100,4)))). The spreadsheet ROUND takes halves away from
  // zero, as sales_factor_percent does.
  return "IF(" + everywhere + "=0,0," + held("ROUND(" + inside + "/" + everywhere + "*100,4)") +
         ")";
}

// This has neither the zero check nor the 0 to 100 limits. Callers put it inside an IF on the
// total and inside held, so that several shares can first go through one MIN or MAX.
std::string rounded(const std::string& inside, const std::string& everywhere) {
  return "ROUND(" + inside + "/" + everywhere + "*100,4)";
}

// The value is the figure filing_figures has already worked out. It has to be what the expression
// yields, or the number would change on recalculation.
CellValue percent(std::string expression, const Money& value) {
  return Formula{std::move(expression), value.to_double(), true};
}

CellValue amount(const Money& value) { return CellValue(value.to_double()); }
CellValue text(std::string_view value) { return CellValue(std::string(value)); }

}  // namespace

// The figures must be in category order and no more numerous than FILING_RETURNS, because their
// index selects both the return's texts and the column.
Sheet filing_sheet(std::span<const FilingFigures> figures, bool lookup_found) {
  Sheet sheet{std::string(FILING_SHEET), {}};
  std::vector<SheetRow>& rows = sheet.rows;
  rows.resize(AMOUNT_ROW);
  const auto row = [&](std::size_t number) -> SheetRow& { return rows[number - 1]; };
  row(1) = {text(FILING_SHEET)};
  row(2) = {text(NOT_ADVICE)};
  row(3) = {text(ASSUMPTIONS)};
  row(4) = {text(SOURCES)};
  if (!lookup_found) {
    // Nothing is placed without a lookup: the sheet holds no figure, as the run record holds none.
    row(5) = {text(NO_LOOKUP)};
    rows.resize(5);
    return sheet;
  }
  // Looking at the first figure is enough, as the total is the same for every category. The sheet
  // is still filled in below the notice.
  if (!figures.empty() &&
      (figures[0].gross_total.is_negative() || figures[0].gross_total.is_zero())) {
    row(5) = {text(TOTAL_NOT_POSITIVE)};
  }

  const std::pair<std::size_t, std::string_view> labels[] = {
      {HEADER_ROW, "Figure"},
      {RETURN_ROW, "Return"},
      {INSIDE_ROW, "Gross receipts inside (card report)"},
      {TOTAL_ROW, "Gross receipts everywhere (card report)"},
      {FACTOR_ROW, "Sales factor (%)"},
      {UNKNOWN_ROW, "Gross receipts, location unknown"},
      {AT_LEAST_ROW, "Sales factor, at least (%): unknown counted outside"},
      {AT_MOST_ROW, "Sales factor, at most (%): unknown counted inside"},
      {PARTIAL_ROW, "Gross receipts in ZIPs partly inside"},
      {AT_MOST_PARTIAL_ROW, "Sales factor, at most with ZIPs partly inside (%)"},
      {EXTRA_INSIDE_ROW, "Receipts not in this card report, inside: the preparer's to fill in"},
      {EXTRA_OUTSIDE_ROW, "Receipts not in this card report, outside: the preparer's to fill in"},
      {FACTOR_WITH_EXTRA_ROW, "Sales factor with those receipts (%)"},
      {BASE_NAME_ROW, "Base the factor applies to"},
      {BASE_ROW, "Base amount: the preparer's to fill in"},
      {AMOUNT_ROW, "Apportioned amount: base x sales factor with those receipts"},
  };
  // The labels go in first and become column A. From here on a cell's column depends only on the
  // order of push_back, so each category must add exactly one cell to every labelled row.
  for (const auto& [number, label] : labels) row(number).push_back(text(label));

  for (std::size_t c = 0; c < figures.size(); ++c) {
    const FilingFigures& f = figures[c];
    // The first category stands in column B, so TriMet at index 2 is in D and its inside receipts
    // are cell D8.
    const char column = static_cast<char>('B' + c);
    const std::string inside = cell(column, INSIDE_ROW);
    const std::string total = cell(column, TOTAL_ROW);
    const std::string unknown = cell(column, UNKNOWN_ROW);
    const std::string partial = cell(column, PARTIAL_ROW);
    const std::string with_unknown = "(" + inside + "+" + unknown + ")";
    row(HEADER_ROW).push_back(text(f.category));
    row(RETURN_ROW).push_back(text(FILING_RETURNS[c].return_name));
    row(INSIDE_ROW).push_back(amount(f.gross_inside));
    row(TOTAL_ROW).push_back(amount(f.gross_total));
    row(FACTOR_ROW).push_back(percent(factor_formula(inside, total), f.factor_percent));
    row(UNKNOWN_ROW).push_back(amount(f.unknown_gross));
    const std::string both = rounded(inside, total) + "," + rounded(with_unknown, total);
    row(AT_LEAST_ROW)
        .push_back(
            percent("IF(" + total + "=0,0," + held("MIN(" + both + ")") + ")", f.at_least_percent));
    row(AT_MOST_ROW)
        .push_back(
            percent("IF(" + total + "=0,0," + held("MAX(" + both + ")") + ")", f.at_most_percent));
    if (f.partial_gross && f.at_most_with_partial_percent) {
      const std::string with_partial = "(" + inside + "+" + partial + ")";
      const std::string with_both = "(" + inside + "+" + unknown + "+" + partial + ")";
      row(PARTIAL_ROW).push_back(amount(*f.partial_gross));
      row(AT_MOST_PARTIAL_ROW)
          .push_back(percent("IF(" + total + "=0,0," +
                                 held("MAX(" + both + "," + rounded(with_partial, total) + "," +
                                      rounded(with_both, total) + ")") +
                                 ")",
                             *f.at_most_with_partial_percent));
    } else {
      // Empty cells hold the place in both partial rows. Without them in B and C, TriMet's amounts
      // would slide left, away from the column its formulas refer to.
      row(PARTIAL_ROW).emplace_back();
      row(AT_MOST_PARTIAL_ROW).emplace_back();
    }
    const std::string extra_inside = cell(column, EXTRA_INSIDE_ROW);
    const std::string extra_outside = cell(column, EXTRA_OUTSIDE_ROW);
    // The inside amount is added to both parts of the share below, the outside amount only to the
    // total. With 40 of 100 on the card report, 10 more inside and 90 outside, the factor becomes
    // 50 of 200, or 25.
    row(EXTRA_INSIDE_ROW).push_back(amount(Money()));
    row(EXTRA_OUTSIDE_ROW).push_back(amount(Money()));
    // With both input cells at 0, the same figure as the card report's factor.
    row(FACTOR_WITH_EXTRA_ROW)
        .push_back(
            percent(factor_formula("(" + inside + "+" + extra_inside + ")",
                                   "(" + total + "+" + extra_inside + "+" + extra_outside + ")"),
                    f.factor_percent));
    row(BASE_NAME_ROW).push_back(text(FILING_RETURNS[c].base));
    row(BASE_ROW).push_back(amount(Money()));
    // The stored value is 0 because the base starts at 0. A base of 1000 with a factor of 25 would
    // give 250.
    row(AMOUNT_ROW)
        .push_back(Formula{
            cell(column, BASE_ROW) + "*" + cell(column, FACTOR_WITH_EXTRA_ROW) + "/100", 0.0});
  }
  // Trailing empty cells of the Trimet-only rows go; rows keep only what they show.
  for (SheetRow& r : rows) {
    while (!r.empty() && std::holds_alternative<std::monostate>(r.back())) r.pop_back();
  }
  // Rows without cells, such as 16, stay in the sheet: removing one would shift the rows after it
  // and break the cell names in the formulas.
  return sheet;
}

}  // namespace ledgerloom
