/*
 * Groups client totals into ZIP buckets for the report and supplies the share and percentage
 * helpers. summarize_by_zip labels each client through zip_bucket_for_total, adds up the amounts
 * for each label, sorts the buckets and puts the unmatched amounts last.
 */
#include "engine/report/zip_totals.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "engine/base/normalize.h"

namespace ledgerloom {

// A ZIP wins over the city; the city decides only when there is no ZIP, and an empty city counts
// as not Portland.
std::string zip_bucket_for_total(const ClientTotal& total) {
  if (!total.zip_code.empty()) return total.zip_code;
  if (normalize_header(total.city) == "portland") return std::string(PORTLAND_BUCKET);
  return std::string(NOT_PORTLAND_BUCKET);
}

std::vector<ZipTotal> summarize_by_zip(std::span<const ClientTotal> client_totals,
                                       const Money& unmatched_gross, const Money& unmatched_net,
                                       std::size_t unmatched_count) {
  std::vector<ZipTotal> buckets;
  std::unordered_map<std::string, std::size_t> bucket_of_label;
  for (const ClientTotal& total : client_totals) {
    std::string label = zip_bucket_for_total(total);
    // The map holds an index rather than a pointer because `buckets` may move as it grows. The
    // label is copied in as the key, so it can still be moved into the new bucket.
    auto [it, added] = bucket_of_label.try_emplace(label, buckets.size());
    if (added) buckets.push_back(ZipTotal{.zip_code = std::move(label)});
    ZipTotal& bucket = buckets[it->second];
    bucket.gross += total.gross;
    bucket.net += total.net;
    bucket.clients += 1;
    bucket.transactions += total.count;
  }

  // Labels are normalised ZIPs already, so the key is normally the label itself; sorting by the
  // normalised form keeps the order right even for a label that is not.
  std::vector<std::pair<std::string, ZipTotal>> keyed;
  keyed.reserve(buckets.size() + 1);
  for (ZipTotal& bucket : buckets) {
    // The key is computed before emplace_back moves the bucket, as std::move alone changes
    // nothing.
    keyed.emplace_back(normalize_zip(bucket.zip_code), std::move(bucket));
  }
  // std::string compares its bytes as unsigned, which for UTF-8 is code-point order.
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });

  std::vector<ZipTotal> rows;
  rows.reserve(keyed.size() + 1);
  for (auto& [key, bucket] : keyed) rows.push_back(std::move(bucket));
  // Added after the sort, so it comes last whatever the other labels are.
  if (unmatched_count != 0) {
    rows.push_back(ZipTotal{.zip_code = std::string(UNMATCHED_BUCKET),
                            .gross = unmatched_gross,
                            .net = unmatched_net,
                            .clients = 0,
                            .transactions = unmatched_count});
  }
  return rows;
}

bool client_needs_zip_code(std::string_view zip_code) {
  return !is_five_digit_zip(clean_cell(zip_code));
}

Share percent_of_total(const Money& value, const Money& total) {
  // A zero total gives a default share instead of a division by zero.
  if (total.is_zero()) return Share();
  return value / total;
}

std::string format_percent(const Share& share) {
  const Money percent = share * Money::from_integer(100);
  // Halves go to the even digit, unlike the amounts in the sheets: a share of 0.00125 is 0.125
  // percent and is written as 0.12%.
  return percent.quantize(2, Rounding::half_even).to_plain_string() + "%";
}

}  // namespace ledgerloom
