// Splits the report's net income among four overlapping categories, each a list of ZIP codes kept
// in a lookup file, with the complements, the net that cannot be placed, and the total.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/money.h"
#include "engine/base/paths.h"
#include "engine/report/zip_totals.h"
#include "engine/tables/table.h"

namespace ledgerloom {

// The categories in the order of the summary rows and the detail columns.
inline constexpr std::array<std::string_view, 4> APPORTIONMENT_CATEGORIES = {
    "Portland", "Multnomah", "Trimet", "Oregon"};

// The lookup column of the ZIPs that lie only partly inside the transit district. The apportionment
// never reads it; the audit gives the net income there as the room between the Trimet share's
// lower and upper bound.
inline constexpr std::string_view TRIMET_PARTIAL_COLUMN = "Trimet (partial)";

// The position of a category name (exact text) in APPORTIONMENT_CATEGORIES, if it is one.
std::optional<std::size_t> apportionment_category_index(std::string_view category);

// A set of categories: bit i stands for APPORTIONMENT_CATEGORIES[i].
using CategorySet = std::bitset<APPORTIONMENT_CATEGORIES.size()>;

// The five-digit ZIPs of each category; every category is present, its set possibly empty, and
// one ZIP may stand in several sets.
struct ApportionmentLookup {
  // zips[i] holds the ZIPs of APPORTIONMENT_CATEGORIES[i].
  std::array<std::set<std::string, std::less<>>, APPORTIONMENT_CATEGORIES.size()> zips;
  // The ZIPs of the "Trimet (partial)" column, empty without one; no category's.
  std::set<std::string, std::less<>> trimet_partial{};
  bool has_trimet_partial = false;  // whether the lookup has that column
  std::size_t table_rows = 0;       // data rows of the table the lookup was read from
};

struct ApportionmentSummaryRow {
  std::string category;
  Money net{};
  Share percent{};  // `net` as a share of the total net
  std::size_t zip_count = 0;
};

struct ApportionmentDetailRow {
  std::string zip_code;  // the bucket label of the ZIP total
  Money net{};
  Share percent{};  // `net` as a share of the total net
  CategorySet categories{};
};

// How far the Trimet share may reach: the net the report counts for Trimet, and that net with the
// ZIPs that lie only partly inside the district added.
struct TrimetBounds {
  Money at_least{};  // the "Trimet" summary row's net
  Money partial{};   // the net of the detail rows of partly-inside ZIPs not listed as Trimet
  Money at_most{};   // `at_least` + `partial`
  std::vector<std::size_t> partial_rows{};  // those detail rows, in detail order
};

struct Apportionment {
  bool enabled = false;  // false when no lookup file was found; everything else is then empty
  // "Portland", "Multnomah", "Trimet", "Oregon", "Not Portland", "Not Oregon", "Unmatched",
  // "Total Net".
  std::vector<ApportionmentSummaryRow> summary{};
  std::vector<ApportionmentDetailRow> detail{};  // one per ZIP total, in their order
  Money total_net{};                             // over all ZIP totals, "Unmatched" included
  ApportionmentLookup lookup{};                  // the lookup applied; empty when not enabled
};

// The Trimet bounds of an enabled apportionment for the ZIPs that lie partly inside the district.
TrimetBounds trimet_bounds_of(const Apportionment& apportionment,
                              const std::set<std::string, std::less<>>& partial_zips);

// The lookup held in a table: each category's column is the first whose header normalises
// (`normalize_header`) to the category's name; a category without one keeps an empty set. Each
// cell of such a column is passed through `normalize_zip` and kept only if it is then a five-digit
// ZIP. The first column headed "Trimet (partial)" (normalised alike) fills `trimet_partial` the
// same way; other columns are ignored.
ApportionmentLookup apportionment_lookup_from_table(const Table& table);

// Reads the lookup file with `load_table` (.xlsx, .csv or .tsv) and raises its errors. The path
// is used as given.
ApportionmentLookup load_apportionment_lookup(const std::string& path);

// "Portland" (the city bucket) belongs to Portland and Oregon only, whatever the lookup holds; a
// five-digit ZIP to each category that lists it; any other label to none.
CategorySet apportionment_categories_for_bucket(std::string_view bucket,
                                                const ApportionmentLookup& lookup);

// Whether a bucket's net counts as unmatched: "Unmatched" and every label that is neither a
// five-digit ZIP nor "Portland" nor "Not Portland".
bool is_unmatched_apportionment_bucket(std::string_view bucket);

// The apportionment of the ZIP totals by the lookup at the resolved `apportionment_file`. When
// nothing exists at the path, the record is returned disabled, without reading anything and
// without a message; a file that exists but cannot be read raises the errors of `load_table`.
Apportionment build_apportionment(std::span<const ZipTotal> zip_totals,
                                  const GivenPath& apportionment_file);

// The apportionment of the ZIP totals by a lookup already read, which it keeps; always enabled.
Apportionment apportion(std::span<const ZipTotal> zip_totals, const ApportionmentLookup& lookup);

}  // namespace ledgerloom
