#include "engine/report/columns.h"

#include <algorithm>
#include <cstddef>

#include "engine/base/error.h"
#include "engine/base/normalize.h"

namespace ledgerloom {
namespace {

// Rows of the table that the ZIP candidate scoring looks at.
constexpr std::size_t ZIP_SAMPLE_ROWS = 50;

template <typename Texts>
std::string join(const Texts& texts) {
  std::string out;
  bool first = true;
  for (const auto& text : texts) {
    if (!first) out += ", ";
    first = false;
    out.append(text);
  }
  return out;
}

bool given(const std::optional<std::string>& override_header) {
  return override_header && !override_header->empty();
}

// The first header equal to the override in normalised form.
std::optional<std::string> find_override_header(const std::vector<std::string>& headers,
                                                const std::string& override_header) {
  const std::string wanted = normalize_header(override_header);
  for (const auto& header : headers) {
    if (normalize_header(header) == wanted) return header;
  }
  return std::nullopt;
}

// Position of the header standing for the first alias that matches: of several headers with
// the same normalised form, the last.
std::optional<std::size_t> find_alias_position(const std::vector<std::string>& headers,
                                               AliasTable aliases) {
  std::vector<std::string> normalized;
  normalized.reserve(headers.size());
  for (const auto& header : headers) normalized.push_back(normalize_header(header));
  for (std::string_view alias : aliases) {
    const std::string wanted = normalize_header(alias);
    for (std::size_t i = headers.size(); i-- > 0;) {
      if (normalized[i] == wanted) return i;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> choose_column(const std::vector<std::string>& headers,
                                         const std::optional<std::string>& override_header,
                                         AliasTable aliases, bool required) {
  if (given(override_header)) {
    if (auto header = find_override_header(headers, *override_header)) return header;
    throw Error("Column override '" + *override_header +
                "' was not found. Available: " + join(headers));
  }
  if (auto position = find_alias_position(headers, aliases)) return headers[*position];
  if (!required) return std::nullopt;
  throw Error("Could not find required column. Tried: " + join(aliases) +
              ". Available: " + join(headers));
}

std::string choose_zip_column(const std::vector<std::string>& headers, const Table& rows,
                              const std::optional<std::string>& override_header) {
  if (given(override_header)) return *choose_column(headers, override_header, ZIP_ALIASES);
  if (auto position = find_alias_position(headers, ZIP_ALIASES)) return headers[*position];

  // Some client lists leave the ZIP column unnamed; it usually stands between state and phone.
  const auto state = find_alias_position(headers, STATE_NAME_ALIASES);
  const auto phone = find_alias_position(headers, PHONE_NUMBER_ALIASES);
  if (state && phone) {
    const std::size_t first = std::min(*state, *phone);
    const std::size_t last = std::max(*state, *phone);
    if (last - first > 1) {
      return best_zip_candidate(
          std::vector<std::string>(headers.begin() + first + 1, headers.begin() + last), rows);
    }
  }
  throw Error(
      "Could not find required ZIP column. Tried: " + join(ZIP_ALIASES) +
      ". Also tried the column between State Name and Phone Number. Available: " + join(headers));
}

std::string best_zip_candidate(const std::vector<std::string>& candidates, const Table& rows) {
  if (candidates.size() == 1) return candidates.front();
  const std::size_t sample = std::min(rows.size(), ZIP_SAMPLE_ROWS);
  std::size_t best = 0;
  std::size_t best_score = 0;
  for (std::size_t c = 0; c < candidates.size(); ++c) {
    std::size_t score = 0;
    for (std::size_t r = 0; r < sample; ++r) {
      const auto cell = rows.row(r).get(candidates[c]);
      if (cell && find_five_digit_run(clean_cell(*cell))) ++score;
    }
    if (score > best_score) {
      best = c;
      best_score = score;
    }
  }
  return candidates[best];
}

bool has_column_like(const std::vector<std::string>& headers,
                     const std::optional<std::string>& override_header, AliasTable aliases) {
  if (given(override_header) && find_override_header(headers, *override_header)) return true;
  return find_alias_position(headers, aliases).has_value();
}

bool looks_like_client_file(const std::vector<std::string>& headers, const ReportArgs& options) {
  return has_column_like(headers, options.client_name_column, CLIENT_NAME_ALIASES) &&
         has_column_like(headers, options.zip_column, ZIP_ALIASES);
}

bool looks_like_transaction_file(const std::vector<std::string>& headers,
                                 const ReportArgs& options) {
  return has_column_like(headers, options.transaction_name_column, CLIENT_NAME_ALIASES) &&
         has_column_like(headers, options.gross_column, GROSS_ALIASES) &&
         has_column_like(headers, options.net_column, NET_ALIASES);
}

void detect_swapped_inputs(const std::vector<std::string>& client_headers,
                           const std::vector<std::string>& transaction_headers,
                           const ReportArgs& options) {
  const bool client_looks_like_transactions = looks_like_transaction_file(client_headers, options);
  const bool transactions_look_like_clients = looks_like_client_file(transaction_headers, options);
  const bool client_looks_like_clients = looks_like_client_file(client_headers, options);
  const bool transactions_look_like_transactions =
      looks_like_transaction_file(transaction_headers, options);
  if (client_looks_like_transactions && transactions_look_like_clients &&
      !(client_looks_like_clients && transactions_look_like_transactions)) {
    throw Error(
        "The selected files appear to be reversed. The client details file looks like a "
        "transaction report, and the transaction report looks like client records.");
  }
}

std::optional<std::string> choose_optional_override_column(
    const std::vector<std::string>& headers, const std::optional<std::string>& override_header,
    AliasTable aliases) {
  if (given(override_header)) return find_override_header(headers, *override_header);
  if (auto position = find_alias_position(headers, aliases)) return headers[*position];
  return std::nullopt;
}

}  // namespace ledgerloom
