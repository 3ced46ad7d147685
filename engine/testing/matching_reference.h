// The matching rules written as plain scans of the whole by-name map for every text: slow with
// many clients, but a direct reading of the rules. The tests hold the indexed matching to give
// the same results, client for client and in the same order.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/report/matching.h"
#include "engine/tables/table.h"

namespace ledgerloom::reference {

// The by-name map with the name words of its entries worked out once, as the scans use them.
struct ScanIndex {
  const ClientNameMap* by_name = nullptr;
  std::vector<std::set<std::string>> entry_words;  // per entry, in map order
};

// Keeps a pointer to `by_name`, which must outlive the result.
ScanIndex make_scan_index(const ClientNameMap& by_name);

std::vector<const Client*> unique_containment_matches(std::string_view text,
                                                      const ScanIndex& index);
std::vector<const Client*> compatible_name_token_matches(std::string_view text,
                                                         const ScanIndex& index);
std::vector<const Client*> description_matches(std::string_view description,
                                               const ScanIndex& index);

MatchResult find_client_match(const Row& row, const ClientIdMap& by_id, const ScanIndex& index,
                              const std::optional<std::string>& client_id_column,
                              const std::optional<std::string>& name_column,
                              const std::optional<std::string>& description_column);

}  // namespace ledgerloom::reference
