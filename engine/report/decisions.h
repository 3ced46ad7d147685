// The decisions file: answers the user gave once about payers the client list does not name and
// clients without a usable ZIP, applied by both tools before the matching cascade. The format is
// described in doc/decisions.md.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/base/paths.h"
#include "engine/report/matching.h"
#include "engine/tables/table.h"

namespace ledgerloom {

// The header row a decisions file starts with, as the window writes it.
inline constexpr std::string_view DECISIONS_HEADER = "Decision,Transaction Name,Client,Zip,Note";

// How a row matched by a decision is described in the diagnostics.
inline constexpr std::string_view METHOD_DECISION = "decision";
// Why a row that a decision marks as no client's stays unmatched.
inline constexpr std::string_view REASON_NOT_A_CLIENT =
    "The decisions file says this payer is not a client.";

enum class DecisionKind : std::uint8_t { match, client_zip, payer_zip, not_a_client };

// "match", "client zip", "payer zip" or "not a client".
std::string_view decision_word(DecisionKind kind);

// One row of the decisions file, its texts as written (cleaned like any input cell).
struct Decision {
  std::size_t source_row = 0;  // the header is row 1
  DecisionKind kind = DecisionKind::match;
  std::string transaction_name;
  std::string client;
  std::string zip;
  std::string note;
};

struct DecisionsFile {
  GivenPath path;
  std::vector<Decision> decisions;  // in file order; rows with nothing but a note are left out
};

// Reads a .csv decisions file with the project's own reader. Raises, naming the file and the row:
// a file that is not there or not .csv, a missing column, an unknown Decision word, a decision
// without the texts it needs, a ZIP that is not five digits.
DecisionsFile read_decisions(const GivenPath& path);

// What the decisions say of the rows of one payer.
struct PayerDecision {
  DecisionKind kind = DecisionKind::match;  // match, payer_zip or not_a_client
  std::uint32_t decision = 0;               // its position in the file's decisions
  const Client* client = nullptr;  // the client (match) or the payer as a client (payer zip)
};

// The decisions of one run resolved against its client index.
struct DecisionRules {
  static constexpr std::uint32_t NONE = UINT32_MAX;
  // By the normalised transaction name.
  std::unordered_map<std::string, PayerDecision> payers;
  // One per "payer zip" decision, in file order: the payer as the client list would have it
  // (name as the decision writes it, the ZIP, key "payer:{normalised name}"). Built once, so the
  // rules' pointers into it stay valid when the rules are moved.
  std::vector<Client> payer_clients;
  std::size_t decision_count = 0;  // decisions in the file
  // Per client of the index: the "client zip" decision that set its ZIP, or NONE.
  std::vector<std::uint32_t> zip_decision_of_client;
};

// Resolves every decision against `index` and sets the ZIPs that "client zip" decisions give (on
// every client of the list that holds the named client's key). A client is named by its ID, or
// else by its name in normalised form. Raises, naming the file and the row: a client the list
// does not have, two decisions that contradict each other.
DecisionRules apply_decisions(const DecisionsFile& file, ClientIndex& index);

// The payer decision for a transaction name cell, or null.
const PayerDecision* decide_payer(const DecisionRules& rules, std::string_view name_cell);

// The match of one row: a payer decision when one applies (method "decision", or no client with
// REASON_NOT_A_CLIENT), else the matching cascade. `decision` is set to the decision applied, or
// NONE.
MatchResult match_with_decisions(const Row& row, const ClientIndex& index,
                                 const DecisionRules* rules,
                                 const std::optional<std::string>& client_id_column,
                                 const std::optional<std::string>& name_column,
                                 const std::optional<std::string>& description_column,
                                 std::uint32_t& decision);

// The decisions of one run and the transaction rows each one applied to: a payer decision's rows,
// or for "client zip" the matched rows of that client. A decision with none is unused.
struct DecisionsApplied {
  DecisionsFile file;
  std::vector<std::size_t> rows;            // per decision
  std::vector<std::size_t> unused() const;  // positions of the decisions with no row
};

// "rows 4, 7 and 9 of decisions.csv": the source rows of `positions`, at most `listed` of them
// named, then how many more.
std::string decision_rows_text(const DecisionsApplied& applied,
                               const std::vector<std::size_t>& positions, std::size_t listed);

}  // namespace ledgerloom
