/*
 * Lets the user's decisions from a CSV file overrule the automatic matching of payers to clients.
 * read_decisions loads and checks the rows, and apply_decisions resolves them against the client
 * index into rules, changing client ZIPs in that index on the way. match_with_decisions then asks
 * the rules about each transaction before it falls back on the ordinary match, so the decisions
 * must be applied first. The remaining functions tell which decisions no row used and name their
 * rows in messages. A row that cannot be understood, or that contradicts an earlier one, stops the
 * run with its row number.
 */
#include "engine/report/decisions.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "engine/base/error.h"
#include "engine/base/normalize.h"
#include "engine/tables/table_input.h"

namespace ledgerloom {
namespace {

struct KindWord {
  DecisionKind kind;
  std::string_view word;
};
// Serves both directions, from word to kind and back. The words are compared with the output of
// normalize_header, so they must be written in its normalised form.
constexpr std::array<KindWord, 4> KIND_WORDS = {{{DecisionKind::match, "match"},
                                                 {DecisionKind::client_zip, "client zip"},
                                                 {DecisionKind::payer_zip, "payer zip"},
                                                 {DecisionKind::not_a_client, "not a client"}}};

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// Since this never returns, the code after a failed check may rely on the value that was checked.
[[noreturn]] void refuse_row(const GivenPath& path, std::size_t row, const std::string& why) {
  throw Error("Decisions file " + path.given + ", row " + std::to_string(row) + ": " + why);
}

// The file's columns, found by their normalised headers.
struct DecisionColumns {
  std::optional<std::size_t> decision, transaction_name, client, zip, note;
};

// Takes the first header that fits each name, so a second column with the same header is ignored.
DecisionColumns find_decision_columns(const Table& table, const GivenPath& path) {
  DecisionColumns found;
  const std::vector<std::string>& headers = table.columns();
  const auto find = [&](std::string_view normalized) -> std::optional<std::size_t> {
    for (std::size_t c = 0; c < headers.size(); ++c) {
      if (normalize_header(headers[c]) == normalized) return c;
    }
    return std::nullopt;
  };
  found.decision = find("decision");
  found.transaction_name = find("transaction name");
  found.client = find("client");
  found.zip = find("zip");
  found.note = find("note");
  // Points at the fields filled in above, so it has to come after the searches. The note column is
  // left out, and a file without one is accepted.
  const std::array<std::pair<const std::optional<std::size_t>*, std::string_view>, 4> needed = {
      {{&found.decision, "Decision"},
       {&found.transaction_name, "Transaction Name"},
       {&found.client, "Client"},
       {&found.zip, "Zip"}}};
  for (const auto& [column, header] : needed) {
    if (!*column) {
      throw Error("Decisions file " + path.given + " has no \"" + std::string(header) +
                  "\" column; its first row must be " + std::string(DECISIONS_HEADER) + ".");
    }
  }
  return found;
}

std::optional<DecisionKind> kind_of_word(std::string_view word) {
  const std::string normalized = normalize_header(word);
  for (const KindWord& k : KIND_WORDS) {
    if (normalized == k.word) return k.kind;
  }
  return std::nullopt;
}

// Each decision has the texts it needs, and its ZIP, where it has one, is five digits.
void check_decision(const Decision& d, const GivenPath& path) {
  // The kinds differ in what they need: a match needs a name and a client, a client ZIP a client
  // and a ZIP, a payer ZIP a name and a ZIP, and "not a client" only a name.
  const bool needs_name = d.kind != DecisionKind::client_zip;
  const bool needs_client = d.kind == DecisionKind::match || d.kind == DecisionKind::client_zip;
  const bool needs_zip = d.kind == DecisionKind::client_zip || d.kind == DecisionKind::payer_zip;
  const std::string word(decision_word(d.kind));
  // Tests the normalised name because that is the key decide_payer looks up. An empty key would
  // apply the decision to any transaction whose name also normalises to nothing.
  if (needs_name && normalize_name(d.transaction_name).empty()) {
    refuse_row(path, d.source_row,
               "\"" + word + "\" needs a Transaction Name with letters or digits.");
  }
  if (needs_client && d.client.empty()) {
    refuse_row(path, d.source_row, "\"" + word + "\" needs a Client (a client name or ID).");
  }
  if (needs_zip && !is_five_digit_zip(d.zip)) {
    refuse_row(path, d.source_row,
               "the Zip " + quoted(d.zip) + " is not a ZIP code of five digits.");
  }
}

// An ID is tried before a name, so a text that is one client's ID and another's name means the
// client with that ID. Returns null when neither fits.
const Client* find_named_client(const ClientIndex& index, std::string_view named) {
  if (auto it = index.by_id.find(normalize_id(named)); it != index.by_id.end()) return it->second;
  const std::string name = normalize_name(named);
  return name.empty() ? nullptr : index.by_name.find(name);
}

// What a payer decision does, for telling a repeat from a contradiction.
struct PayerEffect {
  DecisionKind kind;
  std::string target;  // the client's key, the ZIP, or empty
  // Position of the first decision for this payer, from which an error message gets the earlier
  // row's number.
  std::uint32_t decision;
};

}  // namespace

// Gives an empty view for a kind that is not in the table.
std::string_view decision_word(DecisionKind kind) {
  for (const KindWord& k : KIND_WORDS) {
    if (k.kind == kind) return k.word;
  }
  return {};
}

DecisionsFile read_decisions(const GivenPath& path) {
  // The suffix is lowercased, so ".CSV" is accepted too. The cast to unsigned char matters because
  // tolower is undefined for negative char values.
  std::string suffix = path_suffix(path.resolved);
  std::transform(suffix.begin(), suffix.end(), suffix.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (nothing_at(path.resolved)) throw Error("File not found: " + path.given);
  if (suffix != ".csv") throw Error("Decisions file " + path.given + " must be a .csv file.");
  const Table table = load_table(path.resolved);
  DecisionsFile file{path, {}};
  // An empty table yields no decisions, and its headers are not checked.
  if (table.empty()) return file;
  const DecisionColumns at = find_decision_columns(table, path);
  // A missing column and a cell that the row does not have both read as empty text, so the checks
  // below need to handle only one case.
  const auto cell = [&](std::size_t row, const std::optional<std::size_t>& column) {
    return column && table.has_key(row, *column) ? std::string(table.cell(row, *column))
                                                 : std::string();
  };
  for (std::size_t r = 0; r < table.size(); ++r) {
    Decision d;
    d.source_row = r + 2;
    const std::string word = cell(r, at.decision);
    d.transaction_name = cell(r, at.transaction_name);
    d.client = cell(r, at.client);
    d.zip = cell(r, at.zip);
    d.note = cell(r, at.note);
    // A row of nothing but a note is the user's own; it decides nothing.
    if (word.empty() && d.transaction_name.empty() && d.client.empty() && d.zip.empty()) continue;
    const std::optional<DecisionKind> kind = kind_of_word(word);
    if (!kind) {
      refuse_row(path, d.source_row,
                 "unknown Decision " + quoted(word) +
                     "; it must be one of match, client zip, payer zip, not a client.");
    }
    d.kind = *kind;
    check_decision(d, path);
    file.decisions.push_back(std::move(d));
  }
  return file;
}

// The rules keep pointers to clients, some from the index and some from payer_clients. The index
// must therefore outlive the rules, and its clients must not move while the rules are in use.
DecisionRules apply_decisions(const DecisionsFile& file, ClientIndex& index) {
  DecisionRules rules;
  rules.decision_count = file.decisions.size();
  rules.zip_decision_of_client.assign(index.clients.size(), DecisionRules::NONE);
  std::size_t payer_zip_count = 0;
  for (const Decision& d : file.decisions) payer_zip_count += d.kind == DecisionKind::payer_zip;
  // Reserved in full beforehand because the rules keep pointers to these elements; growing the
  // storage later would move them and leave the pointers dangling.
  rules.payer_clients.reserve(payer_zip_count);

  std::unordered_map<std::string, PayerEffect> payer_effects;
  // Keyed by the client's key rather than the text in the file, so a row that gives an ID and
  // another that gives the name of the same client are recognised as the same.
  std::unordered_map<std::string, std::uint32_t> zip_decision_of_key;
  for (std::uint32_t i = 0; i < file.decisions.size(); ++i) {
    const Decision& d = file.decisions[i];
    const Client* client = nullptr;
    if (d.kind == DecisionKind::match || d.kind == DecisionKind::client_zip) {
      client = find_named_client(index, d.client);
      if (!client) {
        refuse_row(file.path, d.source_row,
                   "the client list has no client named or numbered " + quoted(d.client) + ".");
      }
    }
    if (d.kind == DecisionKind::client_zip) {
      // emplace leaves an existing entry alone, so the earlier decision can be compared. If row 2
      // gives a client 97201, a later 97201 is passed over, while a later 97202 is refused with a
      // mention of row 2.
      auto [it, added] = zip_decision_of_key.emplace(client->key, i);
      if (!added) {
        const Decision& earlier = file.decisions[it->second];
        if (earlier.zip == d.zip) continue;  // a repeat adds nothing
        refuse_row(file.path, d.source_row,
                   "it gives " + quoted(d.client) + " the ZIP " + d.zip + ", but row " +
                       std::to_string(earlier.source_row) + " gives it " + earlier.zip + ".");
      }
      // Goes through all clients because several may share a key. Setting the ZIP on only one of
      // them would leave the others with their old ZIPs.
      for (std::size_t c = 0; c < index.clients.size(); ++c) {
        if (index.clients[c].key != client->key) continue;
        index.clients[c].zip_code = d.zip;
        rules.zip_decision_of_client[c] = i;
      }
      continue;
    }
    std::string name = normalize_name(d.transaction_name);
    // Reduces a decision to what it leads to, so that two matches naming one client by ID and by
    // name count as a repeat, not a contradiction.
    const std::string target = d.kind == DecisionKind::match       ? client->key
                               : d.kind == DecisionKind::payer_zip ? d.zip
                                                                   : std::string();
    auto [effect, added] = payer_effects.emplace(name, PayerEffect{d.kind, target, i});
    if (!added) {
      if (effect->second.kind == d.kind && effect->second.target == target) continue;
      refuse_row(file.path, d.source_row,
                 "it contradicts row " +
                     std::to_string(file.decisions[effect->second.decision].source_row) +
                     " about " + quoted(d.transaction_name) + ".");
    }
    if (d.kind == DecisionKind::payer_zip) {
      // A payer ZIP has no client on the list, so one is made from the payer's name and the
      // decided ZIP. Its totals can then be kept like those of any other client.
      client = &rules.payer_clients.emplace_back(
          Client{"payer:" + name, std::string(), d.transaction_name, d.zip, std::string()});
    }
    // The name is moved from here, so it must not be used after this. For "not a client" the
    // client pointer stays null.
    rules.payers.emplace(std::move(name), PayerDecision{d.kind, i, client});
  }
  return rules;
}

const PayerDecision* decide_payer(const DecisionRules& rules, std::string_view name_cell) {
  // Saves normalising the name of each transaction when there are no payer decisions.
  if (rules.payers.empty()) return nullptr;
  const auto it = rules.payers.find(normalize_name(name_cell));
  return it == rules.payers.end() ? nullptr : &it->second;
}

MatchResult match_with_decisions(const Row& row, const ClientIndex& index,
                                 const DecisionRules* rules,
                                 const std::optional<std::string>& client_id_column,
                                 const std::optional<std::string>& name_column,
                                 const std::optional<std::string>& description_column,
                                 std::uint32_t& decision) {
  // Reset first, so the caller reads NONE whenever the ordinary match decides the row.
  decision = DecisionRules::NONE;
  if (rules && name_column) {
    // A payer decision returns before the ordinary match is tried, so it also wins over a client
    // ID in the same row.
    if (const PayerDecision* payer = decide_payer(*rules, row.cell_or_empty(name_column))) {
      decision = payer->decision;
      if (payer->kind == DecisionKind::not_a_client) return {nullptr, REASON_NOT_A_CLIENT};
      return {payer->client, METHOD_DECISION};
    }
  }
  return find_client_match(row, index.by_id, index.by_name, client_id_column, name_column,
                           description_column);
}

// Returns positions in the list of decisions, in ascending order, not row numbers of the file;
// decision_rows_text translates them.
std::vector<std::size_t> DecisionsApplied::unused() const {
  std::vector<std::size_t> positions;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i] == 0) positions.push_back(i);
  }
  return positions;
}

// Names at most `listed` rows. For decisions in rows 2, 5 and 9, a limit of 3 gives "rows 2, 5 and
// 9 of" and the file, and a limit of 2 gives "rows 2, 5 and 1 more of" and the file.
std::string decision_rows_text(const DecisionsApplied& applied,
                               const std::vector<std::size_t>& positions, std::size_t listed) {
  std::string text = positions.size() == 1 ? "row " : "rows ";
  const std::size_t shown = std::min(positions.size(), listed);
  for (std::size_t i = 0; i < shown; ++i) {
    // The last number gets " and " only if no row is left out; otherwise the "and ... more" below
    // closes the list.
    if (i) text += i + 1 == shown && shown == positions.size() ? " and " : ", ";
    text += std::to_string(applied.file.decisions[positions[i]].source_row);
  }
  if (shown < positions.size()) {
    text += " and " + std::to_string(positions.size() - shown) + " more";
  }
  return text + " of " + applied.file.path.given;
}

}  // namespace ledgerloom
