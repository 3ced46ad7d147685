// The run record: one JSON object that says what a finished run did, for a program that starts
// the tools and for a person who keeps a record of each year's run. Amounts and shares are exact
// decimal texts, never floating-point numbers. Its keys are described in doc/run-record.md.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/money.h"
#include "engine/base/progress.h"
#include "engine/report/correlation.h"

namespace ledgerloom {

// Raised by one whenever a key changes meaning or goes away; added keys keep it.
inline constexpr int RUN_RECORD_VERSION = 1;

// An amount as the workbook's cells round it: two decimals, halves away from zero ("1234.50",
// "-3.00"); a zero is "0.00" whatever its sign.
std::string record_amount(const Money& amount);
// A share in percent, as exact as it is held: the share times 100 in plain notation
// ("55.36363636363636363636363636"); a zero is "0".
std::string record_percent(const Share& share);

// The keys every record starts with: "tool", "version", "record_version".
nlohmann::ordered_json run_record_head(std::string_view tool);

// What the report tool's run knows besides the result.
struct ReportRunFacts {
  std::string output;               // the workbook written: absolute, symbolic links resolved
  std::vector<std::string> sheets;  // the workbook's sheets, in order
  std::string clients;              // the inputs as read: absolute, links resolved
  std::string transactions;
  std::optional<std::string> lookup{};  // the apportionment lookup read, when there was one
};

// The report tool's record of a finished run. `result` must still refer to the transaction table
// it was made from. The unmatched rows are grouped by their name cell as written, in the order of
// each name's first row, each group with the candidates of its first row.
nlohmann::ordered_json report_run_record(const CorrelationResult& result,
                                         const ReportRunFacts& facts);

// The record's "decisions": the file read, the decisions that applied to rows (with how many) and
// those that applied to none, each with its row in the file and its texts (the note left out).
nlohmann::ordered_json decisions_record(const DecisionsApplied& applied);

// Gives a record its two ways out: written to `summary_path` when there is one (whole or not at
// all, `write_file_atomically`), then sent as the last line of `progress`'s channel when it has
// one. Raises the file's write errors; nothing is sent then.
void deliver_run_record(const nlohmann::ordered_json& record,
                        const std::optional<std::string>& summary_path, Progress& progress);

}  // namespace ledgerloom
