// Per-client totals, their roll-up into one row per ZIP bucket, and the share arithmetic that the
// apportionment, the checks and the report sheets use.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/money.h"

namespace ledgerloom {

// Bucket labels other than a client's own ZIP text.
inline constexpr std::string_view PORTLAND_BUCKET = "Portland";
inline constexpr std::string_view NOT_PORTLAND_BUCKET = "Not Portland";
inline constexpr std::string_view UNMATCHED_BUCKET = "Unmatched";

// Running totals of one client of the client list.
struct ClientTotal {
  std::string name;
  std::string zip_code;  // normalised (`normalize_zip`): five digits, other text, or empty
  std::string city{};    // cleaned city cell; empty without a city column
  Money gross{};
  Money net{};
  std::size_t count = 0;  // transactions matched to this client
};

// One row of the ZIP totals.
struct ZipTotal {
  std::string zip_code;  // the bucket label
  Money gross{};
  Money net{};
  std::size_t clients = 0;
  std::size_t transactions = 0;

  friend bool operator==(const ZipTotal&, const ZipTotal&) = default;
};

// The label of a client's bucket: its `zip_code` when not empty; else "Portland" when its city
// normalises (`normalize_header`) to "portland"; else "Not Portland".
std::string zip_bucket_for_total(const ClientTotal& total);

// One row per bucket with the exact sums of its clients, ordered by label in code-point order
// (five-digit ZIPs first, ascending); then, only when `unmatched_count` is not zero, a last row
// "Unmatched" with the unmatched amounts, 0 clients and `unmatched_count` transactions.
std::vector<ZipTotal> summarize_by_zip(std::span<const ClientTotal> client_totals,
                                       const Money& unmatched_gross = Money(),
                                       const Money& unmatched_net = Money(),
                                       std::size_t unmatched_count = 0);

// Whether a client's ZIP text, once cleaned (`clean_cell`), is anything but a five-digit ZIP.
bool client_needs_zip_code(std::string_view zip_code);

// `value` / `total` to 28 significant digits, halves to even, sign kept; 0 for a zero total.
Share percent_of_total(const Money& value, const Money& total);

// A share as percent text with exactly two decimals, halves to even: "12.50%", "0.00%". A
// negative share that rounds to zero keeps its sign: "-0.00%".
std::string format_percent(const Share& share);

}  // namespace ledgerloom
