/*
 * Turns the client and transaction tables, plus the counts of a matching run, into a list of
 * warning and info findings. The work has two stages: scans that read table rows for names with
 * conflicting ZIPs and for the span of transaction dates, then a pass over ready-made counts and
 * totals that appends findings in a fixed order. One `build_preflight_issues` overload runs both
 * stages, while the other takes scans made earlier and moves their date findings into the result.
 * Today's date is passed in as a value, so only `local_today` reads the clock.
 */
#include "engine/report/preflight.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>
#include <utility>

#include "engine/base/dates.h"
#include "engine/base/error.h"
#include "engine/base/normalize.h"
#include "engine/base/ordered_blocks.h"
#include "engine/tables/cell_length.h"

namespace ledgerloom {
namespace {

// At or above this share of unmatched transactions (by count or by net) the level is a warning.
const Share& high_unmatched_share() {
  // Parsed once, on the first call, and shared by later calls. The result is dereferenced
  // unchecked because the text is a fixed literal.
  static const Share share = *Money::from_decimal_text("0.10");
  return share;
}

// A range shorter than this many days, over more than `SHORT_RANGE_MIN_DATES` dates, is noted.
constexpr long FULL_YEAR_DAYS = 330;
constexpr std::size_t SHORT_RANGE_MIN_DATES = 5;

// How many duplicate names the finding shows before it only counts the rest.
constexpr std::size_t DUPLICATE_PREVIEW = 5;

std::string iso_date(std::chrono::year_month_day date) {
  // Ten characters and the terminator are the usual need. Even a negative five-digit year with
  // three-digit month and day values takes 15 bytes, and `snprintf` stops at the buffer's size in
  // any case.
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return text;
}

std::string count_text(std::size_t n) { return std::to_string(n); }

// `percent_of_total` is given amounts, so row counts become `Money` before their share is taken.
Money count_money(std::size_t n) { return Money::from_integer(static_cast<std::int64_t>(n)); }

}  // namespace

PreflightIssue issue(std::string severity, std::string title, std::string detail) {
  return PreflightIssue{std::move(severity), std::move(title), std::move(detail)};
}

std::vector<std::string> duplicate_client_names_with_different_zips(const Table& client_rows,
                                                                    std::string_view name_column,
                                                                    std::string_view zip_column) {
  // Each row's normalised name and ZIP in one block of text, then the rows sorted by name
  // (ties in row order), so that the rows of one name are neighbours and the first is the one
  // whose name is shown; a few bytes per row beyond the texts, however long the list.
  std::string text;
  // For rows with normalised pieces ("ann", "123") and ("bo", ""), `text` is "ann123bo" and `ends`
  // is 3, 6, 8, 8. An empty piece repeats the previous end, so every row keeps exactly two entries
  // and the index arithmetic holds.
  std::vector<std::size_t> ends;  // row r's name ends at ends[2r], its ZIP at ends[2r + 1]
  ends.reserve(2 * client_rows.size());
  for (std::size_t r = 0; r < client_rows.size(); ++r) {
    const Row row = client_rows.row(r);
    text += normalize_name(clean_cell(row.get(name_column).value_or("")));
    ends.push_back(text.size());
    text += normalize_zip(row.get(zip_column).value_or(""));
    ends.push_back(text.size());
  }
  // Piece i starts where piece i - 1 ended, and the first starts at 0. The views point into
  // `text`, so they may be taken only once the loop above has stopped appending, since growth can
  // move the buffer.
  const auto piece = [&](std::size_t i) {
    const std::size_t begin = i == 0 ? 0 : ends[i - 1];
    return std::string_view(text).substr(begin, ends[i] - begin);
  };
  const auto key = [&](std::uint32_t r) { return piece(2 * std::size_t{r}); };
  const auto zip = [&](std::uint32_t r) { return piece(2 * std::size_t{r} + 1); };
  std::vector<std::uint32_t> order;
  order.reserve(client_rows.size());
  for (std::size_t r = 0; r < client_rows.size(); ++r) {
    // Nameless rows are left out before sorting; otherwise they would form one group and be
    // reported as duplicates of each other.
    if (!key(static_cast<std::uint32_t>(r)).empty()) order.push_back(static_cast<std::uint32_t>(r));
  }
  // The sort must be stable, or the spelling shown for a name might not come from its earliest
  // row. Views compare as unsigned bytes, which for UTF-8 text gives code-point order.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return key(a) < key(b); });

  std::vector<std::string> names;
  // Each pass handles one run of equal names, from i up to but not including j. As j starts at i +
  // 1, a name that occurs once still moves the loop forward.
  for (std::size_t i = 0; i < order.size();) {
    std::size_t j = i + 1;
    bool several_zips = false;
    for (; j < order.size() && key(order[j]) == key(order[i]); ++j) {
      // Comparing with the run's first ZIP is enough: if none differs from it, they are all equal.
      // The loop does not stop at the first difference, because j must still reach the end of the
      // run.
      several_zips = several_zips || zip(order[j]) != zip(order[i]);
    }
    if (several_zips) {
      // The text shown is the cleaned cell of the run's first row, not the normalised key used for
      // grouping.
      names.push_back(
          clean_cell(client_rows.row(order[i]).get(name_column).value_or(std::string_view())));
    }
    i = j;
  }
  return names;
}

std::vector<PreflightIssue> date_range_issues(const Table& transaction_rows,
                                              const std::optional<std::string>& date_column,
                                              std::chrono::year_month_day today,
                                              std::size_t threads) {
  using std::chrono::sys_days;
  std::vector<PreflightIssue> issues;
  if (!date_column) {
    issues.push_back(issue(
        "info", "No transaction date column found",
        "The app could not check whether the report is YTD, last year, or another date range."));
    return issues;
  }

  // The first and last date and the count, over blocks of rows on several threads: neither
  // depends on the order the blocks are added in.
  struct Range {
    std::optional<std::chrono::year_month_day> start;
    std::optional<std::chrono::year_month_day> end;
    std::size_t parsed = 0;
    void add(std::chrono::year_month_day date) {
      ++parsed;
      // The first date added sets both ends, since both are still empty. Later dates only widen
      // the range, and an equal date changes nothing but the count.
      if (!start || sys_days(date) < sys_days(*start)) start = date;
      if (!end || sys_days(date) > sys_days(*end)) end = date;
    }
  };
  constexpr std::size_t BLOCK_ROWS = 8192;
  const std::optional<std::size_t> column = transaction_rows.find_column(*date_column);
  Range range;
  // If the table has no column of that name, no row is read and `parsed` stays 0, which leads to
  // the unreadable-dates warning below.
  if (column) {
    for_each_block_in_order<Range>(
        transaction_rows.size(), BLOCK_ROWS, threads,
        [&](std::size_t begin, std::size_t end, Range& block) {
          for (std::size_t r = begin; r < end; ++r) {
            // Cells that do not parse are skipped without a finding of their own; they matter only
            // when no cell parses at all.
            if (const auto date = parse_date_value(transaction_rows.cell(r, *column))) {
              block.add(*date);
            }
          }
        },
        [&](Range& block) {
          // A block without dates has empty `start` and `end`, which must not be dereferenced.
          if (block.parsed == 0) return;
          // The sum is taken before the two `add` calls, because each also raises `range.parsed`
          // by one. With 10 dates so far and 4 in the block, the sum is 14, the calls leave 12,
          // and the last line puts 14 back.
          const std::size_t parsed = range.parsed + block.parsed;
          range.add(*block.start);
          range.add(*block.end);
          range.parsed = parsed;
        });
  }
  const std::optional<std::chrono::year_month_day>& start = range.start;
  const std::optional<std::chrono::year_month_day>& end = range.end;
  const std::size_t parsed = range.parsed;
  if (parsed == 0) {
    issues.push_back(issue(
        "warning", "Transaction dates could not be read",
        "The column '" + *date_column + "' was found, but no dates could be parsed from it."));
    return issues;
  }

  const std::string start_text = iso_date(*start);
  const std::string end_text = iso_date(*end);
  // One end in the current year is enough: with today in 2024, a range from 2023-12-20 to
  // 2024-01-05 is flagged.
  if (start->year() == today.year() || end->year() == today.year()) {
    issues.push_back(issue("warning", "Date range looks current-year/YTD",
                           "Transactions run from " + start_text + " to " + end_text +
                               ". If this report is for last year's taxes, confirm that the "
                               "transaction export is for the full prior year."));
  }
  // Both end days count, hence the + 1. From 2023-01-01 to 2023-11-25 the difference is 328 and
  // the span 329, which is noted; one day later the span is 330, which is not.
  const long span = static_cast<long>((sys_days(*end) - sys_days(*start)).count()) + 1;
  // `parsed` counts cells, not distinct days, so six rows with the same date pass this test with a
  // span of 1.
  if (span < FULL_YEAR_DAYS && parsed > SHORT_RANGE_MIN_DATES) {
    issues.push_back(issue("info", "Transaction date range is shorter than a full year",
                           "The parsed transaction dates cover " + std::to_string(span) +
                               " day(s), from " + start_text + " to " + end_text + "."));
  }
  return issues;
}

PreflightScans scan_for_preflight(const Table& client_rows, const Table& transaction_rows,
                                  std::string_view client_name_column, std::string_view zip_column,
                                  const std::optional<std::string>& transaction_date_column,
                                  std::chrono::year_month_day today, std::size_t threads) {
  PreflightScans scans;
  scans.duplicate_names =
      duplicate_client_names_with_different_zips(client_rows, client_name_column, zip_column);
  // Only this scan is given the thread count; it starts after the name scan has finished.
  scans.date_issues = date_range_issues(transaction_rows, transaction_date_column, today, threads);
  return scans;
}

std::vector<PreflightIssue> build_preflight_issues(const PreflightInputs& in,
                                                   std::chrono::year_month_day today) {
  return build_preflight_issues(
      in, scan_for_preflight(in.client_rows, in.transaction_rows, in.client_name_column,
                             in.zip_column, in.transaction_date_column, today, in.threads));
}

// `scans` is taken by value so that its date findings can be moved out. `today` is not needed
// here, as it was already used in making them.
std::vector<PreflightIssue> build_preflight_issues(const PreflightInputs& in,
                                                   PreflightScans scans) {
  std::vector<PreflightIssue> issues;
  const std::size_t non_payout_count = in.matched_count + in.unmatched_count;
  Money total_net;
  // The totals include the "Unmatched" row, so the unmatched net below is measured against a whole
  // that contains it.
  for (const ZipTotal& total : in.zip_totals) total_net += total.net;

  if (!in.transaction_name_column) {
    issues.push_back(issue("warning", "No transaction name column found",
                           "Matching can only use client IDs or descriptions, so unmatched "
                           "results may be higher than expected."));
  }

  // A non-zero unmatched count also makes `non_payout_count` non-zero, so the count share never
  // has a zero total.
  if (in.unmatched_count != 0) {
    const Share count_share =
        percent_of_total(count_money(in.unmatched_count), count_money(non_payout_count));
    // Absolute values compare sizes whatever the signs: an unmatched net of -50 in a total of -200
    // is weighed as 50 of 200.
    const Share net_share = percent_of_total(in.unmatched_net.abs(), total_net.abs());
    // Either share is enough, so a few unmatched rows that carry much of the net still give a
    // warning.
    if (count_share >= high_unmatched_share() || net_share >= high_unmatched_share()) {
      issues.push_back(
          issue("warning", "High unmatched transaction level",
                count_text(in.unmatched_count) + " of " + count_text(non_payout_count) +
                    " non-payout transactions are unmatched (" + format_percent(count_share) +
                    " by count, " + format_percent(net_share) +
                    " by net). This often means the client export is missing inactive or former "
                    "clients."));
    } else {
      issues.push_back(issue("info", "Some transactions are unmatched",
                             count_text(in.unmatched_count) +
                                 " transaction(s) could not be assigned to a client record."));
    }
  }

  if (!in.missing_zip_clients.empty()) {
    issues.push_back(
        issue("warning", "Client ZIP cleanup needed",
              count_text(in.missing_zip_clients.size()) +
                  " matched client(s) have blank, missing, or non-numeric ZIP codes."));
  }

  const std::vector<std::string>& duplicates = scans.duplicate_names;
  if (!duplicates.empty()) {
    // The fixed texts are named because their lengths are also subtracted from the room left for
    // the names.
    constexpr std::string_view LEAD =
        "These names appear more than once with different ZIP codes: ";
    constexpr std::string_view TAIL = ". That can make name-only matching ambiguous.";
    const std::size_t previewed = std::min(duplicates.size(), DUPLICATE_PREVIEW);
    // Names may be long enough that five of them would not fit the detail's cell.
    const std::string preview = join_within_cell(
        std::span(duplicates).first(previewed), ", ",
        MAX_CELL_CHARACTERS - cell_characters(LEAD) - cell_characters(TAIL),
        [&](std::size_t left_out) {
          // Adds the names that did not fit to those beyond the preview. With 8 duplicates, 5
          // previewed and 1 left out, this is 1 + 8 - 5 = 4; with 3 duplicates that all fit it is
          // 0 and no suffix is added. Adding before subtracting keeps the unsigned value from
          // wrapping.
          const std::size_t more = left_out + duplicates.size() - previewed;
          return more == 0 ? std::string() : ", plus " + count_text(more) + " more";
        });
    issues.push_back(issue("warning", "Duplicate client names with different ZIPs",
                           std::string(LEAD) + preview + std::string(TAIL)));
  }

  if (in.negative_non_payout_count != 0) {
    issues.push_back(issue("warning", "Negative non-payout rows found",
                           count_text(in.negative_non_payout_count) +
                               " row(s) have negative gross or net values but are not marked "
                               "as payout. They were kept in the report."));
  }

  if (in.skipped_negative_count != 0) {
    issues.push_back(issue("info", "Negative payout rows skipped",
                           count_text(in.skipped_negative_count) +
                               " payout row(s) with negative gross or net values were excluded."));
  }

  // Appended here to keep the promised order. Only `date_issues` is emptied of its texts;
  // `duplicates` still refers to intact names.
  for (PreflightIssue& found : scans.date_issues) issues.push_back(std::move(found));

  // An empty transaction table gives no finding here. Twelve rows with none matched or unmatched
  // do, because 12 is not 0 and 0 + 0 is.
  if (in.total_transaction_rows != 0 && non_payout_count == 0) {
    issues.push_back(issue("warning", "No reportable transaction rows",
                           "Every transaction row was excluded or failed to produce a "
                           "reportable amount."));
  }
  return issues;
}

std::chrono::year_month_day local_today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // `localtime_r` fills the caller's own `local` rather than a shared buffer, so other threads
  // cannot overwrite it. It is not called when the clock itself could not be read.
  if (now == static_cast<std::time_t>(-1) || localtime_r(&now, &local) == nullptr) {
    throw Error(std::string("Could not read today's date: ") + std::strerror(errno) + ".");
  }
  // `tm_year` counts from 1900 and `tm_mon` from 0, while `tm_mday` already starts at 1: the
  // values 124, 1 and 29 become 2024-02-29.
  return std::chrono::year_month_day{std::chrono::year{local.tm_year + 1900},
                                     std::chrono::month{static_cast<unsigned>(local.tm_mon + 1)},
                                     std::chrono::day{static_cast<unsigned>(local.tm_mday)}};
}

}  // namespace ledgerloom
