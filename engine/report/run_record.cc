/*
 * Turns a finished correlation into one JSON object and hands it on. report_run_record totals the
 * ZIP rows, groups the unmatched rows by name and fills the keys from small builders, several of
 * which give null when their part of the run was off. Money and shares go through record_amount,
 * record_percent or factor_text, so they reach the JSON as text. The builders follow positions and
 * a table pointer held in the result, so the result and its table must still be alive while the
 * record is built. The ordered JSON type keeps keys in the order they are assigned.
 */
#include "engine/report/run_record.h"

#include <algorithm>
#include <span>
#include <unordered_map>

#include "engine/base/atomic_file.h"
#include "engine/base/paths.h"
#include "engine/report/client_candidates.h"
#include "engine/report/column_roles.h"
#include "engine/report/columns.h"
#include "engine/report/filing.h"
#include "engine/report/zip_totals.h"

namespace ledgerloom {
namespace {

using Json = nlohmann::ordered_json;

// An absent text becomes null, while a present but empty one stays "", so a reader can tell the
// two apart.
Json text_or_null(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

Json columns_record(const ResolvedColumns& columns, ColumnTool tool) {
  Json list = Json::array();
  for (const ColumnRoleDefinition& role : COLUMN_ROLES) {
    // A role the tool does not use gets no entry at all. A used role for which no column was found
    // is still listed, with a null header.
    if (role.rule(tool).need == ColumnNeed::unused) continue;
    const ColumnChoice& choice = columns[role.role];
    // The source means something only when a header was chosen. Without one the name stays empty,
    // and "found_by" below becomes null.
    const std::string_view how = choice.header ? column_source_name(choice.source) : "";
    list.push_back({{"file", role.input == InputKind::clients ? "clients" : "transactions"},
                    {"role", role.key},
                    {"header", text_or_null(choice.header)},
                    {"found_by", how.empty() ? Json(nullptr) : Json(how)}});
  }
  return list;
}

// Null means apportionment was off. When it was on but gave no rows, the result is an empty array
// instead.
Json apportionment_record(const Apportionment& apportionment) {
  if (!apportionment.enabled) return nullptr;
  Json rows = Json::array();
  for (const ApportionmentSummaryRow& row : apportionment.summary) {
    rows.push_back({{"category", row.category},
                    {"net", record_amount(row.net)},
                    {"percent", record_percent(row.percent)},
                    {"zip_count", row.zip_count}});
  }
  return rows;
}

// A sales factor as the returns write it: exactly four decimals ("57.7213", "0.0000").
std::string factor_text(const Money& percent) {
  std::string text = percent.quantize(4, Rounding::half_away_from_zero).to_plain_string();
  const std::size_t point = text.find('.');
  // Pads by hand in case the rounded text has fewer than four decimals: "50" becomes "50.", counts
  // 0 decimals and gets four zeros, giving "50.0000". The point must be added before the decimals
  // are counted.
  if (point == std::string::npos) text += '.';
  const std::size_t decimals = text.size() - text.find('.') - 1;
  // The std::min keeps the unsigned subtraction from wrapping round to a huge count if there were
  // more than four decimals.
  text.append(4 - std::min<std::size_t>(decimals, 4), '0');
  return text;
}

// The figures are worked out from the ZIP totals and the lookup, not from the summary rows that
// apportionment_record writes.
Json filing_record(const Apportionment& apportionment, std::span<const ZipTotal> zip_totals) {
  if (!apportionment.enabled) return nullptr;
  Json list = Json::array();
  for (const FilingFigures& f : filing_figures(zip_totals, apportionment.lookup)) {
    // The inner braces are pairs that start with a string, which is what makes the JSON library
    // read the whole list as an object rather than an array.
    Json entry = {{"category", f.category},
                  {"gross_inside", record_amount(f.gross_inside)},
                  {"gross_total", record_amount(f.gross_total)},
                  {"factor_percent", factor_text(f.factor_percent)},
                  {"unknown_gross", record_amount(f.unknown_gross)},
                  {"at_least_percent", factor_text(f.at_least_percent)},
                  {"at_most_percent", factor_text(f.at_most_percent)}};
    // Only this category carries the two partial keys. There they are present even without a
    // value, as null, since a default Json is null.
    if (f.category == "Trimet") {
      entry["partial_gross"] = f.partial_gross ? Json(record_amount(*f.partial_gross)) : Json();
      entry["at_most_with_partial_percent"] =
          f.at_most_with_partial_percent ? Json(factor_text(*f.at_most_with_partial_percent))
                                         : Json();
    }
    list.push_back(std::move(entry));
  }
  return list;
}

Json trimet_bounds_record(const Apportionment& apportionment) {
  if (!apportionment.enabled || !apportionment.lookup.has_trimet_partial) return nullptr;
  const TrimetBounds bounds = trimet_bounds_of(apportionment, apportionment.lookup.trimet_partial);
  // Both bounds are shares of the same apportionment total, so their percentages can be compared
  // with each other.
  const auto percent = [&](const Money& net) {
    return record_percent(percent_of_total(net, apportionment.total_net));
  };
  return {{"at_least_net", record_amount(bounds.at_least)},
          {"at_least_percent", percent(bounds.at_least)},
          {"at_most_net", record_amount(bounds.at_most)},
          {"at_most_percent", percent(bounds.at_most)},
          {"partial_zip_count", bounds.partial_rows.size()}};
}

// The unmatched rows of one name cell.
struct PayerGroup {
  // A view, not a copy: a group must not outlive the texts behind the result's unmatched rows.
  std::string_view name;
  std::size_t rows = 0;
  Money gross{};
  Money net{};
  std::size_t first_row = 0;                        // source row number
  std::uint32_t candidates = DiagnosticsRow::NONE;  // of the first row
  bool not_a_client = false;  // a decision says so; the group's rows share one normalised name
};

// Makes one group per distinct name, compared byte for byte, so "Walter Smith" and "walter smith"
// stay apart. Groups are kept in a vector in order of first appearance, and the map only holds
// each name's index in it.
std::vector<PayerGroup> payer_groups(const CorrelationResult& result) {
  std::vector<PayerGroup> groups;
  std::unordered_map<std::string_view, std::size_t> group_of_name;
  const Table& table = *result.transactions;
  for (const UnmatchedRow& row : result.unmatched) {
    // Source rows count the header as row 1, so row 2 is the first data row, at index 0 of both
    // the table and the diagnostics.
    const std::size_t at = row.source_row - 2;
    // For a new name this stores the index the group is about to get. For a known name emplace
    // changes nothing and returns the earlier index.
    auto [it, added] = group_of_name.emplace(row.name, groups.size());
    if (added) {
      groups.push_back(
          {.name = row.name,
           .first_row = row.source_row,
           .candidates = result.diagnostics[at].candidates,
           .not_a_client = result.diagnostics[at].method_or_reason() == REASON_NOT_A_CLIENT});
    }
    // Looked up again on each pass, because a push_back may move the groups.
    PayerGroup& group = groups[it->second];
    ++group.rows;
    // The pass read these cells with the same rules, so they read without failing.
    group.gross += parse_money(table.cell(at, result.transaction_columns.gross));
    // Sums stay exact here and are rounded only when written. Rounding each row first would turn
    // 10.005 + 0.005 into 10.02 instead of 10.01.
    group.net += parse_money(table.cell(at, result.transaction_columns.net));
  }
  return groups;
}

Json candidates_record(const CorrelationResult& result, std::uint32_t id) {
  Json list = Json::array();
  // NONE marks a row without candidates and is no valid index, so it must be caught before the
  // lookup below.
  if (id == DiagnosticsRow::NONE) return list;
  for (const std::uint32_t position : result.candidate_clients[id].clients()) {
    list.push_back(candidate_text(result.client_index.clients[position]));
  }
  return list;
}

nlohmann::ordered_json decision_entry(const Decision& d) {
  return {{"row", d.source_row},
          {"decision", decision_word(d.kind)},
          {"transaction_name", d.transaction_name},
          {"client", d.client},
          {"zip", d.zip}};
}

}  // namespace

// Splits the decisions by how many rows each one applied to. applied.rows runs parallel to the
// file's decisions, so both must have the same length and order.
nlohmann::ordered_json decisions_record(const DecisionsApplied& applied) {
  Json used = Json::array();
  Json unused = Json::array();
  for (std::size_t i = 0; i < applied.file.decisions.size(); ++i) {
    Json entry = decision_entry(applied.file.decisions[i]);
    if (applied.rows[i] == 0) {
      unused.push_back(std::move(entry));
    } else {
      entry["rows"] = applied.rows[i];
      used.push_back(std::move(entry));
    }
  }
  return {{"file", resolved_path(applied.file.path.resolved)},
          {"applied", std::move(used)},
          {"unused", std::move(unused)}};
}

std::string record_amount(const Money& amount) {
  const Money cents = amount.quantize(2, Rounding::half_away_from_zero);
  // Zero is tested after rounding, so that -0.001, which rounds to a negative zero, is written
  // "0.00" without a sign.
  return cents.is_zero() ? "0.00" : cents.to_plain_string();
}

std::string record_percent(const Share& share) {
  // Nothing is rounded to a fixed scale, so trailing digits stay: 0.005 gives "0.500".
  const Money percent = share * Money::from_integer(100);
  return percent.is_zero() ? "0" : percent.to_plain_string();
}

Json run_record_head(std::string_view tool) {
  return {{"tool", tool}, {"version", LEDGERLOOM_VERSION}, {"record_version", RUN_RECORD_VERSION}};
}

Json report_run_record(const CorrelationResult& result, const ReportRunFacts& facts) {
  const CorrelationMetadata& m = result.metadata;
  Money gross{};
  Money net{};
  // The "Unmatched" row is among these totals, so the sums cover matched and unmatched rows
  // together.
  for (const ZipTotal& total : result.zip_totals) {
    gross += total.gross;
    net += total.net;
  }
  // The "Unmatched" row of the ZIP totals, always last when there are unmatched rows.
  Money unmatched_gross;
  Money unmatched_net;
  // Without this check the last real ZIP would be reported as unmatched, or back() would be called
  // on an empty list.
  if (!result.unmatched.empty()) {
    unmatched_gross = result.zip_totals.back().gross;
    unmatched_net = result.zip_totals.back().net;
  }
  const std::vector<PayerGroup> groups = payer_groups(result);

  Json record = run_record_head("ziptally");
  record["output"] = facts.output;
  record["output_mode"] = m.output_mode;
  record["sheets"] = facts.sheets;
  record["inputs"] = {{"clients", facts.clients},
                      {"transactions", facts.transactions},
                      {"apportionment_file", text_or_null(facts.lookup)}};
  record["counts"] = {{"matched", result.matched_count()},
                      {"unmatched", result.unmatched.size()},
                      {"skipped_payouts", m.skipped_negative_count},
                      {"negative_non_payouts", m.negative_non_payout_count},
                      {"clients", result.client_index.clients.size()},
                      {"matched_clients", result.client_totals.size()},
                      {"transactions", result.diagnostics.size()}};
  record["totals"] = {{"gross", record_amount(gross)}, {"net", record_amount(net)}};
  record["apportionment"] = apportionment_record(result.apportionment);
  record["trimet_bounds"] = trimet_bounds_record(result.apportionment);
  record["filing"] = filing_record(result.apportionment, result.zip_totals);
  Json findings = Json::array();
  for (const PreflightIssue& issue : m.preflight_issues) {
    findings.push_back(
        {{"severity", issue.severity}, {"title", issue.title}, {"detail", issue.detail}});
  }
  record["findings"] = std::move(findings);
  record["clients_without_zip"] = m.missing_zip_clients;
  // "payers" counts distinct names as written, so two spellings of one person count twice. The
  // percentage is the unmatched net out of the net of all ZIP totals, for example 3.00 out of
  // 7.00.
  record["unmatched_summary"] = {
      {"rows", result.unmatched.size()},
      {"payers", groups.size()},
      {"gross", record_amount(unmatched_gross)},
      {"net", record_amount(unmatched_net)},
      {"percent_of_net", record_percent(percent_of_total(unmatched_net, net))}};
  Json unmatched = Json::array();
  for (const PayerGroup& group : groups) {
    unmatched.push_back({{"name", group.name},
                         {"rows", group.rows},
                         {"gross", record_amount(group.gross)},
                         {"net", record_amount(group.net)},
                         {"first_row", group.first_row},
                         {"candidates", candidates_record(result, group.candidates)}});
    // Written only when true; a reader must take a missing key as false.
    if (group.not_a_client) unmatched.back()["not_a_client"] = true;
  }
  record["unmatched"] = std::move(unmatched);
  record["columns"] = columns_record(m.columns, ColumnTool::ziptally);
  // Left out entirely when no decisions were given, unlike the apportionment keys, which are then
  // null.
  if (result.decisions) record["decisions"] = decisions_record(*result.decisions);
  return record;
}

// Serialises the same record twice: indented with non-ASCII letters kept for the file, and compact
// with them escaped for the channel. Line breaks inside texts are escaped by JSON, so the
// channel's form stays on one line.
void deliver_run_record(const Json& record, const std::optional<std::string>& summary_path,
                        Progress& progress) {
  // Input texts are valid UTF-8; a byte that is not would show as U+FFFD rather than fail the run.
  constexpr auto REPLACE = nlohmann::ordered_json::error_handler_t::replace;
  if (summary_path) {
    write_file_atomically(*summary_path, record.dump(2, ' ', false, REPLACE) + "\n");
  }
  // The channel carries ASCII only.
  if (progress.has_channel()) progress.send_record(record.dump(-1, ' ', true, REPLACE));
}

}  // namespace ledgerloom
