/*
 * Turns the client spreadsheet into one line of JSON through the column search, index and
 * decisions code, stopping with an `Error` at the first problem found.
 */
#include "engine/report/client_listing.h"

#include <nlohmann/json.hpp>

#include "engine/base/error.h"
#include "engine/report/columns.h"
#include "engine/report/decisions.h"
#include "engine/report/matching.h"
#include "engine/tables/table_input.h"

namespace ledgerloom {

std::string client_list_json(const ReportArgs& args) {
  Progress unreported;
  const Table clients = load_table(args.clients.resolved, args.clients_format, unreported,
                                   ProgressStage::reading_clients);
  if (clients.empty()) throw Error("Client spreadsheet has no data rows.");
  // Only the client file's roles are looked for; the transaction file is not read.
  const Table no_transactions = TableBuilder({}).finish();
  const auto found = look_for_columns(ColumnTool::ziptally, clients, no_transactions, args);
  // Findings are indexed by the role's numeric value.
  const auto header = [&](ColumnRole role) -> const ColumnFinding& {
    return found[static_cast<std::size_t>(role)];
  };
  // This must run before the headers are used: name and ZIP are dereferenced below, while the ID
  // header is passed on as an optional. With several problems, the ID column's is raised first.
  for (const ColumnRole role : {ColumnRole::client_id, ColumnRole::client_name, ColumnRole::zip}) {
    if (!header(role).problem.empty()) throw Error(header(role).problem);
  }
  ClientIndex index = build_client_indexes(clients, header(ColumnRole::client_id).choice.header,
                                           *header(ColumnRole::client_name).choice.header,
                                           *header(ColumnRole::zip).choice.header, std::nullopt);
  // Decisions change the index, so they go in before the list is copied out of it.
  if (args.decisions) apply_decisions(read_decisions(*args.decisions), index);

  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const Client& client : index.clients) {
    list.push_back({{"name", client.name}, {"zip", client.zip_code}, {"id", client.client_id}});
  }
  const nlohmann::ordered_json object = {{"clients", std::move(list)}};
  // An indent of -1 keeps the output on one line; `replace` turns invalid UTF-8 in a name into
  // U+FFFD, where the default handler would throw.
  return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace ledgerloom
