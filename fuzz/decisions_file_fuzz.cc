// Any bytes as a decisions file: its decisions or one Error that names the file, never a crash.
// Decisions read have the texts their kind needs; written back in the documented form (the
// header row, then one quoted row per decision) they read as the same decisions. Applied to a
// small client list, they are accepted or refused with one Error naming the file and a row; once
// accepted, every payer decision is what its own name decides, and every client ZIP decision has
// set that ZIP.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/error.h"
#include "engine/base/normalize.h"
#include "engine/report/decisions.h"
#include "engine/tables/table.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace ledgerloom;

// A path that ends in ".csv" for the reader's suffix check, linked to a file in memory.
struct DecisionsPath {
  fuzz::MemoryFile file;
  std::string path;

  DecisionsPath() {
    char folder[] = "/tmp/decisions-fuzz-XXXXXX";
    if (::mkdtemp(folder) == nullptr) fuzz::broken("a folder for the input can be made");
    path = std::string(folder) + "/decisions.csv";
    std::error_code error;
    std::filesystem::create_symlink(file.path(), path, error);
    if (error) fuzz::broken("the input can be linked under a .csv name");
  }
  ~DecisionsPath() {
    std::error_code error;
    std::filesystem::remove_all(std::filesystem::path(path).parent_path(), error);
  }
};

// A field as a spreadsheet program writes it to .csv: always quoted, quotes doubled.
std::string csv_field(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::string written_back(const DecisionsFile& file) {
  std::string out = std::string(DECISIONS_HEADER) + "\r\n";
  for (const Decision& d : file.decisions) {
    out += csv_field(decision_word(d.kind)) + "," + csv_field(d.transaction_name) + "," +
           csv_field(d.client) + "," + csv_field(d.zip) + "," + csv_field(d.note) + "\r\n";
  }
  return out;
}

bool same_decisions(const DecisionsFile& a, const DecisionsFile& b) {
  if (a.decisions.size() != b.decisions.size()) return false;
  for (std::size_t i = 0; i < a.decisions.size(); ++i) {
    const Decision& x = a.decisions[i];
    const Decision& y = b.decisions[i];
    if (x.kind != y.kind || x.transaction_name != y.transaction_name || x.client != y.client ||
        x.zip != y.zip || x.note != y.note) {
      return false;
    }
  }
  return true;
}

bool starts_with(std::string_view text, std::string_view start) {
  return text.substr(0, start.size()) == start;
}

// A refusal names the file as given; the reader's own faults (not UTF-8, say) name it too.
void check_refusal(const Error& error, const std::string& path) {
  const std::string_view message = error.what();
  fuzz::require(!message.empty(), "a refusal has a message");
  fuzz::require(message.find(path) != std::string_view::npos, "a refusal names the file");
}

Table client_list() {
  TableBuilder builder({"Client ID", "Client Name", "Zip"});
  for (const std::vector<std::string_view> row :
       {std::vector<std::string_view>{"C-1", "Ann Lee", "97201"},
        {"C-2", "Bob Stone", ""},
        {"", "Cara Moss", "N/A"},
        {"", "Dee Park", "97232"},
        {"c-1", "Ann Lee", "97230"}}) {
    builder.add_row(row);
  }
  return std::move(builder).finish();
}

void check_applied(const DecisionsFile& file, const std::string& path) {
  const Table clients = client_list();
  ClientIndex index =
      build_client_indexes(clients, std::string("Client ID"), "Client Name", "Zip", std::nullopt);
  DecisionRules rules;
  try {
    rules = apply_decisions(file, index);
  } catch (const Error& error) {
    check_refusal(error, path);
    fuzz::require(starts_with(error.what(), "Decisions file " + path + ", row "),
                  "a decision the client list refuses names its row");
    return;
  }
  fuzz::require(rules.decision_count == file.decisions.size(), "every decision is counted");
  fuzz::require(rules.zip_decision_of_client.size() == index.clients.size(),
                "every client has its ZIP decision or none");
  for (std::uint32_t i = 0; i < file.decisions.size(); ++i) {
    const Decision& d = file.decisions[i];
    if (d.kind == DecisionKind::client_zip) continue;
    const PayerDecision* decided = decide_payer(rules, d.transaction_name);
    fuzz::require(decided != nullptr, "a payer decision decides its own name");
    fuzz::require(decided->kind == d.kind, "a payer's name gets the kind its decision says");
    fuzz::require(decided->decision <= i, "a repeat is decided by the first of its rows");
    fuzz::require((decided->client == nullptr) == (d.kind == DecisionKind::not_a_client),
                  "a payer decision names a client exactly when it is not \"not a client\"");
    if (d.kind == DecisionKind::payer_zip) {
      fuzz::require(decided->client->zip_code == d.zip, "a payer ZIP is the decision's ZIP");
    }
  }
  for (std::size_t c = 0; c < index.clients.size(); ++c) {
    const std::uint32_t decision = rules.zip_decision_of_client[c];
    if (decision == DecisionRules::NONE) continue;
    fuzz::require(decision < file.decisions.size() &&
                      file.decisions[decision].kind == DecisionKind::client_zip,
                  "a client's ZIP decision is a client ZIP decision");
    fuzz::require(index.clients[c].zip_code == file.decisions[decision].zip,
                  "a client ZIP decision sets the client's ZIP");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static DecisionsPath input;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  input.file.write(bytes);

  DecisionsFile file;
  try {
    file = read_decisions(GivenPath(input.path));
  } catch (const Error& error) {
    check_refusal(error, input.path);
    return 0;
  }

  std::size_t previous_row = 1;
  for (const Decision& d : file.decisions) {
    fuzz::require(d.source_row > previous_row, "decisions come in file order, after the header");
    previous_row = d.source_row;
    for (const std::string* text : {&d.transaction_name, &d.client, &d.zip, &d.note}) {
      fuzz::require(clean_cell(*text) == *text, "a decision's texts are cleaned");
    }
    if (d.kind != DecisionKind::client_zip) {
      fuzz::require(!normalize_name(d.transaction_name).empty(), "a payer decision names a payer");
    }
    if (d.kind == DecisionKind::match || d.kind == DecisionKind::client_zip) {
      fuzz::require(!d.client.empty(), "a decision about a client names one");
    }
    if (d.kind == DecisionKind::client_zip || d.kind == DecisionKind::payer_zip) {
      fuzz::require(is_five_digit_zip(d.zip), "a decided ZIP has five digits");
    }
  }

  const std::string again = written_back(file);
  input.file.write(again);
  DecisionsFile reread;
  try {
    reread = read_decisions(GivenPath(input.path));
  } catch (const Error& error) {
    std::fprintf(stderr, "%s\n", error.what());
    fuzz::broken("decisions written back in the documented form read again");
  }
  fuzz::require(same_decisions(file, reread),
                "decisions written back in the documented form read as the same decisions");

  check_applied(file, input.path);
  return 0;
}
