/*
 * Checks the apportionment from the lookup table up to the lookup files in the config folder.
 * Small tables and hand-built lookups pin down header matching, ZIP clean-up, the placing of
 * buckets and the summary arithmetic, and temporary files cover loading and its failures. The last
 * tests read the real lists and compare them with the district's own list and with the workbook.
 * Many expectations compare text from `describe`, so they also depend on how money and percentages
 * are printed.
 */
#include "engine/report/apportionment.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/tables/table_input.h"
#include "engine/testing/test_support.h"

namespace ledgerloom {
namespace {

using test_support::make_table;

using test_support::error_message;
using test_support::source_path;
using test_support::TempFolder;

// Dereferences the parse result unchecked, so the text must be a valid decimal.
Money m(std::string_view text) { return *Money::from_decimal_text(text); }

CategorySet categories(std::initializer_list<std::string_view> names) {
  CategorySet set;
  // A name that is not spelled exactly as in APPORTIONMENT_CATEGORIES has no index to dereference.
  for (std::string_view name : names) set.set(*apportionment_category_index(name));
  return set;
}

std::vector<std::string> zips_of(const ApportionmentLookup& lookup, std::string_view category) {
  const auto& zips = lookup.zips[*apportionment_category_index(category)];
  // A set iterates in ascending order, so expected lists must be written sorted and without
  // repeats.
  return {zips.begin(), zips.end()};
}

using Zips = std::vector<std::string>;

ZipTotal zip_total(std::string label, std::string_view net) {
  // Gross simply repeats the net, as the apportionment reads the net alone.
  return ZipTotal{.zip_code = std::move(label), .gross = m(net), .net = m(net)};
}

// "category net percent count", one line per summary row.
std::string describe(const std::vector<ApportionmentSummaryRow>& rows) {
  std::string out;
  for (const auto& row : rows) {
    // The net is printed with the decimals it carries, so "0.00" and "0" are different
    // expectations.
    out += row.category + " " + row.net.to_plain_string() + " " + format_percent(row.percent) +
           " " + std::to_string(row.zip_count) + "\n";
  }
  return out;
}

TEST(ApportionmentLookupFromTable, FindsColumnsByNormalisedHeaderInAnyOrder) {
  // Decoy columns hold ZIPs that must not show up: "Tri-Met" (11111) and "Portland ZIPs" (22222)
  // do not normalise to a category name, "Notes" (97999) is no category, and the second Portland
  // column (33333, 44444) comes too late.
  const Table lookup_table =
      make_table({"Oregon ", "Tri-Met", " portland", "TriMet", "Notes", "MULTNOMAH",
                  "Portland ZIPs", "PORTLAND"},
                 {
                     {"97401", "11111", "97201-1234", "97005", "97999", "97202", "22222", "33333"},
                     {"OR 97201", "", "", "", "", "", "", ""},
                     {"2134", "", "N/A", "97201", "", "972021234", "", ""},
                     {"", "", "", "", "", "", "", "44444"},
                 });
  const ApportionmentLookup lookup = apportionment_lookup_from_table(lookup_table);
  EXPECT_EQ(zips_of(lookup, "Portland"), (Zips{"97201"}));  // the first Portland column only
  // "97202" and "972021234" both normalise to 97202 and leave one entry.
  EXPECT_EQ(zips_of(lookup, "Multnomah"), (Zips{"97202"}));
  EXPECT_EQ(zips_of(lookup, "Trimet"), (Zips{"97005", "97201"}));
  // "OR 97201" yields its ZIP, while "2134" is too short and is dropped.
  EXPECT_EQ(zips_of(lookup, "Oregon"), (Zips{"97201", "97401"}));
}

TEST(ApportionmentLookupFromTable, PartlyInsideDistrictZipsStayOutOfTheCategories) {
  // 97007 stands in the partial column and under Oregon, so it shows that the partial column gives
  // no category while another column still may. 11111 sits in a second partial column and must be
  // ignored.
  const ApportionmentLookup lookup = apportionment_lookup_from_table(
      make_table({"Trimet", "trimet (PARTIAL)", "Trimet (partial)", "Oregon"},
                 {{"97005", "97007", "11111", "97005"}, {"", "97224-0001", "", "97007"}}));
  EXPECT_EQ(zips_of(lookup, "Trimet"), (Zips{"97005"}));
  EXPECT_EQ(Zips(lookup.trimet_partial.begin(), lookup.trimet_partial.end()),
            (Zips{"97007", "97224"}));  // the first such column only
  EXPECT_EQ(apportionment_categories_for_bucket("97007", lookup), categories({"Oregon"}));
  EXPECT_TRUE(
      apportionment_lookup_from_table(make_table({"Trimet"}, {{"97005"}})).trimet_partial.empty());
}

TEST(ApportionmentLookupFromTable, MissingColumnsAndRowsGiveEmptySets) {
  // A missing column must leave its own set empty without shifting the ZIPs of the columns after
  // it.
  const ApportionmentLookup without_trimet = apportionment_lookup_from_table(
      make_table({"Portland", "Multnomah", "Oregon"}, {{"97201", "97201", "97201"}}));
  EXPECT_EQ(zips_of(without_trimet, "Trimet"), Zips{});
  EXPECT_EQ(zips_of(without_trimet, "Oregon"), (Zips{"97201"}));

  const ApportionmentLookup headers_only = apportionment_lookup_from_table(
      make_table({"Portland", "Multnomah", "Trimet", "Oregon"}, {}));
  for (std::string_view category : APPORTIONMENT_CATEGORIES) {
    EXPECT_EQ(zips_of(headers_only, category), Zips{}) << category;
  }
}

TEST(ApportionmentCategoriesForBucket, ThePortlandCityBucketIsPortlandAndOregonOnly) {
  ApportionmentLookup lookup;
  // The text "Portland" is planted in the first three sets on purpose. If the city bucket were
  // looked up like a ZIP, it would gain Multnomah and Trimet here.
  lookup.zips[0] = {"97201", "Portland"};
  lookup.zips[1] = {"97201", "Portland"};
  lookup.zips[2] = {"97201", "97005", "Portland"};
  lookup.zips[3] = {"97201", "97005", "97401"};
  const std::pair<std::string_view, CategorySet> cases[] = {
      {"Portland", categories({"Portland", "Oregon"})},
      {"97201", categories({"Portland", "Multnomah", "Trimet", "Oregon"})},
      {"97005", categories({"Trimet", "Oregon"})},
      {"97401", categories({"Oregon"})},
      {"99999", categories({})},
      {"Not Portland", categories({})},
      {"Unmatched", categories({})},
      {"2134", categories({})},
  };
  for (const auto& [bucket, expected] : cases) {
    EXPECT_EQ(apportionment_categories_for_bucket(bucket, lookup), expected) << bucket;
  }
  // With nothing listed at all, the city bucket still gets its two categories.
  EXPECT_EQ(apportionment_categories_for_bucket("Portland", ApportionmentLookup{}),
            categories({"Portland", "Oregon"}));
}

TEST(IsUnmatchedApportionmentBucket, CountsEveryLabelThatCannotBePlaced) {
  // Lower-case "portland" counts as unmatched because bucket labels are compared exactly. 99999
  // does not, since any five-digit ZIP passes whether or not it is listed.
  const std::pair<std::string_view, bool> cases[] = {
      {"Unmatched", true}, {"2134", true},          {"N/A", true},    {"portland", true},
      {"Portland", false}, {"Not Portland", false}, {"97201", false}, {"99999", false},
  };
  for (const auto& [bucket, unmatched] : cases) {
    EXPECT_EQ(is_unmatched_apportionment_bucket(bucket), unmatched) << bucket;
  }
}

// The sets are nested like the real lists: 97201 is in all four, 97005 in Trimet and Oregon, 97401
// in Oregon alone.
ApportionmentLookup sample_lookup() {
  ApportionmentLookup lookup;
  lookup.zips[0] = {"97201"};
  lookup.zips[1] = {"97201"};
  lookup.zips[2] = {"97201", "97005"};
  lookup.zips[3] = {"97201", "97005", "97401"};
  return lookup;
}

TEST(Apportion, SummarisesCategoriesComplementsUnmatchedAndTotal) {
  // The nets add up to 250. Portland is 100 from 97201 plus 15 from the city bucket, 115 in 2
  // rows; Oregon is 50 + 100 + 30 + 15 = 195 in 4 rows.
  const std::vector<ZipTotal> totals = {
      zip_total("2134", "10"),     zip_total("97005", "50"),     zip_total("97201", "100"),
      zip_total("97401", "30"),    zip_total("99999", "20"),     zip_total("Not Portland", "5"),
      zip_total("Portland", "15"), zip_total("Unmatched", "20"),
  };
  const Apportionment result = apportion(totals, sample_lookup());
  EXPECT_TRUE(result.enabled);
  EXPECT_EQ(result.total_net.to_plain_string(), "250");
  // "Not Oregon" is 250 - 195 = 55, which is 10 + 20 + 5 + 20 from the four rows outside it.
  // "Unmatched" takes only "2134" and "Unmatched", 10 + 20 = 30, and still shows count 1 for the
  // two rows.
  EXPECT_EQ(describe(result.summary),
            "Portland 115 46.00% 2\n"
            "Multnomah 100 40.00% 1\n"
            "Trimet 150 60.00% 2\n"
            "Oregon 195 78.00% 4\n"
            "Not Portland 135 54.00% 6\n"
            "Not Oregon 55 22.00% 4\n"
            "Unmatched 30 12.00% 1\n"
            "Total Net 250 100.00% 8\n");

  ASSERT_EQ(result.detail.size(), totals.size());
  // In the order of `totals`, because detail rows keep the input order.
  const CategorySet expected[] = {
      categories({}),
      categories({"Trimet", "Oregon"}),
      categories({"Portland", "Multnomah", "Trimet", "Oregon"}),
      categories({"Oregon"}),
      categories({}),
      categories({}),
      categories({"Portland", "Oregon"}),
      categories({}),
  };
  for (std::size_t i = 0; i < totals.size(); ++i) {
    EXPECT_EQ(result.detail[i].zip_code, totals[i].zip_code);
    EXPECT_EQ(result.detail[i].net, totals[i].net);
    EXPECT_EQ(result.detail[i].categories, expected[i]) << totals[i].zip_code;
  }
  // 100 of 250 for 97201, and 10 of 250 for "2134" below: unmatched rows get a share too.
  EXPECT_EQ(format_percent(result.detail[2].percent), "40.00%");
  EXPECT_EQ(format_percent(result.detail[0].percent), "4.00%");
}

TEST(Apportion, UnmatchedNetsThatCancelCountNoUnmatchedRow) {
  // A single net of 0.00 stands in for nets that cancel, as only the sum decides the count.
  const std::vector<ZipTotal> totals = {zip_total("97201", "80"), zip_total("Unmatched", "0.00")};
  const Apportionment result = apportion(totals, sample_lookup());
  ASSERT_EQ(result.detail.size(), 2u);
  EXPECT_EQ(result.detail[1].zip_code, "Unmatched");
  // Rows 6 and 7 follow the four categories and the two complements. The total still counts both
  // detail rows although the unmatched count is 0.
  EXPECT_EQ(describe({result.summary[6], result.summary[7]}),
            "Unmatched 0.00 0.00% 0\n"
            "Total Net 80.00 100.00% 2\n");
}

TEST(Apportion, AZeroTotalGivesEveryShareZero) {
  // 40 and -40 make a total of zero, which cannot be divided by, so shares must come out as zero
  // while nets and counts stay. "Unmatched" keeps count 1 because its own net, -40, is not zero.
  const std::vector<ZipTotal> totals = {zip_total("97201", "40"), zip_total("Unmatched", "-40")};
  const Apportionment result = apportion(totals, sample_lookup());
  EXPECT_EQ(describe(result.summary),
            "Portland 40 0.00% 1\n"
            "Multnomah 40 0.00% 1\n"
            "Trimet 40 0.00% 1\n"
            "Oregon 40 0.00% 1\n"
            "Not Portland -40 0.00% 1\n"
            "Not Oregon -40 0.00% 1\n"
            "Unmatched -40 0.00% 1\n"
            "Total Net 0 0.00% 2\n");
  for (const auto& row : result.detail) EXPECT_EQ(format_percent(row.percent), "0.00%");
}

TEST(Apportion, AnEmptyLookupPlacesOnlyThePortlandCityBucket) {
  // 97201 is in no list here, yet it is a proper ZIP: its 60 goes into both complements and not
  // into "Unmatched".
  const std::vector<ZipTotal> totals = {zip_total("97201", "60"), zip_total("Portland", "40")};
  EXPECT_EQ(describe(apportion(totals, ApportionmentLookup{}).summary),
            "Portland 40 40.00% 1\n"
            "Multnomah 0 0.00% 0\n"
            "Trimet 0 0.00% 0\n"
            "Oregon 40 40.00% 1\n"
            "Not Portland 60 60.00% 1\n"
            "Not Oregon 60 60.00% 1\n"
            "Unmatched 0 0.00% 0\n"
            "Total Net 100 100.00% 2\n");
}

TEST(BuildApportionment, NothingAtThePathSwitchesItOffSilently) {
  TempFolder folder;
  const std::vector<ZipTotal> totals = {zip_total("97201", "5")};
  // A missing file and a missing parent folder must both count as nothing there, not as an error.
  for (const std::string& path :
       {folder.path("missing.xlsx"), folder.path("no/such/folder/lookup.csv"), std::string()}) {
    const Apportionment result = build_apportionment(totals, path);
    EXPECT_FALSE(result.enabled) << path;
    EXPECT_TRUE(result.summary.empty());
    EXPECT_TRUE(result.detail.empty());
    // The input nets 5, so a zero total shows that nothing was summed.
    EXPECT_TRUE(result.total_net.is_zero());
  }
}

TEST(BuildApportionment, ReadsTheLookupFileWithTheHomeFolderExpanded) {
  TempFolder folder;
  folder.write("lookup.csv", "portland,MULTNOMAH,TriMet,Oregon \n97201,97201,97201,97201\n");
  // Must stay alive to the end of the test, since both calls below expand "~" through it.
  const test_support::HomeFolder home(folder.path(""));
  const std::vector<ZipTotal> totals = {zip_total("97201", "75"), zip_total("97401", "25")};
  const Apportionment result = build_apportionment(totals, "~/lookup.csv");
  EXPECT_TRUE(result.enabled);
  // Rows 0, 3 and 5 are Portland, Oregon and "Not Oregon". 97401 is not in this small file, so its
  // 25 counts as outside Oregon.
  EXPECT_EQ(describe({result.summary[0], result.summary[3], result.summary[5]}),
            "Portland 75 75.00% 1\n"
            "Oregon 75 75.00% 1\n"
            "Not Oregon 25 25.00% 1\n");
  // A path under "~" that names nothing switches the apportionment off as well.
  EXPECT_FALSE(build_apportionment(totals, "~/missing.csv").enabled);
}

TEST(BuildApportionment, AFileThatCannotBeReadFails) {
  TempFolder folder;
  const std::vector<ZipTotal> totals = {zip_total("97201", "5")};
  const std::string wrong_suffix = folder.write("lookup.xls", "Portland\n97201\n");
  // Only this message is compared word for word; the cases below just require that some error is
  // raised.
  EXPECT_EQ(error_message([&] { build_apportionment(totals, wrong_suffix); }),
            "Unsupported file type '.xls'. Use .xlsx, .csv, or .tsv.");
  const std::string damaged = folder.write("lookup.xlsx", "not a zip archive");
  EXPECT_FALSE(error_message([&] { build_apportionment(totals, damaged); }).empty());
  // The folder has an accepted suffix, so the refusal has to come from what it is and not from its
  // name.
  std::filesystem::create_directory(folder.path("folder.csv"));
  EXPECT_FALSE(
      error_message([&] { build_apportionment(totals, folder.path("folder.csv")); }).empty());
  if (geteuid() != 0) {  // root reads every file whatever its mode
    // The file exists, so the check for a missing path lets it through and opening it is what
    // fails.
    const std::string locked = folder.write("locked.csv", "Portland\n97201\n");
    ::chmod(locked.c_str(), 0);
    EXPECT_FALSE(error_message([&] { build_apportionment(totals, locked); }).empty());
  }
}

// The lookup the application ships must load and keep its categories consistent.
TEST(ShippedApportionmentLookup, LoadsWithConsistentCategories) {
  const ApportionmentLookup lookup =
      load_apportionment_lookup(source_path("config/apportionment_zips.csv"));
  const auto& portland = lookup.zips[0];
  const auto& multnomah = lookup.zips[1];
  const auto& trimet = lookup.zips[2];
  const auto& oregon = lookup.zips[3];
  for (std::size_t i = 0; i < APPORTIONMENT_CATEGORIES.size(); ++i) {
    // Checked first because an empty set, as a misspelt header would give, passes the subset
    // checks below without proving anything.
    EXPECT_FALSE(lookup.zips[i].empty()) << APPORTIONMENT_CATEGORIES[i];
  }
  const auto subset = [](const auto& part, const auto& whole) {
    // `std::includes` needs both ranges sorted alike, which the sets guarantee.
    return std::includes(whole.begin(), whole.end(), part.begin(), part.end());
  };
  // Every other list must lie within Oregon; a ZIP missing there would count for its own category
  // and for "Not Oregon" at once.
  EXPECT_TRUE(subset(portland, oregon));
  EXPECT_TRUE(subset(multnomah, oregon));
  EXPECT_TRUE(subset(trimet, oregon));
  EXPECT_TRUE(subset(lookup.trimet_partial, oregon));

  // Trimet is the district's own list: its complete and P.O. Box ZIPs, the partly-inside ones
  // apart.
  const Table district = load_table(source_path("config/trimet_district_zips.csv"));
  std::set<std::string, std::less<>> whole_zips;
  std::set<std::string, std::less<>> partial_zips;
  for (std::size_t r = 0; r < district.size(); ++r) {
    // Columns are read by position: the ZIP in 0, its coverage in 1.
    const std::string_view coverage = district.cell(r, 1);
    // Stops at an unknown word, which would otherwise fall in with the whole ZIPs below.
    ASSERT_TRUE(coverage == "complete" || coverage == "po_box" || coverage == "partial")
        << coverage;
    (coverage == "partial" ? partial_zips : whole_zips).insert(std::string(district.cell(r, 0)));
  }
  // Pinned counts catch rows lost from or added to the district list. They are sizes of sets, so a
  // repeated ZIP counts once, and a real change of the list needs new numbers here.
  EXPECT_EQ(whole_zips.size(), 66u);
  EXPECT_EQ(partial_zips.size(), 20u);
  // Equality works in both directions: a ZIP missing from the lookup fails as much as an extra
  // one.
  EXPECT_EQ(trimet, whole_zips);
  EXPECT_EQ(lookup.trimet_partial, partial_zips);
  for (const std::string& zip : oregon) EXPECT_TRUE(zip.starts_with("97")) << zip;

  // One sample for each kind of membership, from all four categories down to none.
  EXPECT_EQ(apportionment_categories_for_bucket("97201", lookup),
            categories({"Portland", "Multnomah", "Trimet", "Oregon"}));
  EXPECT_EQ(apportionment_categories_for_bucket("97005", lookup),  // Beaverton
            categories({"Trimet", "Oregon"}));
  EXPECT_EQ(apportionment_categories_for_bucket("97030", lookup),  // Gresham
            categories({"Multnomah", "Trimet", "Oregon"}));
  EXPECT_EQ(apportionment_categories_for_bucket("97401", lookup),  // Eugene
            categories({"Oregon"}));
  EXPECT_EQ(apportionment_categories_for_bucket("98101", lookup),  // Seattle
            categories({}));
}

// The workbook is made from the .csv; a stale or damaged workbook would apportion by other lists
// than the ones reviewed.
TEST(ShippedApportionmentLookup, WorkbookHoldsTheListsOfTheText) {
  const ApportionmentLookup text =
      load_apportionment_lookup(source_path("config/apportionment_zips.csv"));
  const ApportionmentLookup workbook =
      load_apportionment_lookup(source_path("config/apportionment_zips.xlsx"));
  // Compared set by set, so the order of rows and repeated cells may differ between the two files.
  for (std::size_t i = 0; i < APPORTIONMENT_CATEGORIES.size(); ++i) {
    EXPECT_EQ(workbook.zips[i], text.zips[i]) << APPORTIONMENT_CATEGORIES[i];
  }
  EXPECT_EQ(workbook.trimet_partial, text.trimet_partial);
}

}  // namespace
}  // namespace ledgerloom
