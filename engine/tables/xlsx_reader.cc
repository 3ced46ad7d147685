#include "engine/tables/xlsx_reader.h"

#include <expat.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <utility>

#include "engine/base/error.h"
#include "engine/base/money.h"
#include "engine/base/normalize.h"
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
  SheetHandler(const SharedStrings& strings, SheetRowSink& rows) : strings_(strings), rows_(rows) {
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

// Turns worksheet rows into a Table. The first row gives the headers; each later row is laid out
// as if its list were padded up to every cell's column (a cell whose column is below the list's
// length goes to the end), but only the non-empty cells under a header are kept: whether the rest
// hold anything is all that counts. So a row costs time and memory by the cells it holds, however
// far right they lie.
class SheetTable final : public SheetRowSink {
 public:
  SheetTable(std::string file, std::size_t expected_text, std::uint64_t shared_text,
             std::size_t header_row, std::size_t row_limit)
      : file_(std::move(file)),
        expected_text_(expected_text),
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

  // Counts the worksheet's unpacked bytes as they are read.
  void count_markup(std::size_t bytes) { text_basis_ += bytes; }

  void cell(std::optional<std::uint64_t> column, std::string_view text) override {
    if (skipping_ || done()) return;
    kept_text_ += text.size();
    if (kept_text_ > TEXT_ALLOWANCE &&
        (kept_text_ - TEXT_ALLOWANCE) / MAX_TEXT_RATIO > text_basis_) {
      throw Error("Could not read " + file_ + ": its cells repeat shared texts to more than " +
                  std::to_string(MAX_TEXT_RATIO) +
                  " times the size of the worksheet, which no real workbook does.");
    }
    const std::uint64_t position = column ? std::max(*column, length_) : length_;
    length_ = std::min(position + 1, COLUMN_INDEX_CAP);
    if (!rows_) {
      if (position >= MAX_HEADER_COLUMNS) {
        throw Error("Could not read " + file_ + ": its first row reaches past column " +
                    std::to_string(MAX_HEADER_COLUMNS) + ", the last a worksheet can hold.");
      }
      header_texts_.resize(static_cast<std::size_t>(position));
      header_texts_.emplace_back(text);
      return;
    }
    if (!row_has_text_ && has_visible_text(text)) row_has_text_ = true;
    // Positions only grow within a row, so the kept cells stay in column order.
    if (position < rows_->header_count() && !text.empty()) {
      const std::size_t begin = row_text_.size();
      row_text_.append(text);
      slots_.push_back({static_cast<std::size_t>(position), begin, row_text_.size()});
    }
  }

  void end_row() override {
    length_ = 0;
    if (skipping_ || done()) return;
    if (!rows_) {
      start_table();
      return;
    }
    if (row_has_text_) {
      texts_.clear();
      for (const auto& slot : slots_) {
        texts_.push_back(
            {slot.column, std::string_view(row_text_).substr(slot.begin, slot.end - slot.begin)});
      }
      make_room(row_text_.size());
      rows_->add_row(std::span<const RowAssembler::ColumnText>(texts_));
      ++rows_kept_;
    }
    slots_.clear();
    row_text_.clear();
    row_has_text_ = false;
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
    rows_->reserve_text(expected_text_);
    part_reserved_ = expected_text_;
  }

  std::string file_;
  std::size_t expected_text_;
  std::uint64_t text_basis_;     // shared strings' text and worksheet bytes read so far
  std::uint64_t kept_text_ = 0;  // cell text seen so far
  std::uint64_t length_ = 0;     // length of the current row's list
  std::size_t header_row_;
  std::uint64_t row_number_ = 0;  // of the current row
  bool skipping_ = false;         // the current row lies above the header row
  std::size_t row_limit_;
  std::size_t rows_kept_ = 0;
  std::vector<std::string> header_texts_;
  std::optional<RowAssembler> rows_;      // present once the header row is read; the current part
  std::optional<RowAssembler> blank_;     // as `rows_` was before any row, to start each part
  std::optional<RowAssembler> finished_;  // the parts before the current one, once there are any
  std::size_t part_reserved_ = 0;         // text reserved for the current part
  std::size_t part_used_ = 0;             // and the most of it its rows hold
  std::size_t text_kept_ = 0;             // the most the parts before it hold
  // The current row's cells under a header that hold any text, their texts in `row_text_`.
  struct Slot {
    std::size_t column;
    std::size_t begin;
    std::size_t end;
  };
  std::string row_text_;
  std::vector<Slot> slots_;
  std::vector<RowAssembler::ColumnText> texts_;
  bool row_has_text_ = false;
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
  SheetHandler handler(strings, rows);
  scan_xml(sheet, handler);
}

void parse_sheet_rows(XmlPart& sheet, const SharedStrings& strings, SheetRowSink& rows) {
  XmlScanner xml(sheet, /*allow_no_root=*/false);
  if (!xml.reads_utf8()) {
    XmlPart whole = xml.replay();
    parse_sheet_rows_with_expat(whole, strings, rows);
    return;
  }
  const std::uint32_t main = xml.namespace_id(MAIN_NS);
  // What each open element is to the rows; the same rules as SheetHandler above.
  enum class Kind : std::uint8_t { other, sheet_data, row, cell };
  std::vector<Kind> open;
  open.reserve(MAX_XML_DEPTH + 1);
  bool in_row = false;
  bool in_cell = false;
  bool inline_cell = false;
  bool cell_has_value = false;
  std::optional<std::uint64_t> column;
  std::string type;
  std::string value;
  std::string inline_text;
  std::string* capture = nullptr;  // where the current element's own text goes, if anywhere
  for (;;) {
    switch (xml.next()) {
      case XmlEvent::start_element: {
        const Kind parent = open.empty() ? Kind::other : open.back();
        Kind kind = Kind::other;
        capture = nullptr;
        const std::string_view local = xml.local();
        if (local == "c") {
          if (parent == Kind::row && xml.ns() == main) {
            kind = Kind::cell;
            in_cell = true;
            cell_has_value = false;
            value.clear();
            inline_text.clear();
            type.clear();
            column.reset();
            for (const XmlAttribute& attribute : xml.attributes()) {
              if (attribute.ns != XmlScanner::NO_NAMESPACE) continue;
              if (attribute.local == "r") {
                if (!attribute.value.empty()) column = column_index_from_ref(attribute.value);
              } else if (attribute.local == "t") {
                type = attribute.value;
              }
            }
            inline_cell = type == "inlineStr";
          }
        } else if (local == "v") {
          if (parent == Kind::cell && !inline_cell && !cell_has_value && xml.ns() == main) {
            cell_has_value = true;
            capture = &value;
          }
        } else if (local == "t") {
          if (in_cell && inline_cell && xml.ns() == main) capture = &inline_text;
        } else if (local == "row") {
          if (parent == Kind::sheet_data && !in_row && xml.ns() == main) {
            kind = Kind::row;
            in_row = true;
            std::optional<std::uint64_t> number;
            for (const XmlAttribute& attribute : xml.attributes()) {
              if (attribute.ns == XmlScanner::NO_NAMESPACE && attribute.local == "r") {
                number = row_number_of(attribute.value);
              }
            }
            rows.start_row(number);
          }
        } else if (local == "sheetData") {
          if (!in_row && xml.ns() == main) kind = Kind::sheet_data;
        }
        open.push_back(kind);
        break;
      }
      case XmlEvent::end_element: {
        capture = nullptr;
        const Kind kind = open.back();
        open.pop_back();
        if (kind == Kind::cell) {
          in_cell = false;
          write_number_plainly(type, value);
          rows.cell(column, read_cell(type, value, inline_text, strings));
        } else if (kind == Kind::row) {
          in_row = false;
          rows.end_row();
          if (rows.done()) return;
        }
        break;
      }
      case XmlEvent::text:
        if (capture != nullptr) capture->append(xml.text());
        break;
      case XmlEvent::end_document:
        return;
    }
  }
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
                            std::size_t header_row, std::size_t row_limit) {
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
    sheet.read = [&table, read = std::move(sheet.read)](char* buffer, std::size_t capacity) {
      const std::size_t got = read(buffer, capacity);
      table.count_markup(got);
      return got;
    };
    parse_sheet_rows(sheet, strings, table);
  }
  archive.reset();
  Table finished = std::move(table).finish();
  progress.end();
  return finished;
}

}  // namespace ledgerloom
