/*
 * Places each ZIP total in the categories that list it and sums the net per category.
 * `build_apportionment` runs the whole path: it checks that a lookup exists, loads its table,
 * reduces that to one ZIP set per category and hands the sets to `apportion`. One index stands for
 * the same category in the lookup sets, the running sums, the bit sets and the first summary rows.
 * Categories overlap, so their nets and shares need not add up to the total. `trimet_bounds_of`
 * works afterwards on the finished result.
 */
#include "engine/report/apportionment.h"

#include "engine/base/normalize.h"
#include "engine/base/paths.h"
#include "engine/tables/table_input.h"

namespace ledgerloom {
namespace {

// These positions must follow the order of APPORTIONMENT_CATEGORIES; if they drift, the city
// bucket and the two complement rows silently use the wrong categories.
constexpr std::size_t PORTLAND = 0;
constexpr std::size_t OREGON = 3;

ApportionmentSummaryRow summary_row(std::string_view category, const Money& net,
                                    const Money& total_net, std::size_t zip_count) {
  return ApportionmentSummaryRow{.category = std::string(category),
                                 .net = net,
                                 .percent = percent_of_total(net, total_net),
                                 .zip_count = zip_count};
}

}  // namespace

std::optional<std::size_t> apportionment_category_index(std::string_view category) {
  // The comparison is exact, so "portland" finds nothing.
  for (std::size_t i = 0; i < APPORTIONMENT_CATEGORIES.size(); ++i) {
    if (APPORTIONMENT_CATEGORIES[i] == category) return i;
  }
  return std::nullopt;
}

ApportionmentLookup apportionment_lookup_from_table(const Table& table) {
  ApportionmentLookup lookup;
  lookup.table_rows = table.size();
  if (table.empty()) return lookup;

  // The first header in file order that names a category is its column.
  std::array<std::optional<std::size_t>, APPORTIONMENT_CATEGORIES.size()> column_of;
  std::optional<std::size_t> partial_column;
  const std::string partial_key = normalize_header(TRIMET_PARTIAL_COLUMN);
  for (const std::string& header : table.header_list()) {
    const std::string key = normalize_header(header);
    // Once a column is found, later ones with the same normalised header are passed over, even if
    // the first holds no usable ZIP.
    if (!partial_column && key == partial_key) {
      partial_column = table.find_column(header);
      lookup.has_trimet_partial = true;
    }
    for (std::size_t i = 0; i < APPORTIONMENT_CATEGORIES.size(); ++i) {
      // Both sides are normalised, so case and outer spaces do not matter: " portland" matches
      // "Portland".
      if (!column_of[i] && key == normalize_header(APPORTIONMENT_CATEGORIES[i])) {
        column_of[i] = table.find_column(header);
      }
    }
  }

  for (std::size_t row = 0; row < table.size(); ++row) {
    for (std::size_t i = 0; i < APPORTIONMENT_CATEGORIES.size(); ++i) {
      if (!column_of[i]) continue;
      std::string zip = normalize_zip(table.cell(row, *column_of[i]));
      // The test comes after normalising, so "97201-1234" is kept as "97201" while "2134" and
      // "N/A" are dropped. The set absorbs repeats.
      if (is_five_digit_zip(zip)) lookup.zips[i].insert(std::move(zip));
    }
    if (partial_column) {
      std::string zip = normalize_zip(table.cell(row, *partial_column));
      if (is_five_digit_zip(zip)) lookup.trimet_partial.insert(std::move(zip));
    }
  }
  return lookup;
}

ApportionmentLookup load_apportionment_lookup(const std::string& path) {
  return apportionment_lookup_from_table(load_table(path));
}

CategorySet apportionment_categories_for_bucket(std::string_view bucket,
                                                const ApportionmentLookup& lookup) {
  CategorySet categories;
  // The city bucket is no ZIP, so its categories are fixed here and the lookup is not asked.
  if (bucket == PORTLAND_BUCKET) {
    categories.set(PORTLAND);
    categories.set(OREGON);
  } else if (is_five_digit_zip(bucket)) {
    for (std::size_t i = 0; i < APPORTIONMENT_CATEGORIES.size(); ++i) {
      // The sets compare with `std::less<>`, which lets a string view be looked up without
      // building a string.
      if (lookup.zips[i].contains(bucket)) categories.set(i);
    }
  }
  return categories;
}

bool is_unmatched_apportionment_bucket(std::string_view bucket) {
  if (bucket == PORTLAND_BUCKET || bucket == NOT_PORTLAND_BUCKET) return false;
  // A five-digit ZIP that no category lists, such as 99999, is still a known place, so it is not
  // unmatched.
  return !is_five_digit_zip(bucket);
}

Apportionment apportion(std::span<const ZipTotal> zip_totals, const ApportionmentLookup& lookup) {
  Apportionment result{.enabled = true, .lookup = lookup};
  // The total needs a pass of its own, because each detail row's share below divides by it.
  for (const ZipTotal& total : zip_totals) result.total_net += total.net;

  std::array<Money, APPORTIONMENT_CATEGORIES.size()> category_net;
  std::array<std::size_t, APPORTIONMENT_CATEGORIES.size()> category_count{};
  Money unmatched_net;
  result.detail.reserve(zip_totals.size());
  for (const ZipTotal& total : zip_totals) {
    const CategorySet categories = apportionment_categories_for_bucket(total.zip_code, lookup);
    for (std::size_t i = 0; i < APPORTIONMENT_CATEGORIES.size(); ++i) {
      if (!categories.test(i)) continue;
      // A ZIP in several categories adds its full net to each: 100 for a ZIP in all four raises
      // four sums by 100.
      category_net[i] += total.net;
      category_count[i] += 1;
    }
    if (is_unmatched_apportionment_bucket(total.zip_code)) unmatched_net += total.net;
    result.detail.push_back(
        ApportionmentDetailRow{.zip_code = total.zip_code,
                               .net = total.net,
                               .percent = percent_of_total(total.net, result.total_net),
                               .categories = categories});
  }

  const Money& total_net = result.total_net;
  const std::size_t rows = result.detail.size();
  for (std::size_t i = 0; i < APPORTIONMENT_CATEGORIES.size(); ++i) {
    result.summary.push_back(
        summary_row(APPORTIONMENT_CATEGORIES[i], category_net[i], total_net, category_count[i]));
  }
  // Complements are taken by subtraction, so they include unmatched nets and unlisted ZIPs. With a
  // total of 250 over 8 rows and 115 in 2 Portland rows, "Not Portland" is 135 in 6 rows.
  result.summary.push_back(summary_row("Not Portland", total_net - category_net[PORTLAND],
                                       total_net, rows - category_count[PORTLAND]));
  result.summary.push_back(summary_row("Not Oregon", total_net - category_net[OREGON], total_net,
                                       rows - category_count[OREGON]));
  // The count here is a flag, not a number of rows: labels netting 10 and 20 give 30 with count 1,
  // and nets that cancel give 0.
  result.summary.push_back(
      summary_row("Unmatched", unmatched_net, total_net, unmatched_net.is_zero() ? 0 : 1));
  result.summary.push_back(
      ApportionmentSummaryRow{.category = "Total Net",
                              .net = total_net,
                              .percent = total_net.is_zero() ? Share() : Share::from_integer(1),
                              .zip_count = rows});
  return result;
}

TrimetBounds trimet_bounds_of(const Apportionment& apportionment,
                              const std::set<std::string, std::less<>>& partial_zips) {
  TrimetBounds bounds;
  // "Trimet" is one of the categories, so the index exists.
  const std::size_t trimet = *apportionment_category_index("Trimet");
  // Category rows come first in the summary, in category order, so the index also finds the row. A
  // disabled apportionment has no rows, and its bounds stay zero.
  if (trimet < apportionment.summary.size()) bounds.at_least = apportionment.summary[trimet].net;
  for (std::size_t i = 0; i < apportionment.detail.size(); ++i) {
    const ApportionmentDetailRow& d = apportionment.detail[i];
    if (!partial_zips.contains(d.zip_code)) continue;
    // A ZIP also listed as wholly inside is in the lower bound already.
    if (d.categories.test(trimet)) continue;
    bounds.partial += d.net;
    // These are positions in this apportionment's `detail`, meaningful only together with it.
    bounds.partial_rows.push_back(i);
  }
  bounds.at_most = bounds.at_least + bounds.partial;
  return bounds;
}

Apportionment build_apportionment(std::span<const ZipTotal> zip_totals,
                                  const GivenPath& apportionment_file) {
  // Only a path that names nothing switches the apportionment off.
  if (nothing_at(apportionment_file.resolved)) return Apportionment{};
  return apportion(zip_totals, load_apportionment_lookup(apportionment_file.resolved));
}

}  // namespace ledgerloom
