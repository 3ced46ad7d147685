// Any two .csv texts as a client list and a transaction report: what the column probe prints is
// one JSON object that parses and holds every header and sample cell back exactly as the table
// reader reads them, or the reading ends with one Error; never a crash. Every role's header is
// one of the file's headers; read again with the proposals applied, the files propose nothing
// more; and the shell's reply built from the printed text holds the same object.
//
// Input: one byte of layout (bits 0-1 and 2-3: the header rows 1 to 4 of the client list and the
// transaction report; bits 4 and 5: ';' as their delimiter), then the client list, a NUL byte, and
// the transaction report.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/error.h"
#include "engine/report/column_probe.h"
#include "engine/tables/csv_reader.h"
#include "fuzz/fuzz_support.h"
#include "shell/report_command.h"

namespace {

using namespace ledgerloom;
using Json = nlohmann::json;

// Two files in memory under names that end in ".csv", as the readers want.
struct InputPaths {
  fuzz::MemoryFile clients_file;
  fuzz::MemoryFile transactions_file;
  std::string clients;
  std::string transactions;

  InputPaths() {
    char folder[] = "/tmp/column-probe-fuzz-XXXXXX";
    if (::mkdtemp(folder) == nullptr) fuzz::broken("a folder for the inputs can be made");
    clients = std::string(folder) + "/clients.csv";
    transactions = std::string(folder) + "/transactions.csv";
    std::error_code error;
    std::filesystem::create_symlink(clients_file.path(), clients, error);
    std::filesystem::create_symlink(transactions_file.path(), transactions, error);
    if (error) fuzz::broken("the inputs can be linked under .csv names");
  }
  ~InputPaths() {
    std::error_code error;
    std::filesystem::remove_all(std::filesystem::path(clients).parent_path(), error);
  }
};

// The JSON of one file holds the inspected texts exactly, and they are the table reader's.
void check_file(const Json& json, const InspectedFile& file, std::string_view text) {
  fuzz::require(json.at("headers").get<std::vector<std::string>>() == file.headers,
                "the headers come back exactly");
  fuzz::require(
      json.at("sample_rows").get<std::vector<std::vector<std::string>>>() == file.sample_rows,
      "the sample cells come back exactly");
  fuzz::require(json.at("header_row").get<std::size_t>() == file.format.header_row,
                "the header row is the one read");
  fuzz::require(json.at("delimiter").get<std::string>() == std::string(1, file.format.delimiter),
                "the delimiter is the one read");
  // The probe reads the start of the file only; a fault further down is the whole read's.
  try {
    const Table table =
        parse_delimited(text, file.format.delimiter, file.path, file.format.header_row);
    fuzz::require(table.header_list() == file.headers, "the headers are the table reader's");
  } catch (const Error&) {
  }
  for (const Json& role : json.at("roles")) {
    if (role.at("header").is_null()) continue;
    const std::string header = role.at("header").get<std::string>();
    bool known = false;
    for (const std::string& h : file.headers) known = known || h == header;
    fuzz::require(known || role.at("found") == "option", "a role's header is one of the file's");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static InputPaths inputs;
  if (size == 0) return 0;
  const std::uint8_t layout = data[0];
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::size_t nul = rest.find('\0');
  const std::string_view clients_text = rest.substr(0, nul);
  const std::string_view transactions_text =
      nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
  inputs.clients_file.write(clients_text);
  inputs.transactions_file.write(transactions_text);

  ReportArgs args;
  args.clients = GivenPath(inputs.clients);
  args.transactions = GivenPath(inputs.transactions);
  args.inspect_columns = true;
  args.clients_format.header_row = (layout & 3u) + 1;
  args.transactions_format.header_row = ((layout >> 2) & 3u) + 1;
  if (layout & 16u) args.clients_format.delimiter = ';';
  if (layout & 32u) args.transactions_format.delimiter = ';';

  ColumnInspection inspection;
  try {
    inspection = inspect_columns(args);
  } catch (const Error& error) {
    fuzz::require(*error.what() != '\0', "a refusal has a message");
    return 0;
  }
  const std::string printed = inspection_json(inspection);
  fuzz::require(printed.find('\n') == std::string::npos, "the JSON is one line");
  const Json json = Json::parse(printed, nullptr, false);
  fuzz::require(json.is_object(), "the JSON parses as one object");
  fuzz::require(json.at("inspect_version") == 1, "the JSON has its version");
  check_file(json.at("clients"), inspection.clients, clients_text);
  check_file(json.at("transactions"), inspection.transactions, transactions_text);

  // Run as proposed, the inspection proposes nothing more.
  ReportArgs proposed = args;
  proposed.clients_format = inspection.clients.format;
  proposed.transactions_format = inspection.transactions.format;
  try {
    const ColumnInspection again = inspect_columns(proposed);
    fuzz::require(!again.clients.proposed_header_row && !again.clients.proposed_delimiter &&
                      !again.transactions.proposed_header_row &&
                      !again.transactions.proposed_delimiter,
                  "read as proposed, the files propose nothing more");
    fuzz::require(again.clients.headers == inspection.clients.headers &&
                      again.transactions.headers == inspection.transactions.headers,
                  "read as proposed, the headers are those proposed");
  } catch (const Error&) {
    fuzz::broken("read as proposed, the files read");
  }

  const Json reply = Json::parse(shell::inspection_reply(printed, printed), nullptr, false);
  fuzz::require(reply.is_object() && reply.at("run") == json && reply.at("found") == json,
                "the shell's reply holds the tool's JSON as it printed it");
  return 0;
}
