#include "engine/tables/xlsx_reader.h"

#include <expat.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "engine/base/error.h"
#include "engine/base/money.h"
#include "engine/base/normalize.h"
#include "engine/base/ordered_blocks.h"
#include "engine/base/unicode_text.h"
#include "engine/tables/row_assembler.h"
#include "engine/tables/single_byte_encodings.h"
#include "engine/tables/table_input.h"
#include "engine/tables/xlsx_archive.h"
#include "engine/tables/xml_scanner.h"

namespace ledgerloom {
namespace {

constexpr std::string_view MAIN_NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr std::string_view PACKAGE_RELATIONSHIPS_NS =
    "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr std::string_view DOCUMENT_RELATIONSHIPS_NS =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// Joins a namespace and a local name in the names the parser reports. No XML name or namespace
// may hold this character, so the split is never ambiguous.
constexpr char NAMESPACE_SEPARATOR = '\x1F';
constexpr std::size_t CHUNK_BYTES = std::size_t{1} << 16;
constexpr std::uint64_t COLUMN_INDEX_CAP = std::uint64_t{1} << 40;
// The header that a compound (OLE) file starts with: encrypted workbooks and legacy .xls files.
constexpr char SHARED_STRINGS_PART[] = "xl/sharedStrings.xml";
constexpr char WORKBOOK_PART[] = "xl/workbook.xml";
constexpr char PACKAGE_RELATIONSHIPS_PART[] = "_rels/.rels";
// Relationship types, transitional and strict (a strict workbook is found, then has no sheet).
constexpr std::string_view OFFICE_DOCUMENT_TYPES[] = {
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument",
    "http://purl.oclc.org/ooxml/officeDocument/relationships/officeDocument"};
constexpr std::string_view SHARED_STRINGS_TYPES[] = {
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings",
    "http://purl.oclc.org/ooxml/officeDocument/relationships/sharedStrings"};

bool is_one_of(std::string_view value, std::span<const std::string_view> values) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

// ---------------------------------------------------------------------------------------------
// Streaming XML with namespaces.

struct Name {
  std::string_view ns;
  std::string_view local;
};

Name split_name(const XML_Char* raw) {
  const std::string_view name(raw);
  const std::size_t separator = name.rfind(NAMESPACE_SEPARATOR);
  if (separator == std::string_view::npos) return {{}, name};
  return {name.substr(0, separator), name.substr(separator + 1)};
}

bool is_main(const Name& name, std::string_view local) {
  return name.local == local && name.ns == MAIN_NS;
}

// An attribute without namespace.
std::optional<std::string_view> plain_attribute(const XML_Char** attributes,
                                                std::string_view name) {
  for (; *attributes != nullptr; attributes += 2) {
    if (name == attributes[0]) return std::string_view(attributes[1]);
  }
  return std::nullopt;
}

class XmlHandler {
 public:
  virtual ~XmlHandler() = default;
  virtual void start(const Name& name, const XML_Char** attributes) = 0;
  virtual void end() = 0;
  virtual void text(std::string_view characters) = 0;
};

// The state the parser's callbacks share. Exceptions must not cross the parser's C frames, so a
// callback that fails stores its exception, stops the parser, and the exception is raised again
// once the parser has returned.
struct Scan {
  XML_Parser parser = nullptr;
  XmlHandler* handler = nullptr;
  const XmlPart* part = nullptr;
  std::size_t depth = 0;
  bool saw_element = false;
  std::exception_ptr failure;

  void fail(std::exception_ptr error) {
    if (!failure) failure = std::move(error);
    XML_StopParser(parser, XML_FALSE);
  }
};

void XMLCALL on_start(void* user, const XML_Char* name, const XML_Char** attributes) {
  auto& scan = *static_cast<Scan*>(user);
  if (scan.failure) return;
  try {
    scan.saw_element = true;
    if (++scan.depth > MAX_XML_DEPTH) {
      throw Error("Could not read " + scan.part->file + ": its part " + scan.part->name +
                  " nests elements more than " + std::to_string(MAX_XML_DEPTH) +
                  " deep, which no workbook does.");
    }
    scan.handler->start(split_name(name), attributes);
  } catch (...) {
    scan.fail(std::current_exception());
  }
}

void XMLCALL on_end(void* user, const XML_Char*) {
  auto& scan = *static_cast<Scan*>(user);
  if (scan.failure) return;
  try {
    --scan.depth;
    scan.handler->end();
  } catch (...) {
    scan.fail(std::current_exception());
  }
}

void XMLCALL on_text(void* user, const XML_Char* characters, int length) {
  auto& scan = *static_cast<Scan*>(user);
  if (scan.failure) return;
  try {
    scan.handler->text(std::string_view(characters, static_cast<std::size_t>(length)));
  } catch (...) {
    scan.fail(std::current_exception());
  }
}

void XMLCALL on_doctype(void* user, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  auto& scan = *static_cast<Scan*>(user);
  if (scan.failure) return;
  scan.fail(std::make_exception_ptr(
      Error("Could not read " + scan.part->file + ": its part " + scan.part->name +
            " declares a document type, which no workbook part does.")));
}

// Decodes a part declared in one of the single-byte encodings that expat does not know itself.
int XMLCALL on_unknown_encoding(void*, const XML_Char* name, XML_Encoding* info) {
  const HighByteTable* table = single_byte_encoding(name);
  if (table == nullptr) return XML_STATUS_ERROR;
  for (int byte = 0; byte < 128; ++byte) info->map[byte] = byte;
  for (int byte = 128; byte < 256; ++byte) {
    const std::uint16_t code_point = (*table)[static_cast<std::size_t>(byte - 128)];
    info->map[byte] = code_point == 0 ? -1 : code_point;  // -1: a byte no text may hold
  }
  info->data = nullptr;
  info->convert = nullptr;
  info->release = nullptr;
  return XML_STATUS_OK;
}

struct ParserFree {
  void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};

// Feeds a part to `handler`. Returns false, without raising, when `empty_allowed` and the part
// holds no element at all (no bytes, or white space only).
bool scan_xml(XmlPart& part, XmlHandler& handler, bool empty_allowed = false) {
  std::unique_ptr<std::remove_pointer_t<XML_Parser>, ParserFree> parser(
      XML_ParserCreateNS(nullptr, NAMESPACE_SEPARATOR));
  if (!parser) throw std::bad_alloc();
  Scan scan;
  scan.parser = parser.get();
  scan.handler = &handler;
  scan.part = &part;
  XML_SetUserData(parser.get(), &scan);
  XML_SetElementHandler(parser.get(), on_start, on_end);
  XML_SetCharacterDataHandler(parser.get(), on_text);
  XML_SetStartDoctypeDeclHandler(parser.get(), on_doctype);
  XML_SetUnknownEncodingHandler(parser.get(), on_unknown_encoding, nullptr);

  while (true) {
    void* buffer = XML_GetBuffer(parser.get(), static_cast<int>(CHUNK_BYTES));
    if (buffer == nullptr) throw std::bad_alloc();
    const std::size_t length = part.read(static_cast<char*>(buffer), CHUNK_BYTES);
    const bool last = length == 0;
    if (XML_ParseBuffer(parser.get(), static_cast<int>(length), last) != XML_STATUS_OK) {
      if (scan.failure) std::rethrow_exception(scan.failure);
      const XML_Error code = XML_GetErrorCode(parser.get());
      if (code == XML_ERROR_NO_ELEMENTS && !scan.saw_element && empty_allowed) return false;
      throw Error("Could not read " + part.file + ": its part " + part.name +
                  " is not well-formed XML (" + XML_ErrorString(code) + " at line " +
                  std::to_string(XML_GetCurrentLineNumber(parser.get())) + ", column " +
                  std::to_string(XML_GetCurrentColumnNumber(parser.get()) + 1) + ").");
    }
    if (scan.failure) std::rethrow_exception(scan.failure);
    if (last) return true;
  }
}

// ---------------------------------------------------------------------------------------------
// Shared strings, workbook and relationships.

class SharedStringsHandler final : public XmlHandler {
 public:
  explicit SharedStringsHandler(SharedStrings& strings) : strings_(strings) {}

  void start(const Name& name, const XML_Char**) override {
    ++depth_;
    capture_ = false;
    if (depth_ == 2 && is_main(name, "si")) {
      in_item_ = true;
    } else if (in_item_ && is_main(name, "t")) {
      capture_ = true;
    }
  }
  void end() override {
    capture_ = false;
    if (depth_ == 2 && in_item_) {
      strings_.ends.push_back(static_cast<std::uint32_t>(strings_.text.size()));
      in_item_ = false;
    }
    --depth_;
  }
  void text(std::string_view characters) override {
    // Only the text before a `t` element's first child is its own (a child's trailing text is
    // not), so any child start ends the capture.
    if (capture_) strings_.text.append(characters);
  }

 private:
  SharedStrings& strings_;
  std::size_t depth_ = 0;
  bool in_item_ = false;
  bool capture_ = false;
};

class WorkbookHandler final : public XmlHandler {
 public:
  void start(const Name& name, const XML_Char** attributes) override {
    ++depth_;
    if (depth_ == 2 && is_main(name, "sheets")) {
      in_sheets_ = true;
    } else if (depth_ == 3 && in_sheets_ && !found_sheet && is_main(name, "sheet")) {
      found_sheet = true;
      for (; *attributes != nullptr; attributes += 2) {
        const Name attribute = split_name(attributes[0]);
        if (attribute.local == "id" && attribute.ns == DOCUMENT_RELATIONSHIPS_NS) {
          relationship_id = attributes[1];
        }
      }
    }
  }
  void end() override {
    if (depth_ == 2) in_sheets_ = false;
    --depth_;
  }
  void text(std::string_view) override {}

  bool found_sheet = false;
  std::optional<std::string> relationship_id;

 private:
  std::size_t depth_ = 0;
  bool in_sheets_ = false;
};

class RelationshipsHandler final : public XmlHandler {
 public:
  explicit RelationshipsHandler(std::optional<std::string> wanted_id)
      : wanted_id_(std::move(wanted_id)) {}

  void start(const Name& name, const XML_Char** attributes) override {
    ++depth_;
    if (depth_ != 2 || name.local != "Relationship" || name.ns != PACKAGE_RELATIONSHIPS_NS) {
      return;
    }
    const auto id = plain_attribute(attributes, "Id");
    const auto target = plain_attribute(attributes, "Target");
    if (!id || !target) {
      if (!missing_attribute) missing_attribute = id ? "Target" : "Id";
      return;
    }
    if (wanted_id_ && *id == *wanted_id_) sheet_target = std::string(*target);  // last one wins
    // A part inside the package, not an external link, and the first of its type.
    if (plain_attribute(attributes, "TargetMode").value_or("Internal") != "Internal") return;
    const std::string_view type = plain_attribute(attributes, "Type").value_or("");
    if (!office_document_target && is_one_of(type, OFFICE_DOCUMENT_TYPES)) {
      office_document_target = std::string(*target);
    }
    if (!shared_strings_target && is_one_of(type, SHARED_STRINGS_TYPES)) {
      shared_strings_target = std::string(*target);
    }
  }
  void end() override { --depth_; }
  void text(std::string_view) override {}

  std::optional<std::string> missing_attribute;
  std::optional<std::string> sheet_target;
  std::optional<std::string> office_document_target;
  std::optional<std::string> shared_strings_target;

 private:
  std::optional<std::string> wanted_id_;
  std::size_t depth_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Worksheet rows.

// A number cell (no type, or "n") that the file stores in exponent form is given in plain
// notation, the exact decimal it denotes: readers of cell texts drop an "E" and would take
// 1.5E+2 for 1.52.
void write_number_plainly(std::string_view type, std::string& value) {
  if (!type.empty() && type != "n") return;
  if (value.find_first_of("eE") == std::string::npos) return;
  if (std::optional<std::string> plain = plain_number_text(value)) value = std::move(*plain);
}

// The number a row's `r` attribute gives it, when it is one.
std::optional<std::uint64_t> row_number_of(std::string_view ref) {
  if (ref.empty() || ref.size() > 10) return std::nullopt;  // a worksheet has 1048576 rows
  std::uint64_t number = 0;
  for (char c : ref) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return number;
}

class SheetHandler final : public XmlHandler {
 public:
  SheetHandler(const SharedStrings& strings, SheetRowSink& rows, const std::uint64_t& read_bytes)
      : strings_(strings), rows_(rows), read_bytes_(read_bytes) {
    stack_.reserve(MAX_XML_DEPTH + 1);
  }

  void start(const Name& name, const XML_Char** attributes) override {
    const Kind parent = stack_.empty() ? Kind::other : stack_.back();
    Kind kind = Kind::other;
    capture_ = nullptr;
    const std::string_view local = name.local;
    if (local == "c") {
      if (parent == Kind::row && name.ns == MAIN_NS) {
        kind = Kind::cell;
        begin_cell(attributes);
      }
    } else if (local == "v") {
      if (parent == Kind::cell && type_ != "inlineStr" && !cell_has_value_ && name.ns == MAIN_NS) {
        cell_has_value_ = true;
        capture_ = &value_;
      }
    } else if (local == "t") {
      if (in_cell_ && type_ == "inlineStr" && name.ns == MAIN_NS) capture_ = &inline_text_;
    } else if (local == "row") {
      if (parent == Kind::sheet_data && !in_row_ && name.ns == MAIN_NS) {
        kind = Kind::row;
        in_row_ = true;
        std::optional<std::uint64_t> number;
        for (; *attributes != nullptr; attributes += 2) {
          if (std::string_view(attributes[0]) == "r") number = row_number_of(attributes[1]);
        }
        rows_.start_row(number);
      }
    } else if (local == "sheetData") {
      if (!in_row_ && name.ns == MAIN_NS) kind = Kind::sheet_data;
    }
    stack_.push_back(kind);
  }

  void end() override {
    capture_ = nullptr;
    const Kind kind = stack_.back();
    stack_.pop_back();
    if (kind == Kind::cell) {
      in_cell_ = false;
      write_number_plainly(type_, value_);
      rows_.reached(read_bytes_);
      rows_.cell(column_, read_cell(type_, value_, inline_text_, strings_));
    } else if (kind == Kind::row) {
      in_row_ = false;
      rows_.end_row();
    }
  }

  void text(std::string_view characters) override {
    if (capture_ != nullptr) capture_->append(characters);
  }

 private:
  enum class Kind : std::uint8_t { other, sheet_data, row, cell };

  void begin_cell(const XML_Char** attributes) {
    in_cell_ = true;
    cell_has_value_ = false;
    value_.clear();
    inline_text_.clear();
    type_.clear();
    column_.reset();
    for (; *attributes != nullptr; attributes += 2) {
      const std::string_view attribute = attributes[0];
      if (attribute == "r") {
        const std::string_view ref = attributes[1];
        if (!ref.empty()) column_ = column_index_from_ref(ref);
      } else if (attribute == "t") {
        type_ = attributes[1];
      }
    }
  }

  const SharedStrings& strings_;
  SheetRowSink& rows_;
  const std::uint64_t& read_bytes_;  // of the part, so far
  std::vector<Kind> stack_;
  bool in_row_ = false;
  bool in_cell_ = false;
  bool cell_has_value_ = false;
  std::optional<std::uint64_t> column_;
  std::string type_;
  std::string value_;
  std::string inline_text_;
  std::string* capture_ = nullptr;  // where the current element's own text goes, if anywhere
};

// Whether `clean_cell` leaves anything of the text.
bool has_visible_text(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    if (!is_white_space(next_code_point(text, pos))) return true;
  }
  return false;
}

// One row of a worksheet as SheetTable lays it out: its list padded up to every cell's column (a
// cell whose column is below the list's length goes to the end), only the non-empty cells under a
// header kept, and whether any cell holds visible text.
class LaidOutRow {
 public:
  // The place of the next cell in the row's list.
  std::uint64_t place(std::optional<std::uint64_t> column) {
    const std::uint64_t position = column ? std::max(*column, length_) : length_;
    length_ = std::min(position + 1, COLUMN_INDEX_CAP);
    return position;
  }

  void keep(std::uint64_t position, std::string_view text, std::size_t header_count) {
    if (!has_text_ && has_visible_text(text)) has_text_ = true;
    // Positions only grow within a row, so the kept cells stay in column order.
    if (position < header_count && !text.empty()) {
      const std::size_t begin = text_.size();
      text_.append(text);
      slots_.push_back({static_cast<std::size_t>(position), begin, text_.size()});
    }
  }

  bool has_text() const { return has_text_; }
  std::size_t text_bytes() const { return text_.size(); }

  // The kept cells, valid until `clear`.
  std::span<const RowAssembler::ColumnText> texts() {
    texts_.clear();
    for (const auto& slot : slots_) {
      texts_.push_back(
          {slot.column, std::string_view(text_).substr(slot.begin, slot.end - slot.begin)});
    }
    return texts_;
  }

  void clear() {
    length_ = 0;
    slots_.clear();
    text_.clear();
    has_text_ = false;
  }

 private:
  struct Slot {
    std::size_t column;
    std::size_t begin;
    std::size_t end;
  };
  std::uint64_t length_ = 0;  // of the row's list so far
  std::string text_;
  std::vector<Slot> slots_;
  std::vector<RowAssembler::ColumnText> texts_;
  bool has_text_ = false;
};

// Rows of a worksheet laid out and assembled apart from the table, on another thread, and what
// the table needs to take them in as if it had been given their cells: how much cell text they
// count, and the most that the text grew beyond the allowance the worksheet's bytes give it.
struct AssembledRows {
  Table rows;
  std::size_t rows_kept = 0;
  std::uint64_t text = 0;
  // Over the cells, the largest text counted up to a cell less MAX_TEXT_RATIO times the
  // worksheet bytes read up to it.
  std::int64_t largest_excess = std::numeric_limits<std::int64_t>::min();
};

// A sink that can take rows assembled apart.
class AssemblingSink : public SheetRowSink {
 public:
  // A copy of the table's assembler before any row, once the header row is read.
  virtual std::shared_ptr<const RowAssembler> blank_assembler() const = 0;
  // Takes the rows in, or leaves them and returns false when their cells must come one by one
  // (for a message at the cell that trips a bound).
  virtual bool take(AssembledRows& rows) = 0;
};

// Turns worksheet rows into a Table. The first row gives the headers; each later row is laid out
// as if its list were padded up to every cell's column (a cell whose column is below the list's
// length goes to the end), but only the non-empty cells under a header are kept: whether the rest
// hold anything is all that counts. So a row costs time and memory by the cells it holds, however
// far right they lie.
class SheetTable final : public AssemblingSink {
 public:
  SheetTable(std::string file, std::size_t expected_text, std::uint64_t shared_text,
             std::size_t header_row, std::size_t row_limit)
      : file_(std::move(file)),
        expected_text_(expected_text),
        shared_text_(shared_text),
        text_basis_(shared_text),
        header_row_(header_row),
        row_limit_(row_limit) {}

  bool done() const override { return rows_kept_ >= row_limit_; }

  void start_row(std::optional<std::uint64_t> number) override {
    row_number_ = number ? *number : row_number_ + 1;
    // Rows above the header row are not read; with the header in row 1 none are skipped, so the
    // first row gives the headers whatever its number.
    skipping_ = !rows_ && row_number_ < header_row_;
  }

  void reached(std::uint64_t worksheet_bytes) override {
    text_basis_ = shared_text_ + worksheet_bytes;
  }

  void cell(std::optional<std::uint64_t> column, std::string_view text) override {
    if (skipping_ || done()) return;
    kept_text_ += text.size();
    if (kept_text_ > TEXT_ALLOWANCE &&
        (kept_text_ - TEXT_ALLOWANCE) / MAX_TEXT_RATIO > text_basis_) {
      throw Error("Could not read " + file_ + ": its cells repeat shared texts to more than " +
                  std::to_string(MAX_TEXT_RATIO) +
                  " times the size of the worksheet, which no real workbook does.");
    }
    const std::uint64_t position = row_.place(column);
    if (!rows_) {
      if (position >= MAX_HEADER_COLUMNS) {
        throw Error("Could not read " + file_ + ": its first row reaches past column " +
                    std::to_string(MAX_HEADER_COLUMNS) + ", the last a worksheet can hold.");
      }
      header_texts_.resize(static_cast<std::size_t>(position));
      header_texts_.emplace_back(text);
      return;
    }
    row_.keep(position, text, rows_->header_count());
  }

  void end_row() override {
    if (skipping_ || done()) {
      row_.clear();
      return;
    }
    if (!rows_) {
      row_.clear();
      start_table();
      return;
    }
    if (row_.has_text()) {
      make_room(row_.text_bytes());
      rows_->add_row(row_.texts());
      ++rows_kept_;
    }
    row_.clear();
  }

  std::shared_ptr<const RowAssembler> blank_assembler() const override { return shared_blank_; }

  bool take(AssembledRows& rows) override {
    if (!rows_ || skipping_ || done() || rows_kept_ + rows.rows_kept >= row_limit_) return false;
    // The bound that `cell` checks, for all the rows' cells at once: it trips at a cell where
    // the text counted reaches TEXT_ALLOWANCE + MAX_TEXT_RATIO * (the bytes it may rest on + 1).
    const auto limit =
        static_cast<std::int64_t>(TEXT_ALLOWANCE + MAX_TEXT_RATIO * (shared_text_ + 1));
    if (rows.largest_excess != std::numeric_limits<std::int64_t>::min() &&
        static_cast<std::int64_t>(kept_text_) + rows.largest_excess >= limit) {
      return false;
    }
    kept_text_ += rows.text;
    rows_kept_ += rows.rows_kept;
    // The current part ends here; the next row given by its cells starts a new one.
    if (!finished_) finished_ = *blank_;
    finished_->append(std::move(*rows_).finish());
    finished_->append(std::move(rows.rows));
    rows_ = *blank_;
    text_kept_ += part_used_;
    part_used_ = 0;
    part_reserved_ = 0;
    return true;
  }

  Table finish() && {
    if (!rows_) return Table();
    if (finished_) finished_->append(std::move(*rows_).finish());
    Table table = std::move(finished_ ? *finished_ : *rows_).finish();
    table.set_header_row(header_row_);
    return table;
  }

 private:
  // The cell text is kept in parts, each reserved once: a text that outgrew its block and was
  // copied into one twice as large held three times its bytes at that moment, which is how a
  // small workbook repeating a long shared text passed the memory bound. A row whose text (which
  // cleaning never lengthens) does not fit in what is left of the part starts the next part,
  // reserved for a quarter of the text kept so far (or the row, or the first guess, if larger):
  // at most a quarter more than the text is ever reserved, and nothing is copied.
  void make_room(std::size_t row_bytes) {
    if (part_used_ + row_bytes <= part_reserved_) {
      part_used_ += row_bytes;
      return;
    }
    if (!finished_) finished_ = *blank_;
    finished_->append(std::move(*rows_).finish());
    rows_ = *blank_;
    part_reserved_ = std::max({expected_text_, row_bytes, text_kept_ / 4});
    rows_->reserve_text(part_reserved_);
    text_kept_ += part_used_;
    part_used_ = row_bytes;
  }

  void start_table() {
    std::vector<std::string> headers;
    headers.reserve(header_texts_.size());
    for (std::size_t i = 0; i < header_texts_.size(); ++i) {
      std::string header = clean_cell(header_texts_[i]);
      if (header.empty()) header = "Column " + std::to_string(i + 1);
      headers.push_back(std::move(header));
    }
    header_texts_.clear();
    rows_.emplace(std::move(headers));
    blank_ = *rows_;
    shared_blank_ = std::make_shared<const RowAssembler>(*blank_);
    rows_->reserve_text(expected_text_);
    part_reserved_ = expected_text_;
  }

  std::string file_;
  std::size_t expected_text_;
  std::uint64_t shared_text_;
  std::uint64_t text_basis_;     // shared strings' text and worksheet bytes up to the cell
  std::uint64_t kept_text_ = 0;  // cell text seen so far
  std::size_t header_row_;
  std::uint64_t row_number_ = 0;  // of the current row
  bool skipping_ = false;         // the current row lies above the header row
  std::size_t row_limit_;
  std::size_t rows_kept_ = 0;
  std::vector<std::string> header_texts_;
  std::optional<RowAssembler> rows_;   // present once the header row is read; the current part
  std::optional<RowAssembler> blank_;  // as `rows_` was before any row, to start each part
  std::shared_ptr<const RowAssembler> shared_blank_;  // the same, for other threads
  std::optional<RowAssembler> finished_;  // the parts before the current one, once there are any
  std::size_t part_reserved_ = 0;         // text reserved for the current part
  std::size_t part_used_ = 0;             // and the most of it its rows hold
  std::size_t text_kept_ = 0;             // the most the parts before it hold
  LaidOutRow row_;                        // the current row
};

// A whole number in `text` (white space around it, an optional sign), if it is one.
std::optional<std::uint64_t> whole_number(std::string_view text) {
  const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  if (negative && value != 0) return std::nullopt;  // no position in any list
  return value;
}

}  // namespace

SharedStrings read_shared_strings_with_expat(XmlPart& part) {
  SharedStrings strings;
  SharedStringsHandler handler(strings);
  if (!scan_xml(part, handler, /*empty_allowed=*/true)) return SharedStrings();
  return strings;
}

SharedStrings read_shared_strings(XmlPart& part) {
  XmlScanner xml(part, /*allow_no_root=*/true);
  if (!xml.reads_utf8()) {
    XmlPart whole = xml.replay();
    return read_shared_strings_with_expat(whole);
  }
  const std::uint32_t main = xml.namespace_id(MAIN_NS);
  SharedStrings strings;
  // The texts are never longer than the part; reserving that much (address space only, until it
  // is written) spares copying them over and over as they grow. A declared size is no promise,
  // so the reservation stays within a bound that any machine grants.
  strings.text.reserve(
      static_cast<std::size_t>(std::min(part.declared_size, std::uint64_t{256} << 20)));
  std::size_t depth = 0;
  bool in_item = false;
  bool capture = false;  // only a t element's text before its first child is its own
  for (;;) {
    switch (xml.next()) {
      case XmlEvent::start_element:
        ++depth;
        capture = false;
        if (depth == 2 && xml.local() == "si" && xml.ns() == main) {
          in_item = true;
        } else if (in_item && xml.local() == "t" && xml.ns() == main) {
          capture = true;
        }
        break;
      case XmlEvent::end_element:
        capture = false;
        if (depth == 2 && in_item) {
          strings.ends.push_back(static_cast<std::uint32_t>(strings.text.size()));
          in_item = false;
        }
        --depth;
        break;
      case XmlEvent::text:
        if (capture) strings.text.append(xml.text());
        break;
      case XmlEvent::end_document:
        return strings;
    }
  }
}

namespace {

// The folder of a part, with its trailing "/"; empty for a part at the package's root.
std::string part_folder(std::string_view part) {
  const std::size_t slash = part.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(part.substr(0, slash + 1));
}

// A relationship's target as a part name: "/x" names part "x", any other target lies in the
// folder of the part whose relationships name it.
std::string target_part_name(std::string_view source_part, std::string_view target) {
  if (target.starts_with('/')) {
    while (target.starts_with('/')) target.remove_prefix(1);
    return std::string(target);
  }
  return part_folder(source_part) + std::string(target);
}

}  // namespace

std::string relationships_part_name(std::string_view part) {
  const std::size_t slash = part.rfind('/');
  const std::size_t name = slash == std::string_view::npos ? 0 : slash + 1;
  return std::string(part.substr(0, name)) + "_rels/" + std::string(part.substr(name)) + ".rels";
}

std::optional<std::string> resolve_dot_segments(std::string_view name) {
  std::vector<std::string_view> segments;
  while (true) {
    const std::size_t slash = name.find('/');
    const std::string_view segment = name.substr(0, slash);
    if (segment == "..") {
      if (segments.empty()) return std::nullopt;  // above the package's root
      segments.pop_back();
    } else if (segment != "." && !segment.empty()) {
      segments.push_back(segment);
    }
    if (slash == std::string_view::npos) break;
    name.remove_prefix(slash + 1);
  }
  std::string out;
  for (const std::string_view segment : segments) {
    if (!out.empty()) out += '/';
    out += segment;
  }
  return out;
}

std::optional<std::string> office_document_path(XmlPart& package_relationships) {
  RelationshipsHandler relationships(std::nullopt);
  if (!scan_xml(package_relationships, relationships, /*empty_allowed=*/true)) return std::nullopt;
  if (!relationships.office_document_target) return std::nullopt;
  return target_part_name("", *relationships.office_document_target);
}

SheetParts first_sheet_parts(XmlPart& workbook, XmlPart& relationships) {
  WorkbookHandler sheet;
  scan_xml(workbook, sheet);
  RelationshipsHandler targets(sheet.relationship_id);
  scan_xml(relationships, targets);

  if (!sheet.found_sheet) throw Error("Workbook does not contain any sheets.");
  if (!sheet.relationship_id) {
    throw Error("Could not read " + workbook.file + ": the first sheet in " + workbook.name +
                " has no relationship attribute 'id'.");
  }
  if (targets.missing_attribute) {
    throw Error("Could not read " + relationships.file + ": a Relationship in " +
                relationships.name + " has no attribute '" + *targets.missing_attribute + "'.");
  }
  if (!targets.sheet_target) {
    throw Error("Could not read " + relationships.file + ": the first sheet's relationship '" +
                *sheet.relationship_id + "' is not in " + relationships.name + ".");
  }
  SheetParts parts;
  parts.sheet = target_part_name(workbook.name, *targets.sheet_target);
  if (targets.shared_strings_target) {
    parts.shared_strings = target_part_name(workbook.name, *targets.shared_strings_target);
  }
  return parts;
}

std::string first_sheet_path(XmlPart& workbook, XmlPart& relationships) {
  return first_sheet_parts(workbook, relationships).sheet;
}

void parse_sheet_rows_with_expat(XmlPart& sheet, const SharedStrings& strings, SheetRowSink& rows) {
  std::uint64_t read_bytes = 0;
  XmlPart counted{sheet.file, sheet.name,
                  [&](char* buffer, std::size_t capacity) {
                    const std::size_t got = sheet.read(buffer, capacity);
                    read_bytes += got;
                    return got;
                  },
                  sheet.declared_size};
  SheetHandler handler(strings, rows, read_bytes);
  scan_xml(counted, handler);
}

namespace {

enum class RowsPause : std::uint8_t { none, sheet_data_start, sheet_data_end };

// The scanner's reading of a worksheet's rows, the same rules as SheetHandler above. It hands
// each cell's parts to `Cells` (start_row, cell, end_row, done), and can pause just after a
// sheetData element starts or ends, to go on later from there.
class SheetRowScan {
 public:
  explicit SheetRowScan(XmlScanner& xml) : xml_(xml), main_(xml.namespace_id(MAIN_NS)) {
    open_.reserve(MAX_XML_DEPTH + 1);
  }

  // Open elements.
  std::size_t depth() const { return open_.size(); }

  // Reads on until the document ends or the cells are done (none), or until `pause` happens.
  template <typename Cells>
  RowsPause run(Cells& cells, RowsPause pause) {
    for (;;) {
      switch (xml_.next()) {
        case XmlEvent::start_element: {
          const Kind parent = open_.empty() ? Kind::other : open_.back();
          Kind kind = Kind::other;
          capture_ = nullptr;
          const std::string_view local = xml_.local();
          if (local == "c") {
            if (parent == Kind::row && xml_.ns() == main_) {
              kind = Kind::cell;
              begin_cell();
            }
          } else if (local == "v") {
            if (parent == Kind::cell && !inline_cell_ && !cell_has_value_ && xml_.ns() == main_) {
              cell_has_value_ = true;
              capture_ = &value_;
            }
          } else if (local == "t") {
            if (in_cell_ && inline_cell_ && xml_.ns() == main_) capture_ = &inline_text_;
          } else if (local == "row") {
            if (parent == Kind::sheet_data && !in_row_ && xml_.ns() == main_) {
              kind = Kind::row;
              in_row_ = true;
              std::optional<std::uint64_t> number;
              for (const XmlAttribute& attribute : xml_.attributes()) {
                if (attribute.ns == XmlScanner::NO_NAMESPACE && attribute.local == "r") {
                  number = row_number_of(attribute.value);
                }
              }
              cells.start_row(number);
            }
          } else if (local == "sheetData") {
            if (!in_row_ && xml_.ns() == main_) kind = Kind::sheet_data;
          }
          open_.push_back(kind);
          if (kind == Kind::sheet_data && pause == RowsPause::sheet_data_start) return pause;
          break;
        }
        case XmlEvent::end_element: {
          capture_ = nullptr;
          const Kind kind = open_.back();
          open_.pop_back();
          if (kind == Kind::cell) {
            in_cell_ = false;
            write_number_plainly(type_, value_);
            cells.cell(column_, type_, value_, inline_text_);
          } else if (kind == Kind::row) {
            in_row_ = false;
            cells.end_row();
            if (cells.done()) return RowsPause::none;
          } else if (kind == Kind::sheet_data && pause == RowsPause::sheet_data_end) {
            return pause;
          }
          break;
        }
        case XmlEvent::text:
          if (capture_ != nullptr) capture_->append(xml_.text());
          break;
        case XmlEvent::end_document:
          return RowsPause::none;
      }
    }
  }

 private:
  enum class Kind : std::uint8_t { other, sheet_data, row, cell };

  void begin_cell() {
    in_cell_ = true;
    cell_has_value_ = false;
    value_.clear();
    inline_text_.clear();
    type_.clear();
    column_.reset();
    for (const XmlAttribute& attribute : xml_.attributes()) {
      if (attribute.ns != XmlScanner::NO_NAMESPACE) continue;
      if (attribute.local == "r") {
        if (!attribute.value.empty()) column_ = column_index_from_ref(attribute.value);
      } else if (attribute.local == "t") {
        type_ = attribute.value;
      }
    }
    inline_cell_ = type_ == "inlineStr";
  }

  XmlScanner& xml_;
  std::uint32_t main_;
  std::vector<Kind> open_;  // what each open element is to the rows
  bool in_row_ = false;
  bool in_cell_ = false;
  bool inline_cell_ = false;
  bool cell_has_value_ = false;
  std::optional<std::uint64_t> column_;
  std::string type_;
  std::string value_;
  std::string inline_text_;
  std::string* capture_ = nullptr;  // where the current element's own text goes, if anywhere
};

// Cells straight to a sink, each after telling it how far the worksheet has been read: up to
// the cell's end, `shift` added to the scanner's count.
struct CellsToSink {
  SheetRowSink& rows;
  const SharedStrings& strings;
  const XmlScanner& xml;
  std::uint64_t shift = 0;

  void start_row(std::optional<std::uint64_t> number) { rows.start_row(number); }
  void cell(std::optional<std::uint64_t> column, std::string_view type, std::string_view value,
            std::string_view inline_text) {
    rows.reached(xml.offset() + shift);
    rows.cell(column, read_cell(type, value, inline_text, strings));
  }
  void end_row() { rows.end_row(); }
  bool done() const { return rows.done(); }
};

// Reads a part in calls of one size, whoever takes its bytes, so that how much of a damaged
// part unpacks before it fails does not depend on how the bytes are taken further on.
class EvenReads {
 public:
  static constexpr std::size_t CALL_BYTES = std::size_t{256} << 10;

  explicit EvenReads(XmlPart& part) : part_(part) {}

  // Appends the next call's bytes to `out`; false at the end.
  bool append_to(std::string& out) {
    if (served_ < pending_.size()) {
      out.append(pending_, served_);
      pending_.clear();
      served_ = 0;
      return true;
    }
    if (ended_) return false;
    const std::size_t size = out.size();
    out.resize(size + CALL_BYTES);
    std::size_t got = 0;
    try {
      got = part_.read(out.data() + size, CALL_BYTES);
    } catch (...) {
      out.resize(size);
      throw;
    }
    out.resize(size + got);
    ended_ = got == 0;
    return !ended_;
  }

  // An XmlPart's read over the same calls.
  std::size_t read(char* buffer, std::size_t capacity) {
    if (served_ == pending_.size()) {
      pending_.clear();
      served_ = 0;
      if (!append_to(pending_)) return 0;
    }
    const std::size_t n = std::min(capacity, pending_.size() - served_);
    std::memcpy(buffer, pending_.data() + served_, n);
    served_ += n;
    return n;
  }

 private:
  XmlPart& part_;
  std::string pending_;  // a call's bytes not yet read out of `read`
  std::size_t served_ = 0;
  bool ended_ = false;
};

// The cells of one piece of a worksheet's rows, read on a thread of their own as if the piece
// followed the start of the sheetData element directly.
struct RowsPiece {
  struct Cell {
    std::uint64_t column;
    std::uint64_t reached;  // worksheet bytes up to the cell's end, from the piece's start
    std::uint64_t text;     // begin in `text`, or the shared string's position
    std::uint32_t size;
    bool has_column;
    bool shared;
  };
  struct Row {
    std::uint64_t number;
    bool has_number;
    std::size_t cells_end;
  };
  std::uint64_t start = 0;  // where the piece starts in the worksheet
  std::string bytes;
  // The table's assembler before any row, when the piece's rows are to be assembled too.
  std::shared_ptr<const RowAssembler> assembler;
  std::optional<AssembledRows> assembled;
  // Whether the piece was read from the start of the sheetData element to the point where the
  // next piece starts, which holds the sheetData element's content again: then the piece's
  // cells are those that reading the whole worksheet gives, once the piece before it was so read.
  bool sound = false;
  std::vector<Row> rows;
  std::vector<Cell> cells;
  std::string text;
  std::uint64_t line_ends = 0;  // in the piece, and the column after its last one
  std::uint64_t column = 0;
};

// The cells of a piece kept with their texts, or the shared string they name.
struct CellsToPiece {
  RowsPiece& piece;
  const SharedStrings& strings;
  const XmlScanner& xml;
  std::uint64_t prefix_bytes;
  std::size_t text_bound;

  void start_row(std::optional<std::uint64_t> number) {
    piece.rows.push_back({number.value_or(0), number.has_value(), 0});
  }
  void cell(std::optional<std::uint64_t> column, std::string_view type, std::string_view value,
            std::string_view inline_text) {
    RowsPiece::Cell cell{
        column.value_or(0), xml.offset() - prefix_bytes, 0, 0, column.has_value(), false};
    if (type == "s") {
      const auto index = whole_number(value);
      if (index && *index < strings.size()) {
        cell.text = *index;
        cell.shared = true;
        piece.cells.push_back(cell);
        return;
      }
    }
    const std::string_view text = read_cell(type, value, inline_text, strings);
    // Plain numbers may be longer than the markup they come from; far longer, the piece is left
    // to the reading of the whole part, which bounds what it keeps.
    if (piece.text.size() + text.size() > text_bound) throw std::length_error("piece text");
    cell.text = piece.text.size();
    cell.size = static_cast<std::uint32_t>(text.size());
    piece.text.append(text);
    piece.cells.push_back(cell);
  }
  void end_row() { piece.rows.back().cells_end = piece.cells.size(); }
  bool done() const { return false; }
};

// A part made of texts one after the other.
XmlPart joined_part(const XmlPart& like, std::vector<std::string_view> texts,
                    std::function<std::size_t(char*, std::size_t)> then) {
  auto state = std::make_shared<std::pair<std::vector<std::string_view>, std::size_t>>(
      std::move(texts), std::size_t{0});
  return XmlPart{like.file, like.name,
                 [state, then = std::move(then)](char* buffer, std::size_t capacity) {
                   auto& [left, next] = *state;
                   while (next < left.size() && left[next].empty()) ++next;
                   if (next == left.size()) return then ? then(buffer, capacity) : std::size_t{0};
                   std::string_view& text = left[next];
                   const std::size_t n = std::min(capacity, text.size());
                   std::memcpy(buffer, text.data(), n);
                   text.remove_prefix(n);
                   return n;
                 },
                 0};
}

std::size_t character_count(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// What a worksheet's rows are read with, past the start of its first sheetData element.
struct RowsReading {
  const XmlPart& sheet;
  const SharedStrings& strings;
  std::string prefix;   // the worksheet up to the end of that start tag
  std::string end_tag;  // the end tag of that element
  std::string row_tag;  // how a row's start tag begins under it
};

void read_and_assemble_piece(const RowsReading& reading, RowsPiece& piece);

void read_piece(const RowsReading& reading, RowsPiece& piece) {
  XmlPart part = joined_part(reading.sheet, {reading.prefix, piece.bytes, reading.end_tag}, {});
  try {
    XmlScanner xml(part, /*allow_no_root=*/false);
    SheetRowScan scan(xml);
    CellsToPiece cells{piece, reading.strings, xml, reading.prefix.size(),
                       4 * piece.bytes.size() + 4096};
    if (scan.run(cells, RowsPause::sheet_data_start) != RowsPause::sheet_data_start ||
        xml.offset() != reading.prefix.size()) {
      return;
    }
    xml.set_position(1, 0);
    const std::size_t depth = scan.depth();
    if (scan.run(cells, RowsPause::sheet_data_end) != RowsPause::sheet_data_end ||
        scan.depth() != depth - 1 ||
        xml.offset() != reading.prefix.size() + piece.bytes.size() + reading.end_tag.size()) {
      return;
    }
    const auto [line, column] = xml.position();
    piece.line_ends = line - 1;
    piece.column = column - character_count(reading.end_tag);
    piece.sound = true;
  } catch (...) {
    // The piece is read again as part of the whole, which gives the failure where it belongs.
    piece.sound = false;
  }
}

std::string_view text_of(const RowsPiece& piece, const RowsPiece::Cell& cell,
                         const SharedStrings& strings) {
  if (cell.shared) return strings[static_cast<std::size_t>(cell.text)];
  return std::string_view(piece.text).substr(cell.text, cell.size);
}

// Lays out and assembles the rows of a piece read soundly, as SheetTable does with their cells,
// unless their text is far more than the piece's bytes (shared texts repeated), which the table
// then counts cell by cell.
void assemble_piece(RowsPiece& piece, const SharedStrings& strings) {
  std::uint64_t text = 0;
  for (const RowsPiece::Cell& cell : piece.cells) {
    text += cell.shared ? strings[static_cast<std::size_t>(cell.text)].size() : cell.size;
  }
  if (text > 4 * piece.bytes.size() + 65536) return;
  RowAssembler rows = *piece.assembler;
  rows.reserve_text(static_cast<std::size_t>(text));
  AssembledRows out;
  LaidOutRow row;
  std::uint64_t counted = 0;
  std::size_t c = 0;
  for (const RowsPiece::Row& r : piece.rows) {
    for (; c < r.cells_end; ++c) {
      const RowsPiece::Cell& cell = piece.cells[c];
      const std::string_view cell_text = text_of(piece, cell, strings);
      counted += cell_text.size();
      out.largest_excess =
          std::max(out.largest_excess,
                   static_cast<std::int64_t>(counted) -
                       static_cast<std::int64_t>(MAX_TEXT_RATIO * (piece.start + cell.reached)));
      const std::optional<std::uint64_t> column =
          cell.has_column ? std::optional<std::uint64_t>(cell.column) : std::nullopt;
      row.keep(row.place(column), cell_text, rows.header_count());
    }
    if (row.has_text()) {
      rows.add_row(row.texts());
      ++out.rows_kept;
    }
    row.clear();
  }
  out.text = counted;
  rows.shrink_to_fit();
  out.rows = std::move(rows).finish();
  piece.assembled = std::move(out);
  // Only the assembled rows are kept; should the table not take them, the piece is read again.
  piece.rows = {};
  piece.cells = {};
  piece.text = {};
}

void read_and_assemble_piece(const RowsReading& reading, RowsPiece& piece) {
  read_piece(reading, piece);
  if (!piece.sound || !piece.assembler) return;
  try {
    assemble_piece(piece, reading.strings);
  } catch (...) {
    // The table is given the cells one by one, and meets any failure itself.
    piece.assembled.reset();
  }
}

void hand_over(const RowsPiece& piece, const SharedStrings& strings, SheetRowSink& rows) {
  std::size_t c = 0;
  for (const RowsPiece::Row& row : piece.rows) {
    rows.start_row(row.has_number ? std::optional<std::uint64_t>(row.number) : std::nullopt);
    for (; c < row.cells_end; ++c) {
      const RowsPiece::Cell& cell = piece.cells[c];
      rows.reached(piece.start + cell.reached);
      const std::optional<std::uint64_t> column =
          cell.has_column ? std::optional<std::uint64_t>(cell.column) : std::nullopt;
      rows.cell(column, text_of(piece, cell, strings));
    }
    rows.end_row();
  }
}

// Pieces of rows read on worker threads, taken in order.
class PieceWorkers {
 public:
  PieceWorkers(const RowsReading& reading, std::size_t threads) : reading_(reading) {
    try {
      for (std::size_t i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      // Fewer threads do the same work; with none, the taking thread reads every piece.
    }
  }
  PieceWorkers(const PieceWorkers&) = delete;
  PieceWorkers& operator=(const PieceWorkers&) = delete;
  ~PieceWorkers() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      changed_.notify_all();
    }
    for (std::thread& worker : workers_) worker.join();
  }

  std::size_t size() const { return pieces_.size(); }

  void add(std::unique_ptr<RowsPiece> piece) {
    std::lock_guard lock(mutex_);
    pieces_.push_back({std::move(piece), false, false});
    changed_.notify_all();
  }

  // The oldest piece, once read. While it is not, this thread reads the pieces that no worker
  // has claimed.
  std::unique_ptr<RowsPiece> take() {
    std::unique_lock lock(mutex_);
    while (!pieces_.front().read) {
      const auto open = std::find_if(pieces_.begin(), pieces_.end(),
                                     [](const Entry& entry) { return !entry.claimed; });
      if (open == pieces_.end()) {
        changed_.wait(lock);
        continue;
      }
      Entry& entry = *open;  // stays in place: only this thread adds or removes pieces
      entry.claimed = true;
      lock.unlock();
      read_and_assemble_piece(reading_, *entry.piece);
      lock.lock();
      entry.read = true;
    }
    std::unique_ptr<RowsPiece> piece = std::move(pieces_.front().piece);
    pieces_.pop_front();
    return piece;
  }

  // The pieces not yet taken, in order, once no worker holds them.
  std::vector<std::unique_ptr<RowsPiece>> take_rest() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] {
      return std::all_of(pieces_.begin(), pieces_.end(),
                         [](const Entry& entry) { return !entry.claimed || entry.read; });
    });
    std::vector<std::unique_ptr<RowsPiece>> rest;
    for (Entry& entry : pieces_) rest.push_back(std::move(entry.piece));
    pieces_.clear();
    return rest;
  }

 private:
  struct Entry {
    std::unique_ptr<RowsPiece> piece;
    bool claimed;
    bool read;
  };

  void work() {
    while (true) {
      RowsPiece* piece = nullptr;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] {
          return stopping_ || std::any_of(pieces_.begin(), pieces_.end(),
                                          [](const Entry& entry) { return !entry.claimed; });
        });
        if (stopping_) return;
        for (Entry& entry : pieces_) {
          if (!entry.claimed) {
            entry.claimed = true;
            piece = entry.piece.get();
            break;
          }
        }
      }
      read_and_assemble_piece(reading_, *piece);
      std::lock_guard lock(mutex_);
      for (Entry& entry : pieces_) {
        if (entry.piece.get() == piece) entry.read = true;
      }
      changed_.notify_all();
    }
  }

  const RowsReading& reading_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Entry> pieces_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;  // last: they start once the members above exist
};

// Where the next piece ends in `text`: the first row start tag at or past `from`; npos when the
// text ends before one is seen whole.
std::size_t next_row_start(std::string_view text, std::string_view row_tag, std::size_t from) {
  for (std::size_t at = from;; ++at) {
    at = text.find(row_tag, at);
    if (at == std::string_view::npos || at + row_tag.size() >= text.size()) {
      return std::string_view::npos;
    }
    const char after = text[at + row_tag.size()];
    if (after == ' ' || after == '\t' || after == '\n' || after == '\r' || after == '>' ||
        after == '/') {
      return at;
    }
  }
}

}  // namespace

void parse_sheet_rows(XmlPart& sheet, const SharedStrings& strings, SheetRowSink& rows) {
  XmlScanner xml(sheet, /*allow_no_root=*/false);
  if (!xml.reads_utf8()) {
    XmlPart whole = xml.replay();
    parse_sheet_rows_with_expat(whole, strings, rows);
    return;
  }
  SheetRowScan scan(xml);
  CellsToSink cells{rows, strings, xml};
  scan.run(cells, RowsPause::none);
}

namespace {

// parse_sheet_rows in pieces; with `assembling` (the same sink as `rows`), the rows of pieces
// read once the header row is taken are assembled on the threads that read them.
void parse_rows_in_pieces(XmlPart& sheet, const SharedStrings& strings, SheetRowSink& rows,
                          AssemblingSink* assembling, std::size_t threads,
                          std::size_t piece_bytes) {
  constexpr std::size_t MAX_PREFIX_BYTES = std::size_t{1} << 20;
  EvenReads source(sheet);
  std::string head;  // the part's first bytes, while they are few
  XmlPart first{sheet.file, sheet.name,
                [&](char* buffer, std::size_t capacity) {
                  const std::size_t got = source.read(buffer, capacity);
                  if (head.size() <= MAX_PREFIX_BYTES) head.append(buffer, got);
                  return got;
                },
                sheet.declared_size};
  XmlScanner xml(first, /*allow_no_root=*/false);
  if (!xml.reads_utf8()) {
    XmlPart whole = xml.replay();
    parse_sheet_rows_with_expat(whole, strings, rows);
    return;
  }
  SheetRowScan scan(xml);
  CellsToSink cells{rows, strings, xml};
  if (scan.run(cells, RowsPause::sheet_data_start) == RowsPause::none) return;
  const std::uint64_t start = xml.offset();
  // An empty sheetData element has no rows to share out.
  if (threads <= 1 || start > head.size() || head[start - 1] != '>' || head[start - 2] == '/') {
    scan.run(cells, RowsPause::none);
    return;
  }

  RowsReading reading{sheet, strings, head.substr(0, start), {}, {}};
  const std::size_t tag = reading.prefix.rfind('<');
  const std::string name =
      reading.prefix.substr(tag + 1, reading.prefix.find_first_of(" \t\r\n/>", tag + 1) - tag - 1);
  reading.end_tag = "</" + name + ">";
  reading.row_tag = "<" + name.substr(0, name.find(':') + 1) + "row";
  std::uint64_t line = xml.position().first;
  std::uint64_t column = xml.position().second;

  // The rest of the part, cut into pieces where a row seems to start.
  std::string rest(xml.unread());
  std::uint64_t rest_start = start;
  bool ended = false;
  std::exception_ptr failure;  // raised where the part failed, once the bytes before are read
  const std::size_t longest_piece = 16 * piece_bytes;
  const auto cut = [&]() -> std::unique_ptr<RowsPiece> {
    std::size_t from = piece_bytes;
    while (true) {
      const std::size_t end = next_row_start(rest, reading.row_tag, from);
      if (end != std::string::npos) {
        auto piece = std::make_unique<RowsPiece>();
        piece->start = rest_start;
        // A copy of just the piece's bytes: the pieces in work hold no more than their bytes.
        piece->bytes = rest.substr(0, end);
        rest.erase(0, end);
        rest_start += end;
        return piece;
      }
      if (ended || rest.size() > longest_piece) return nullptr;
      from = std::max(from, rest.size() - std::min(rest.size(), reading.row_tag.size()));
      try {
        ended = !source.append_to(rest);
      } catch (...) {
        failure = std::current_exception();
        ended = true;
      }
    }
  };

  // Reads from `piece_start` to the end as one scanner does, the bytes in hand first.
  const auto read_the_rest = [&](std::uint64_t piece_start, std::vector<std::string_view> held) {
    held.insert(held.begin(), reading.prefix);
    held.push_back(rest);
    XmlPart part = joined_part(sheet, std::move(held), [&](char* buffer, std::size_t capacity) {
      if (failure) std::rethrow_exception(failure);
      return ended ? std::size_t{0} : source.read(buffer, capacity);
    });
    XmlScanner again(part, /*allow_no_root=*/false);
    SheetRowScan again_scan(again);
    CellsToSink again_cells{rows, strings, again, piece_start - reading.prefix.size()};
    again_scan.run(again_cells, RowsPause::sheet_data_start);
    again.set_position(line, column);
    again_scan.run(again_cells, RowsPause::none);
  };

  PieceWorkers workers(reading, threads_within_address_limit(threads) - 1);
  const std::size_t window = threads + 2;
  bool cutting = true;
  while (true) {
    while (cutting && workers.size() < window) {
      std::unique_ptr<RowsPiece> piece = cut();
      if (!piece) {
        cutting = false;
        break;
      }
      if (assembling != nullptr) piece->assembler = assembling->blank_assembler();
      workers.add(std::move(piece));
    }
    if (workers.size() == 0) break;
    std::unique_ptr<RowsPiece> piece = workers.take();
    // Rows assembled apart that the table does not take are read again with the rest, one by
    // one, as are the rows of a piece that was not read soundly.
    if (!piece->sound || (piece->assembled && !assembling->take(*piece->assembled))) {
      std::vector<std::unique_ptr<RowsPiece>> later = workers.take_rest();
      std::vector<std::string_view> held{piece->bytes};
      for (const auto& next : later) held.push_back(next->bytes);
      read_the_rest(piece->start, std::move(held));
      return;
    }
    if (!piece->assembled) hand_over(*piece, strings, rows);
    if (piece->line_ends == 0) {
      column += piece->column;
    } else {
      line += piece->line_ends;
      column = piece->column;
    }
  }
  read_the_rest(rest_start, {});
}

}  // namespace

void parse_sheet_rows(XmlPart& sheet, const SharedStrings& strings, SheetRowSink& rows,
                      std::size_t threads, std::size_t piece_bytes) {
  parse_rows_in_pieces(sheet, strings, rows, nullptr, threads, piece_bytes);
}

std::string_view read_cell(std::string_view type, std::string_view value,
                           std::string_view inline_text, const SharedStrings& strings) {
  if (type == "inlineStr") return inline_text;
  if (type == "s") {
    const auto index = whole_number(value);
    if (index && *index < strings.size()) return strings[static_cast<std::size_t>(*index)];
  }
  return value;
}

std::uint64_t column_index_from_ref(std::string_view ref) {
  std::uint64_t index = 0;
  for (char c : ref) {
    int letter = 0;
    if (c >= 'A' && c <= 'Z') letter = c - 'A' + 1;
    if (c >= 'a' && c <= 'z') letter = c - 'a' + 1;
    if (letter == 0) continue;
    index = std::min(index * 26 + static_cast<std::uint64_t>(letter), COLUMN_INDEX_CAP);
  }
  return index == 0 ? 0 : index - 1;
}

namespace {

// The name under which the archive holds a part: as named; else with its "." and ".." segments
// resolved, as other readers resolve them; else in other letter case. The name as given when
// none of these is there, so that the message names the part that was looked for.
std::string held_name(const XlsxArchive& archive, const std::string& name) {
  if (archive.has(name)) return name;
  if (const std::optional<std::string> resolved = resolve_dot_segments(name)) {
    if (archive.has(*resolved)) return *resolved;
    if (auto stored = archive.stored_name(*resolved)) return *stored;
  }
  return archive.stored_name(name).value_or(name);
}

// The first sheet and the shared strings, found from the package relationships, through the
// workbook they name ("xl/workbook.xml" when they name none) and its relationships.
SheetParts locate_sheet_parts(const XlsxArchive& archive) {
  std::string workbook_name = WORKBOOK_PART;
  const std::string package_name = held_name(archive, PACKAGE_RELATIONSHIPS_PART);
  if (archive.has(package_name)) {
    XmlPart package = archive.part(package_name, MAX_OTHER_PART_BYTES);
    if (const std::optional<std::string> named = office_document_path(package)) {
      workbook_name = held_name(archive, *named);
    }
  }
  XmlPart workbook = archive.part(workbook_name, MAX_OTHER_PART_BYTES);
  XmlPart relationships = archive.part(held_name(archive, relationships_part_name(workbook_name)),
                                       MAX_OTHER_PART_BYTES);
  SheetParts parts = first_sheet_parts(workbook, relationships);
  parts.sheet = held_name(archive, parts.sheet);
  if (parts.shared_strings) parts.shared_strings = held_name(archive, *parts.shared_strings);
  return parts;
}

// The shared strings part to read, if any: the one the workbook's relationships name, else the
// usual one.
std::optional<std::string> shared_strings_name(const XlsxArchive& archive,
                                               const std::optional<SheetParts>& parts) {
  if (parts && parts->shared_strings && archive.has(*parts->shared_strings)) {
    return parts->shared_strings;
  }
  if (archive.has(SHARED_STRINGS_PART)) return std::string(SHARED_STRINGS_PART);
  return std::nullopt;
}

}  // namespace

void read_xlsx_first_sheet_rows(const std::string& path, SheetRowSink& rows) {
  const XlsxArchive archive(path);
  std::optional<SheetParts> parts;
  std::exception_ptr sheet_fault;
  try {
    parts = locate_sheet_parts(archive);
  } catch (...) {
    sheet_fault = std::current_exception();
  }
  SharedStrings strings;
  if (const auto name = shared_strings_name(archive, parts)) {
    XmlPart part = archive.part(*name, MAX_SHARED_STRINGS_BYTES, /*ahead=*/true);
    strings = read_shared_strings(part);
  }
  if (sheet_fault) std::rethrow_exception(sheet_fault);
  XmlPart sheet = archive.part(parts->sheet, MAX_WORKSHEET_BYTES, /*ahead=*/true);
  parse_sheet_rows(sheet, strings, rows);
}

Table read_xlsx_first_sheet(const std::string& path) {
  Progress unreported;
  return read_xlsx_first_sheet(path, unreported, ProgressStage::reading_clients);
}

Table read_xlsx_first_sheet(const std::string& path, Progress& progress, ProgressStage stage,
                            std::size_t header_row, std::size_t row_limit, std::size_t threads) {
  return read_xlsx_first_sheet(path, progress, stage, header_row, row_limit, threads,
                               ROWS_PIECE_BYTES);
}

Table read_xlsx_first_sheet(const std::string& path, Progress& progress, ProgressStage stage,
                            std::size_t header_row, std::size_t row_limit, std::size_t threads,
                            std::size_t piece_bytes) {
  std::optional<XlsxArchive> archive(std::in_place, path);
  // The shared strings and the worksheet are nearly all of a workbook's bytes; their declared
  // sizes measure the stage, so the sheet is looked up first. A fault found there is raised
  // after the shared strings are read, the order in which the parts are checked.
  std::optional<SheetParts> parts;
  std::exception_ptr sheet_fault;
  try {
    parts = locate_sheet_parts(*archive);
  } catch (...) {
    sheet_fault = std::current_exception();
  }
  const std::optional<std::string> strings_name = shared_strings_name(*archive, parts);
  const std::string sheet_name = parts ? parts->sheet : std::string();
  progress.begin(stage, (strings_name ? archive->declared_size(*strings_name) : 0) +
                            (sheet_fault ? 0 : archive->declared_size(sheet_name)));
  std::uint64_t unpacked = 0;
  // The parts' bytes are counted where the parser takes them, on this thread.
  const auto counted = [&](XmlPart part) {
    part.read = [&progress, &unpacked, read = std::move(part.read)](char* buffer,
                                                                    std::size_t capacity) {
      const std::size_t got = read(buffer, capacity);
      unpacked += got;
      progress.advance(unpacked);
      return got;
    };
    return part;
  };
  SharedStrings strings;
  if (strings_name) {
    XmlPart part = counted(archive->part(*strings_name, MAX_SHARED_STRINGS_BYTES, /*ahead=*/true));
    strings = read_shared_strings(part);
  }
  if (sheet_fault) std::rethrow_exception(sheet_fault);

  // Cell text is a fraction of the markup around it; a quarter is a generous first guess.
  const std::uint64_t expected_text =
      std::min<std::uint64_t>(archive->declared_size(sheet_name) / 4, std::uint64_t{256} << 20);
  SheetTable table(path, static_cast<std::size_t>(expected_text), strings.text.size(), header_row,
                   row_limit);
  {
    XmlPart sheet = counted(archive->part(sheet_name, MAX_WORKSHEET_BYTES, /*ahead=*/true));
    // A row limit reads a few rows only: not worth other threads.
    parse_rows_in_pieces(sheet, strings, table, &table, row_limit == SIZE_MAX ? threads : 1,
                         piece_bytes);
  }
  archive.reset();
  Table finished = std::move(table).finish();
  progress.end();
  return finished;
}

}  // namespace ledgerloom
