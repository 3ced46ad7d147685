// The sales factors that the local returns ask for, from the card report's gross receipts: per
// category, the gross inside and everywhere, the factor in percent as the returns round it, and
// its range when part of the gross has no known location. Written as the opt-in "Filing Figures"
// sheet; a worksheet for the preparer, not tax advice.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "engine/base/money.h"
#include "engine/report/apportionment.h"
#include "engine/report/zip_totals.h"
#include "engine/workbook/sheet.h"

namespace ledgerloom {

inline constexpr std::string_view FILING_SHEET = "Filing Figures";

// One category's figures. Amounts are the ZIP totals' gross as the "Zip Totals" sheet shows them
// (each rounded to cents, halves away from zero), added exactly. Percents are exact decimals with
// four places.
struct FilingFigures {
  std::string_view category;  // one of APPORTIONMENT_CATEGORIES
  Money gross_inside;  // buckets that belong to the category, as the apportionment places them
  Money gross_total;   // every bucket, "Unmatched" included
  // Buckets whose membership the report cannot decide: "Unmatched", labels that are not five-digit
  // ZIPs, and the city buckets where the city does not decide it ("Portland" decides Portland and
  // Oregon; "Not Portland" decides only Portland).
  Money unknown_gross;
  Money factor_percent;    // `sales_factor_percent(gross_inside, gross_total)`
  Money at_least_percent;  // the lower of the factors with the unknown gross outside and inside
  Money at_most_percent;   // the higher of the two
  // Trimet only, when the lookup has a "Trimet (partial)" column: the gross of its ZIPs that are
  // not wholly inside, and the highest factor with any of the unknown and partial gross counted
  // inside.
  std::optional<Money> partial_gross;
  std::optional<Money> at_most_with_partial_percent;
};

// `inside` ÷ `everywhere` × 100, rounded half away from zero to four decimals, held between 0
// and 100 (a share outside them means nothing), and 0 when `everywhere` is zero.
Money sales_factor_percent(const Money& inside, const Money& everywhere);

// The four categories' figures, in the order of APPORTIONMENT_CATEGORIES.
std::array<FilingFigures, APPORTIONMENT_CATEGORIES.size()> filing_figures(
    std::span<const ZipTotal> zip_totals, const ApportionmentLookup& lookup);

// The "Filing Figures" sheet: the notes, one column per category with the return it serves, its
// figures, and the preparer's input cells (receipts not in the card report, inside and outside;
// the base the return applies the factor to) with the factor and the apportioned amount as live
// formulas over them. Every formula stores the figure computed here, and every factor, live or
// stored, is held between 0 and 100; a note says so when the gross everywhere is not above zero.
// `lookup_found` false gives only the notes and a line that no ZIP lookup was read, and no
// figures: without a lookup no receipt's location is known.
Sheet filing_sheet(std::span<const FilingFigures> figures, bool lookup_found);

}  // namespace ledgerloom
