// Test support: one part read by the scanner and by the reference parser, for comparing the two.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/error.h"
#include "engine/tables/xlsx_reader.h"
#include "engine/testing/test_support.h"

namespace ledgerloom::test_support {

// What reading one part gave: every cell and row end in order, or every string; or the error.
struct PartOutcome {
  bool ok = false;
  std::string error;
  std::vector<std::string> events;  // "column|text" per cell (column "-" when absent), "/row"

  bool operator==(const PartOutcome& other) const {
    return ok == other.ok && (!ok || events == other.events);
  }
};

class RecordingRows final : public SheetRowSink {
 public:
  explicit RecordingRows(std::vector<std::string>& events) : events_(events) {}
  void cell(std::optional<std::uint64_t> column, std::string_view text) override {
    events_.push_back((column ? std::to_string(*column) : std::string("-")) + "|" +
                      std::string(text));
  }
  void end_row() override { events_.push_back("/row"); }

 private:
  std::vector<std::string>& events_;
};

// The shared strings that cells of type "s" look up while a sheet is read.
inline const SharedStrings& sample_strings() {
  static const SharedStrings strings = [] {
    SharedStrings s;
    for (const std::string_view text : {"zero", "one", "two"}) {
      s.text += text;
      s.ends.push_back(static_cast<std::uint32_t>(s.text.size()));
    }
    return s;
  }();
  return strings;
}

inline PartOutcome sheet_outcome(std::string_view bytes, bool with_expat, std::size_t chunk) {
  PartOutcome outcome;
  XmlPart part = text_part(bytes, "xl/worksheets/sheet1.xml", chunk);
  RecordingRows rows(outcome.events);
  try {
    if (with_expat) {
      parse_sheet_rows_with_expat(part, sample_strings(), rows);
    } else {
      parse_sheet_rows(part, sample_strings(), rows);
    }
    outcome.ok = true;
  } catch (const Error& error) {
    outcome.error = error.what();
  }
  return outcome;
}

// The scanner's reading of a worksheet, one scanner (`threads` 0) or rows in pieces of
// `piece_bytes` on `threads` threads, with the bytes read before each cell among the events and
// the error kept: the two readings must agree in every call, even on a part that fails.
class PlacedRows final : public SheetRowSink {
 public:
  explicit PlacedRows(std::vector<std::string>& events) : events_(events) {}
  void start_row(std::optional<std::uint64_t> number) override {
    events_.push_back("row " + (number ? std::to_string(*number) : std::string("-")));
  }
  void reached(std::uint64_t bytes) override { events_.push_back("@" + std::to_string(bytes)); }
  void cell(std::optional<std::uint64_t> column, std::string_view text) override {
    events_.push_back((column ? std::to_string(*column) : std::string("-")) + "|" +
                      std::string(text));
  }
  void end_row() override { events_.push_back("/row"); }

 private:
  std::vector<std::string>& events_;
};

inline PartOutcome placed_sheet_outcome(std::string_view bytes, std::size_t threads,
                                        std::size_t piece_bytes, std::size_t chunk) {
  PartOutcome outcome;
  XmlPart part = text_part(bytes, "xl/worksheets/sheet1.xml", chunk);
  PlacedRows rows(outcome.events);
  try {
    parse_sheet_rows(part, sample_strings(), rows, std::max<std::size_t>(threads, 1), piece_bytes);
    outcome.ok = true;
  } catch (const Error& error) {
    outcome.error = error.what();
    outcome.events.push_back("error: " + outcome.error);
  }
  return outcome;
}

inline PartOutcome strings_outcome(std::string_view bytes, bool with_expat, std::size_t chunk) {
  PartOutcome outcome;
  XmlPart part = text_part(bytes, "xl/sharedStrings.xml", chunk);
  try {
    const SharedStrings strings =
        with_expat ? read_shared_strings_with_expat(part) : read_shared_strings(part);
    for (std::size_t i = 0; i < strings.size(); ++i) outcome.events.emplace_back(strings[i]);
    outcome.ok = true;
  } catch (const Error& error) {
    outcome.error = error.what();
  }
  return outcome;
}

}  // namespace ledgerloom::test_support
