#include "engine/report/client_candidates.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "engine/base/normalize.h"
#include "engine/tables/cell_length.h"

namespace ledgerloom {
namespace {

// The normalised name and description of a row joined by one space; a cell whose text is empty
// is left out (one of punctuation alone still adds an empty part).
std::string candidate_source_text(const Row& row, const std::optional<std::string>& name_column,
                                  const std::optional<std::string>& description_column) {
  std::string text;
  bool first = true;
  for (const auto* header : {&name_column, &description_column}) {
    if (!*header) continue;
    const std::string_view cell = row.cell_or_empty(**header);
    if (cell.empty()) continue;
    if (!first) text += ' ';
    text += normalize_name(cell);
    first = false;
  }
  return text;
}

struct ScoredClient {
  int score;
  std::string name_key;  // normalize_name of the client's name
  std::size_t position;  // in the client list
};

// Adds 100 when the client's name lies inside the source, 80 when the source lies inside the name,
// and 10 for each shared useful word. "acme plumbing" against itself gets 100 + 80 + 20 = 200.
// Containment goes by characters, not words, so "ann" also lies inside "joanna smith".
int candidate_score(std::string_view source, const std::set<std::string>& source_words,
                    std::string_view client_name, const std::set<std::string>& client_words) {
  int score = 0;
  // An empty name would be found at position 0 of any text, hence the guard. The source needs none
  // here because the caller returns early when it is empty.
  if (!client_name.empty() && source.find(client_name) != std::string_view::npos) score += 100;
  if (client_name.find(source) != std::string_view::npos) score += 80;
  for (const auto& word : client_words) {
    if (source_words.count(word)) score += 10;
  }
  return score;
}

void append_candidate_text(std::string& out, const Client& client) {
  out.append(client.name).append(" (");
  out.append(client.zip_code.empty() ? std::string_view("no zip") : client.zip_code);
  out.append(")");
}

// A candidates text is one cell of its own: a list of long names that would not fit it shows the
// names that fit and how many more there are.
void keep_within_cell(std::string& text, std::span<const std::uint32_t> positions,
                      const ClientIndex& index) {
  if (text.size() <= MAX_CELL_CHARACTERS) return;  // a character takes at least one byte
  std::vector<std::string> items;
  for (std::uint32_t position : positions) items.push_back(candidate_text(index.clients[position]));
  text = join_within_cell(items, "; ", MAX_CELL_CHARACTERS, [](std::size_t left_out) {
    return left_out == 0 ? std::string() : "; plus " + std::to_string(left_out) + " more";
  });
}

std::string format_candidates(std::vector<ScoredClient> kept, const ClientIndex& index) {
  std::stable_sort(kept.begin(), kept.end(), [](const ScoredClient& a, const ScoredClient& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.name_key < b.name_key;
  });
  std::string out;
  std::vector<std::uint32_t> positions;
  for (std::size_t i = 0; i < kept.size() && i < MOST_CANDIDATES; ++i) {
    if (i) out.append("; ");
    append_candidate_text(out, index.clients[kept[i].position]);
    positions.push_back(static_cast<std::uint32_t>(kept[i].position));
  }
  keep_within_cell(out, positions, index);
  return out;
}

}  // namespace

std::set<std::string> useful_tokens(std::string_view text) {
  std::set<std::string> words;
  const std::string normalized = normalize_name(text);
  std::size_t start = 0;
  while (start < normalized.size()) {
    std::size_t end = normalized.find(' ', start);
    if (end == std::string::npos) end = normalized.size();
    const std::string_view word = std::string_view(normalized).substr(start, end - start);
    if (word.size() > 2 && !is_stop_word(word)) words.emplace(word);
    // Steps over the space; after the last word this passes the end and stops the loop. Two spaces
    // in a row would give an empty word, which the length test drops.
    start = end + 1;
  }
  return words;
}

std::string likely_client_candidates(const Row& row, const ClientIndex& index,
                                     const std::optional<std::string>& name_column,
                                     const std::optional<std::string>& description_column) {
  const std::string source = candidate_source_text(row, name_column, description_column);
  if (source.empty()) return {};
  const std::set<std::string> source_words = useful_tokens(source);
  std::vector<ScoredClient> kept;
  for (std::size_t i = 0; i < index.clients.size(); ++i) {
    std::string name_key = normalize_name(index.clients[i].name);
    const std::set<std::string> client_words = useful_tokens(name_key);
    // A name without useful words is no candidate, even when it lies inside the source.
    if (client_words.empty()) continue;
    const int score = candidate_score(source, source_words, name_key, client_words);
    if (score >= 20) kept.push_back({score, std::move(name_key), i});
  }
  return format_candidates(std::move(kept), index);
}

// --- The indexed search ------------------------------------------------------------------------

CandidateFinder::CandidateFinder(const ClientIndex& index) : index_(index) {
  // The clients of each entry, in list order: clients_of_entry_[begin_[e], begin_[e + 1]).
  const std::size_t entries = index.by_name.entries().size();
  std::vector<std::uint32_t> entry_of_client(index.clients.size());
  begin_.assign(entries + 1, 0);
  for (std::size_t i = 0; i < index.clients.size(); ++i) {
    const std::size_t e = index.by_name.position(normalize_name(index.clients[i].name));
    entry_of_client[i] = e == SIZE_MAX ? NO_ENTRY : static_cast<std::uint32_t>(e);
    if (e != SIZE_MAX) ++begin_[e + 1];
  }
  // Turns the counts, stored one place up, into start offsets. With clients in entries 1, 0, 1 the
  // counts {0, 1, 2} become {0, 1, 3}, and clients_of_entry_ ends up as {1, 0, 2}.
  for (std::size_t e = 0; e < entries; ++e) begin_[e + 1] += begin_[e];
  clients_of_entry_.resize(begin_[entries]);
  // The next free place of each entry; a copy, so that begin_ keeps the boundaries.
  std::vector<std::uint32_t> fill(begin_.begin(), begin_.end() - 1);
  for (std::size_t i = 0; i < index.clients.size(); ++i) {
    if (entry_of_client[i] != NO_ENTRY) {
      clients_of_entry_[fill[entry_of_client[i]]++] = static_cast<std::uint32_t>(i);
    }
  }
}

std::string candidate_text(const Client& client) {
  std::string text;
  append_candidate_text(text, client);
  return text;
}

std::string CandidateFinder::find(const Row& row, const std::optional<std::string>& name_column,
                                  const std::optional<std::string>& description_column) const {
  return search(row, name_column, description_column).text;
}

FoundCandidates CandidateFinder::search(
    const Row& row, const std::optional<std::string>& name_column,
    const std::optional<std::string>& description_column) const {
  FoundCandidates found;
  const std::string source = candidate_source_text(row, name_column, description_column);
  if (source.empty()) return found;
  const ClientNameMap& by_name = index_.by_name;

  // Every entry that may score 20: those lying inside the text (100 points), holding it (80) or
  // sharing two name words with it (which include every useful word). A useful word of the text
  // that is no entry's name word scores nothing, so the known words are all that count. Each list
  // is ascending.
  const std::vector<std::size_t> within = by_name.entries_within(source);
  const std::vector<std::size_t> containing = by_name.entries_containing(source);
  const std::vector<std::uint32_t> words = by_name.word_numbers(name_words(source));
  const auto sharing = by_name.entries_sharing_two_known_words(words);

  // When every known word of the text is useful, an entry's shared words, as the overlap counts
  // them, are its shared useful words; else the entry's words are looked at one by one.
  const bool every_word_useful = std::all_of(
      words.begin(), words.end(), [&](std::uint32_t w) { return by_name.word(w).size() > 2; });

  struct Scored {
    int score;
    std::size_t entry;
  };
  std::vector<Scored> kept;
  // The next item of each list.
  std::size_t at_within = 0;
  std::size_t at_containing = 0;
  std::size_t at_sharing = 0;
  constexpr std::size_t END = SIZE_MAX;
  while (true) {
    const std::size_t e =
        std::min({at_within < within.size() ? within[at_within] : END,
                  at_containing < containing.size() ? containing[at_containing] : END,
                  at_sharing < sharing.size() ? sharing[at_sharing].entry : END});
    if (e == END) break;
    int score = 0;
    if (at_within < within.size() && within[at_within] == e) {
      score += 100;
      ++at_within;
    }
    if (at_containing < containing.size() && containing[at_containing] == e) {
      score += 80;
      ++at_containing;
    }
    if (at_sharing < sharing.size() && sharing[at_sharing].entry == e) {
      if (every_word_useful) {  // two shared useful words at least
        score += 10 * static_cast<int>(sharing[at_sharing].shared);
        ++at_sharing;
        if (score >= 20) kept.push_back({score, e});
        continue;
      }
      ++at_sharing;
    }
    // The client's useful words are its name words longer than two characters; both lists are
    // ascending.
    bool has_useful_word = false;
    auto shared = words.begin();
    for (std::uint32_t word : by_name.entry_word_numbers(e)) {
      if (by_name.word(word).size() <= 2) continue;
      has_useful_word = true;
      shared = std::lower_bound(shared, words.end(), word);
      if (shared != words.end() && *shared == word) score += 10;
    }
    if (has_useful_word && score >= 20) kept.push_back({score, e});
  }
  // Entries have distinct names, so (score, name) orders them fully; an entry's clients follow
  // in list order.
  const auto better = [&](const Scored& a, const Scored& b) {
    if (a.score != b.score) return a.score > b.score;
    return by_name.name_order(a.entry) < by_name.name_order(b.entry);
  };
  const std::size_t top = std::min<std::size_t>(kept.size(), MOST_CANDIDATES);
  std::partial_sort(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(top), kept.end(),
                    better);
  CandidateClients& clients = found.clients;
  for (std::size_t k = 0; k < top && clients.count < MOST_CANDIDATES; ++k) {
    for (std::uint32_t c = begin_[kept[k].entry];
         c < begin_[kept[k].entry + 1] && clients.count < MOST_CANDIDATES; ++c) {
      const std::uint32_t position = clients_of_entry_[c];
      if (clients.count) found.text.append("; ");
      append_candidate_text(found.text, index_.clients[position]);
      clients.positions[clients.count++] = position;
    }
  }
  keep_within_cell(found.text, clients.clients(), index_);
  return found;
}

}  // namespace ledgerloom
