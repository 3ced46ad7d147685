#include "engine/workbook/sheet_xml.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "engine/base/error.h"
#include "engine/base/ordered_blocks.h"
#include "engine/base/unicode_text.h"
#include "engine/workbook/number_text.h"

namespace ledgerloom {
namespace {

constexpr std::string_view XML_DECLARATION =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";

// Column widths look at this many rows from the top, header included.
constexpr std::size_t WIDTH_SAMPLE_ROWS = 200;
constexpr int MIN_CONTENT_WIDTH = 10;
constexpr int WIDTH_PADDING = 2;
// The limit includes the padding, so content beyond 43 characters no longer widens a column.
constexpr int MAX_WIDTH = 45;

constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";

// --- Cells ----------------------------------------------------------------------------------

bool is_number(const CellView& value) {
  if (std::holds_alternative<std::int64_t>(value)) return true;
  if (std::holds_alternative<FormulaView>(value)) return true;
  if (const double* d = std::get_if<double>(&value)) return std::isfinite(*d);
  return false;
}

int style_for(std::size_t row_index, const CellView& value) {
  if (row_index == 0) return STYLE_HEADER;
  if (const auto* formula = std::get_if<FormulaView>(&value); formula && formula->four_decimals) {
    return STYLE_FOUR_DECIMALS;
  }
  return is_number(value) ? STYLE_NUMBER : STYLE_DEFAULT;
}

// Bytes copied as they are wherever they stand: printable ASCII other than the four that need
// entities and the underscore that may open an escape. Nearly every byte of a sheet is one of
// them.
constexpr std::array<bool, 256> VERBATIM_BYTES = [] {
  std::array<bool, 256> verbatim{};
  for (int byte = 0x20; byte < 0x80; ++byte) verbatim[byte] = true;
  for (unsigned char byte : {'&', '<', '>', '"', '_'}) verbatim[byte] = false;
  return verbatim;
}();

// Where an escaped text stands: element content keeps tab and line feed as they are, an
// attribute value would have them read as spaces.
enum class XmlPlace { content, attribute };

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Whether what starts at `pos` would be read as the `_xHHHH_` form a reader decodes into the
// character HHHH: `_x` and four hex digits, closed by an underscore of the text or by the one that
// opens the escape written for the character after them.
bool starts_code_escape(std::string_view text, std::size_t pos) {
  if (pos + 6 > text.size() || text[pos] != '_' || text[pos + 1] != 'x' ||
      !std::all_of(text.begin() + static_cast<std::ptrdiff_t>(pos + 2),
                   text.begin() + static_cast<std::ptrdiff_t>(pos + 6), is_hex_digit)) {
    return false;
  }
  const std::string_view after = text.substr(pos + 6);
  if (after.empty()) return false;
  const auto next = static_cast<unsigned char>(after.front());
  return next == '_' || (next < 0x20 && next != '\t' && next != '\n' && next != '\r') ||
         after.starts_with("\xEF\xBF\xBE") || after.starts_with("\xEF\xBF\xBF");
}

// Writers below put their bytes at `out` and return the end; the caller makes room first. Each
// escaped byte becomes at most this many.
constexpr std::size_t MAX_ESCAPED_BYTES_PER_BYTE = 7;

// Inlined, so that the copies of fixed markup come to a few stores.
[[gnu::always_inline]] inline char* put(char* out, std::string_view bytes) {
  const std::size_t n = bytes.size();
  const char* from = bytes.data();
  if (n <= 16) {
    // Short texts, nearly every cell's, in two overlapping words: no call, no read past the text.
    if (n >= 8) {
      std::uint64_t head;
      std::uint64_t tail;
      std::memcpy(&head, from, 8);
      std::memcpy(&tail, from + n - 8, 8);
      std::memcpy(out, &head, 8);
      std::memcpy(out + n - 8, &tail, 8);
    } else if (n >= 4) {
      std::uint32_t head;
      std::uint32_t tail;
      std::memcpy(&head, from, 4);
      std::memcpy(&tail, from + n - 4, 4);
      std::memcpy(out, &head, 4);
      std::memcpy(out + n - 4, &tail, 4);
    } else if (n > 0) {
      out[0] = from[0];
      out[n / 2] = from[n / 2];
      out[n - 1] = from[n - 1];
    }
    return out + n;
  }
  std::memcpy(out, from, n);
  return out + n;
}

// The workbook format's escape for a character that XML 1.0 cannot carry: `_x001B_`.
char* put_code_escape(char* out, char32_t cp) {
  constexpr std::string_view HEX = "0123456789ABCDEF";
  *out++ = '_';
  *out++ = 'x';
  for (int shift = 12; shift >= 0; shift -= 4) *out++ = HEX[(cp >> shift) & 0xF];
  *out++ = '_';
  return out;
}

// Where the run of VERBATIM_BYTES from `pos` ends, found sixteen bytes at a time where it can.
std::size_t verbatim_run_end(std::string_view text, std::size_t pos) {
#if defined(__SSE2__)
  const __m128i below_space = _mm_set1_epi8(0x20);
  const __m128i amp = _mm_set1_epi8('&');
  const __m128i lt = _mm_set1_epi8('<');
  const __m128i gt = _mm_set1_epi8('>');
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i underscore = _mm_set1_epi8('_');
  // Bit i set when byte i of the sixteen at `at` is no verbatim byte.
  const auto special_bytes = [&](std::size_t at) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
    // Signed, so bytes from 0x80 up count as below the space too.
    __m128i special = _mm_cmplt_epi8(v, below_space);
    special = _mm_or_si128(special, _mm_cmpeq_epi8(v, amp));
    special = _mm_or_si128(special, _mm_cmpeq_epi8(v, lt));
    special = _mm_or_si128(special, _mm_cmpeq_epi8(v, gt));
    special = _mm_or_si128(special, _mm_cmpeq_epi8(v, quote));
    special = _mm_or_si128(special, _mm_cmpeq_epi8(v, underscore));
    return static_cast<unsigned>(_mm_movemask_epi8(special));
  };
  while (pos + 16 <= text.size()) {
    const unsigned mask = special_bytes(pos);
    if (mask != 0) return pos + static_cast<std::size_t>(__builtin_ctz(mask));
    pos += 16;
  }
  // The rest of a text of sixteen bytes or more: its last sixteen, less those already looked at.
  if (pos < text.size() && text.size() >= 16) {
    const std::size_t last = text.size() - 16;
    const unsigned mask = special_bytes(last) >> (pos - last);
    return mask != 0 ? pos + static_cast<std::size_t>(__builtin_ctz(mask)) : text.size();
  }
#endif
  while (pos < text.size() && VERBATIM_BYTES[static_cast<unsigned char>(text[pos])]) ++pos;
  return pos;
}

// Writes `text` so that a reader of the workbook gets it back character for character: entities
// for the markup characters, a character reference for carriage return (which XML parsers turn
// into line feed when it stands raw), the format's `_xHHHH_` escape for characters XML 1.0 cannot
// hold at all (C0 controls, U+FFFE, U+FFFF), and `_x005F_` before a literal `_xHHHH` so that it
// is not decoded. A byte that is not part of valid UTF-8 has no character to keep; it becomes
// U+FFFD. Needs room for MAX_ESCAPED_BYTES_PER_BYTE bytes per byte of `text`.
char* put_xml_escaped(char* out, std::string_view text, XmlPlace place = XmlPlace::content) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t run_end = verbatim_run_end(text, pos);
    out = put(out, text.substr(pos, run_end - pos));
    pos = run_end;
    if (pos == text.size()) break;
    const auto byte = static_cast<unsigned char>(text[pos]);
    const std::size_t start = pos;
    if (byte < 0x80) {
      ++pos;
      switch (byte) {
        case '&':
          out = put(out, "&amp;");
          break;
        case '<':
          out = put(out, "&lt;");
          break;
        case '>':
          out = put(out, "&gt;");
          break;
        case '"':
          out = put(out, "&quot;");
          break;
        case '\t':
          out = place == XmlPlace::content ? put(out, "\t") : put(out, "&#9;");
          break;
        case '\n':
          out = place == XmlPlace::content ? put(out, "\n") : put(out, "&#10;");
          break;
        case '\r':
          out = put(out, "&#13;");
          break;
        case '_':
          out = starts_code_escape(text, start) ? put(out, "_x005F_") : put(out, "_");
          break;
        default:
          out = put_code_escape(out, byte);
      }
    } else if (byte >= 0xC2 && byte <= 0xDF && pos + 1 < text.size() &&
               (static_cast<unsigned char>(text[pos + 1]) & 0xC0) == 0x80) {
      out =
          put(out, text.substr(pos, 2));  // a valid two-byte character, such as an accented letter
      pos += 2;
    } else {
      // Invalid bytes decode one at a time as U+FFFD; U+FFFE and U+FFFF are no XML characters.
      const char32_t cp = next_code_point(text, pos);
      if (cp == 0xFFFE || cp == 0xFFFF) {
        out = put_code_escape(out, cp);
      } else if (cp == 0xFFFD && pos - start == 1) {
        out = put(out, REPLACEMENT_CHARACTER);
      } else {
        out = put(out, text.substr(start, pos - start));
      }
    }
  }
  return out;
}

void append_xml_escaped(std::string& out, std::string_view text,
                        XmlPlace place = XmlPlace::content) {
  const std::size_t start = out.size();
  out.resize(start + text.size() * MAX_ESCAPED_BYTES_PER_BYTE);
  char* end = put_xml_escaped(out.data() + start, text, place);
  out.resize(static_cast<std::size_t>(end - out.data()));
}

char* put_style(char* out, int style) {
  switch (style) {
    case STYLE_HEADER:
      return put(out, " s=\"1\"");
    case STYLE_NUMBER:
      return put(out, " s=\"2\"");
    case STYLE_FOUR_DECIMALS:
      return put(out, " s=\"3\"");
    default:
      return out;
  }
}

char* put_inline_text(char* out, std::string_view text, int style) {
  out = put(out, " t=\"inlineStr\"");
  out = put_style(out, style);
  out = put(out, "><is><t>");
  out = put_xml_escaped(out, text);
  return put(out, "</t></is></c>");
}

// The most bytes `put_cell_xml` writes for `value` beside its reference.
std::size_t cell_xml_bound(const CellView& value) {
  constexpr std::size_t MARKUP = 64 + MAX_NUMBER_TEXT_LENGTH;
  if (const auto* text = std::get_if<std::string_view>(&value)) {
    return MARKUP + text->size() * MAX_ESCAPED_BYTES_PER_BYTE;
  }
  if (const auto* formula = std::get_if<FormulaView>(&value)) {
    return MARKUP + formula->expression.size() * MAX_ESCAPED_BYTES_PER_BYTE;
  }
  return MARKUP;
}

// One cell; its reference is the column letters followed by the row number. Needs room for the
// reference and `cell_xml_bound(value)`.
char* put_cell_xml(char* out, std::string_view column, std::string_view row_number,
                   const CellView& value, int style) {
  out = put(out, "<c r=\"");
  out = put(out, column);
  out = put(out, row_number);
  *out++ = '"';
  if (const auto* text = std::get_if<std::string_view>(&value); text && !text->empty()) {
    return put_inline_text(out, *text, style);
  }
  if (const auto* whole = std::get_if<std::int64_t>(&value)) {
    out = put_style(out, style);
    out = put(out, "><v>");
    out = put_number_text(out, *whole);
    return put(out, "</v></c>");
  }
  if (const auto* fraction = std::get_if<double>(&value)) {
    // A number that is not finite has no valid cell value; its text keeps the file readable.
    if (!std::isfinite(*fraction)) {
      char digits[MAX_NUMBER_TEXT_LENGTH];
      const char* end = put_number_text(digits, *fraction);
      return put_inline_text(out, std::string_view(digits, static_cast<std::size_t>(end - digits)),
                             style);
    }
    out = put_style(out, style);
    out = put(out, "><v>");
    out = put_number_text(out, *fraction);
    return put(out, "</v></c>");
  }
  if (const auto* formula = std::get_if<FormulaView>(&value)) {
    // The cached value keeps the figure for readers that show what is stored without calculating.
    out = put_style(out, style);
    out = put(out, "><f>");
    out = put_xml_escaped(out, formula->expression);
    out = put(out, "</f><v>");
    out = put_number_text(out, formula->value);
    return put(out, "</v></c>");
  }
  out = put_style(out, style);
  return put(out, "/>");
}

// Characters a value shows in its cell: code points of text, characters of a number's text.
std::size_t value_length(const CellView& value, std::string& scratch) {
  // Text is counted in code points so that an accented letter counts once, though it takes two
  // bytes in UTF-8.
  if (const auto* text = std::get_if<std::string_view>(&value)) return code_point_count(*text);
  // The caller's string is reused from cell to cell to spare an allocation for each number. An
  // empty cell adds nothing to it and so has length 0.
  scratch.clear();
  if (const auto* whole = std::get_if<std::int64_t>(&value)) append_number_text(scratch, *whole);
  if (const auto* fraction = std::get_if<double>(&value)) append_number_text(scratch, *fraction);
  if (const auto* formula = std::get_if<FormulaView>(&value)) {
    append_number_text(scratch, formula->value);
  }
  return scratch.size();
}

int width_for_length(std::size_t longest) {
  // A longest value of 3 characters is raised to 10 and gives width 12; 20 gives 22; 60 would give
  // 62 and is cut to 45.
  const std::size_t content = std::max(longest, static_cast<std::size_t>(MIN_CONTENT_WIDTH));
  return static_cast<int>(std::min(content + WIDTH_PADDING, static_cast<std::size_t>(MAX_WIDTH)));
}

void append_column_name(std::string& out, std::size_t number) {
  char letters[16];  // 26^14 exceeds any size_t
  std::size_t count = 0;
  // Letters run from 1 to 26 with no zero digit, hence the subtraction before each division. For
  // 28, 27 % 26 gives B and 27 / 26 leaves 1, which gives A; the letters arrive last first and are
  // turned round below to "AB". Number 0 yields no letters.
  while (number > 0) {
    letters[count++] = static_cast<char>('A' + (number - 1) % 26);
    number = (number - 1) / 26;
  }
  while (count > 0) out.push_back(letters[--count]);
}

// --- Worksheet part ---------------------------------------------------------------------------

// Blocks hold as many rows as make about this much XML in the sampled rows, within the bounds.
constexpr std::size_t SEGMENT_XML_BYTES = std::size_t{512} << 10;
constexpr std::size_t MAX_ROWS_PER_BLOCK = 4096;
// A segment ends after the row that brings its XML to this much, inside its block if need be.
constexpr std::size_t SEGMENT_CUT_BYTES = std::size_t{2} << 20;

// A segment's XML as it grows, written in place by the writers above without clearing the room
// first.
class SegmentXml {
 public:
  std::string_view view() const { return {data_.get(), size_}; }
  std::size_t size() const { return size_; }
  void clear() { size_ = 0; }
  // Where `bytes` more may be written at the end; `commit` then names the end of what was.
  char* room(std::size_t bytes) {
    if (capacity_ - size_ < bytes) grow(bytes);
    return data_.get() + size_;
  }
  void commit(const char* end) { size_ = static_cast<std::size_t>(end - data_.get()); }
  void append(std::string_view text) { commit(put(room(text.size()), text)); }
  void swap(SegmentXml& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
  }

 private:
  void grow(std::size_t bytes) {
    capacity_ = std::max(capacity_ * 2, size_ + bytes);
    auto grown = std::make_unique_for_overwrite<char[]>(capacity_);
    if (size_ > 0) std::memcpy(grown.get(), data_.get(), size_);
    data_ = std::move(grown);
  }

  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// One worksheet part's rows as XML: the sheet, its column letters and what the first rows tell.
class PartRows {
 public:
  explicit PartRows(const StreamedSheet& sheet)
      // A sheet whose rows are all empty still has the one column that the filter range names.
      : sheet_(sheet), column_count_(std::max<std::size_t>(sheet.column_count, 1)) {
    column_names_.resize(column_count_);
    for (std::size_t j = 0; j < column_count_; ++j) append_column_name(column_names_[j], j + 1);
    sample_first_rows();
  }

  std::size_t rows_per_block() const { return rows_per_block_; }

  // The declaration, the columns and the start of the sheet's data.
  void append_head(SegmentXml& segment) const {
    std::string xml;
    xml += XML_DECLARATION;
    xml += R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><cols>)";
    for (std::size_t j = 0; j < column_count_; ++j) {
      const auto number = static_cast<std::int64_t>(j + 1);
      xml += "<col min=\"";
      append_number_text(xml, number);
      xml += "\" max=\"";
      append_number_text(xml, number);
      xml += "\" width=\"";
      append_number_text(xml, static_cast<std::int64_t>(widths_[j]));
      xml += "\" customWidth=\"1\"/>";
    }
    xml += "</cols><sheetData>";
    segment.append(xml);
  }

  void append_tail(SegmentXml& segment) const {
    std::string xml = "</sheetData><autoFilter ref=\"A1:";
    xml += column_names_.back();
    append_number_text(xml, static_cast<std::int64_t>(std::max<std::size_t>(sheet_.row_count, 1)));
    xml += "\"/></worksheet>";
    segment.append(xml);
  }

  // Appends rows from `begin` on, up to `end` or through the row that brings `xml` to
  // SEGMENT_CUT_BYTES, and returns the row after the last one appended.
  std::size_t append_rows(std::size_t begin, std::size_t end, std::vector<CellView>& cells,
                          SegmentXml& xml) const {
    std::size_t i = begin;
    while (i < end) {
      sheet_.produce_row(i, cells);
      if (cells.size() > column_count_) {
        throw Error("Sheet \"" + sheet_.name + "\" has a row longer than its " +
                    std::to_string(column_count_) + " columns.");
      }
      append_row(i, cells, xml);
      ++i;
      if (xml.size() >= SEGMENT_CUT_BYTES) break;
    }
    return i;
  }

 private:
  void append_row(std::size_t i, const std::vector<CellView>& cells, SegmentXml& xml) const {
    char digits[MAX_NUMBER_TEXT_LENGTH];
    const auto end = std::to_chars(digits, digits + sizeof digits, i + 1).ptr;
    const std::string_view row_number(digits, static_cast<std::size_t>(end - digits));
    std::size_t bound = 32 + row_number.size();
    for (std::size_t j = 0; j < cells.size(); ++j) {
      bound += column_names_[j].size() + row_number.size() + cell_xml_bound(cells[j]);
    }
    char* out = xml.room(bound);
    out = put(out, "<row r=\"");
    out = put(out, row_number);
    out = put(out, "\">");
    for (std::size_t j = 0; j < cells.size(); ++j) {
      out = put_cell_xml(out, column_names_[j], row_number, cells[j], style_for(i, cells[j]));
    }
    out = put(out, "</row>");
    xml.commit(out);
  }

  // Widths of the columns and the rows of a block, from the first rows, which the source
  // produces here and again later.
  void sample_first_rows() {
    std::vector<std::size_t> longest(column_count_, 0);
    std::vector<CellView> cells;
    std::string scratch;
    SegmentXml xml;
    std::size_t xml_bytes = 0;
    const std::size_t sampled = std::min(sheet_.row_count, WIDTH_SAMPLE_ROWS);
    for (std::size_t i = 0; i < sampled; ++i) {
      sheet_.produce_row(i, cells);
      for (std::size_t j = 0; j < cells.size() && j < column_count_; ++j) {
        longest[j] = std::max(longest[j], value_length(cells[j], scratch));
      }
      // A row too long is refused when its turn comes.
      if (cells.size() > column_count_) continue;
      xml.clear();
      append_row(i, cells, xml);
      xml_bytes += xml.size();
    }
    widths_.resize(column_count_);
    for (std::size_t j = 0; j < column_count_; ++j) widths_[j] = width_for_length(longest[j]);
    rows_per_block_ = MAX_ROWS_PER_BLOCK;
    if (xml_bytes > 0) {
      rows_per_block_ =
          std::clamp<std::size_t>(SEGMENT_XML_BYTES * sampled / xml_bytes, 1, MAX_ROWS_PER_BLOCK);
    }
  }

  const StreamedSheet& sheet_;
  std::size_t column_count_;
  std::vector<std::string> column_names_;
  std::vector<int> widths_;
  std::size_t rows_per_block_ = MAX_ROWS_PER_BLOCK;
};

// Packs segments on a second thread, one at a time, while the calling thread makes the next, and
// takes each on the calling thread once packed; without a second thread, packs on this one. A
// failure on that thread is raised on the calling thread at its next call.
class PackingThread {
 public:
  using Take = std::function<void(PackedSegment&, std::size_t rows)>;

  PackingThread(const SegmentPacker& pack, const Take& take) : pack_(pack), take_(take) {
    try {
      worker_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
    }
  }
  PackingThread(const PackingThread&) = delete;
  PackingThread& operator=(const PackingThread&) = delete;
  ~PackingThread() { stop(); }

  // Takes the bytes of `xml` and leaves it empty, with the capacity of an earlier segment; then
  // takes the segment before it, which ends at row `rows` and so on.
  void add(SegmentXml& xml, bool last, std::size_t rows) {
    if (!worker_.joinable()) {
      PackedSegment packed;
      pack_(xml.view(), last, packed);
      xml.clear();
      take_(packed, rows);
      return;
    }
    std::optional<std::pair<PackedSegment, std::size_t>> previous;
    {
      std::unique_lock lock(mutex_);
      previous = wait_for_packed(lock);
      xml_.swap(xml);
      xml.clear();
      last_ = last;
      rows_ = rows;
      pending_ = true;
      changed_.notify_all();
    }
    if (previous) take_(previous->first, previous->second);
  }

  // Takes the last segment once packed.
  void finish() {
    if (!worker_.joinable()) return;
    std::optional<std::pair<PackedSegment, std::size_t>> previous;
    {
      std::unique_lock lock(mutex_);
      previous = wait_for_packed(lock);
    }
    stop();
    if (previous) take_(previous->first, previous->second);
  }

 private:
  // Waits until the thread has packed what it was given (raising its failure) and hands over the
  // packed segment with the row it ends at, if there is one.
  std::optional<std::pair<PackedSegment, std::size_t>> wait_for_packed(
      std::unique_lock<std::mutex>& lock) {
    changed_.wait(lock, [this] { return !pending_ || failure_; });
    if (failure_) std::rethrow_exception(failure_);
    std::optional<std::pair<PackedSegment, std::size_t>> packed;
    if (packed_) packed.emplace(std::move(*packed_), packed_rows_);
    packed_.reset();
    return packed;
  }

  void run() {
    while (true) {
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return pending_ || stopping_; });
        if (!pending_) return;  // stopping with nothing left
      }
      PackedSegment packed;
      try {
        pack_(xml_.view(), last_, packed);
      } catch (...) {
        std::lock_guard lock(mutex_);
        failure_ = std::current_exception();
        changed_.notify_all();
        return;
      }
      std::lock_guard lock(mutex_);
      packed_.emplace(std::move(packed));
      packed_rows_ = rows_;
      pending_ = false;
      changed_.notify_all();
    }
  }

  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      changed_.notify_all();
    }
    if (worker_.joinable()) worker_.join();
  }

  const SegmentPacker& pack_;
  const Take& take_;
  std::mutex mutex_;
  std::condition_variable changed_;
  SegmentXml xml_;  // the segment to pack while `pending_`
  bool last_ = false;
  std::size_t rows_ = 0;
  bool pending_ = false;
  std::optional<PackedSegment> packed_;  // the segment packed last, until taken
  std::size_t packed_rows_ = 0;
  bool stopping_ = false;
  std::exception_ptr failure_;
  std::thread worker_;  // last: starts once the members above exist
};

// What one thread needs to make a block's first segment, kept between blocks.
struct BlockScratch {
  SegmentXml xml;
  std::vector<CellView> cells;
};

// Scratch for each thread at work; at most as many exist as threads worked at once.
class ScratchShelf {
 public:
  std::unique_ptr<BlockScratch> take() {
    std::lock_guard lock(mutex_);
    if (shelf_.empty()) return std::make_unique<BlockScratch>();
    std::unique_ptr<BlockScratch> scratch = std::move(shelf_.back());
    shelf_.pop_back();
    return scratch;
  }
  void put_back(std::unique_ptr<BlockScratch> scratch) {
    std::lock_guard lock(mutex_);
    shelf_.push_back(std::move(scratch));
  }

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<BlockScratch>> shelf_;
};

// A block's first segment, packed, and the rows it covers of the block's.
struct PackedBlock {
  PackedSegment packed;
  std::size_t rows_end = 0;   // the row after the segment's last
  std::size_t block_end = 0;  // the row after the block's last
};

}  // namespace

// --- Parts ----------------------------------------------------------------------------------

std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_xml_escaped(out, text);
  return out;
}

std::string column_name(std::size_t number) {
  std::string out;
  append_column_name(out, number);
  return out;
}

int column_width(const std::vector<SheetRow>& rows, std::size_t column) {
  std::size_t longest = 0;
  std::string scratch;
  const std::size_t sampled = std::min(rows.size(), WIDTH_SAMPLE_ROWS);
  for (std::size_t i = 0; i < sampled; ++i) {
    // Rows may differ in length; one that ends before this column has no say in its width. A
    // column that no sampled row reaches gets the minimum of 12.
    if (column < rows[i].size()) {
      longest = std::max(longest, value_length(view_of(rows[i][column]), scratch));
    }
  }
  return width_for_length(longest);
}

std::string cell_xml(std::string_view reference, const CellValue& value, int style) {
  const CellView view = view_of(value);
  std::string out(reference.size() + cell_xml_bound(view), '\0');
  const char* end = put_cell_xml(out.data(), reference, {}, view, style);
  out.resize(static_cast<std::size_t>(end - out.data()));
  return out;
}

std::string content_types_xml(std::size_t sheet_count) {
  std::string out(XML_DECLARATION);
  out +=
      R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
      R"(<Default Extension="rels" )"
      R"(ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
      R"(<Default Extension="xml" ContentType="application/xml"/>)"
      R"(<Override PartName="/xl/workbook.xml" )"
      R"(ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>)"
      R"(<Override PartName="/xl/styles.xml" )"
      R"(ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>)";
  // The part names sheet1.xml, sheet2.xml and so on must be the same as the targets in
  // workbook_rels_xml.
  for (std::size_t i = 1; i <= sheet_count; ++i) {
    out += R"(<Override PartName="/xl/worksheets/sheet)";
    append_number_text(out, static_cast<std::int64_t>(i));
    out +=
        R"(.xml" )"
        R"(ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>)";
  }
  out += "</Types>";
  return out;
}

std::string root_rels_xml() {
  std::string out(XML_DECLARATION);
  out +=
      R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
      R"(<Relationship Id="rId1" )"
      R"(Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" )"
      R"(Target="xl/workbook.xml"/>)"
      R"(</Relationships>)";
  return out;
}

namespace {

template <typename AnySheet>
std::string workbook_xml_of(const std::vector<AnySheet>& sheets) {
  std::string out(XML_DECLARATION);
  out += R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
         R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
         R"(<sheets>)";
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    const auto id = static_cast<std::int64_t>(i + 1);
    out += R"(<sheet name=")";
    append_xml_escaped(out, sheets[i].name, XmlPlace::attribute);
    out += R"(" sheetId=")";
    append_number_text(out, id);
    out += R"(" r:id="rId)";
    append_number_text(out, id);
    out += R"("/>)";
  }
  out += "</sheets></workbook>";
  return out;
}

}  // namespace

std::string workbook_xml(const std::vector<Sheet>& sheets) { return workbook_xml_of(sheets); }

std::string streamed_workbook_xml(const std::vector<StreamedSheet>& sheets) {
  return workbook_xml_of(sheets);
}

std::string workbook_rels_xml(std::size_t sheet_count) {
  std::string out(XML_DECLARATION);
  out += R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
  for (std::size_t i = 1; i <= sheet_count; ++i) {
    const auto id = static_cast<std::int64_t>(i);
    out += R"(<Relationship Id="rId)";
    append_number_text(out, id);
    out +=
        R"(" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet")"
        R"( Target="worksheets/sheet)";
    append_number_text(out, id);
    out += R"(.xml"/>)";
  }
  // The style sheet's id is one past the last sheet's.
  out += R"(<Relationship Id="rId)";
  // With three sheets the worksheets take rId1 to rId3 and the styles rId4, so no id is used
  // twice.
  append_number_text(out, static_cast<std::int64_t>(sheet_count + 1));
  out += R"(" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles")"
         R"( Target="styles.xml"/></Relationships>)";
  return out;
}

std::string styles_xml(bool four_decimals) {
  std::string out(XML_DECLARATION);
  out += R"(<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)";
  if (four_decimals) {
    out += R"(<numFmts count="1"><numFmt numFmtId="164" formatCode="#,##0.0000"/></numFmts>)";
  }
  out +=
      R"(<fonts count="2">)"
      R"(<font><sz val="11"/><name val="Calibri"/></font>)"
      R"(<font><b/><sz val="11"/><name val="Calibri"/></font>)"
      R"(</fonts>)"
      R"(<fills count="2">)"
      R"(<fill><patternFill patternType="none"/></fill>)"
      R"(<fill><patternFill patternType="gray125"/></fill>)"
      R"(</fills>)"
      R"(<borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>)"
      R"(<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/>)"
      R"(</cellStyleXfs>)"
      R"(<cellXfs count=")";
  out += four_decimals ? "4" : "3";
  out += R"(">)"
         R"(<xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>)"
         R"(<xf numFmtId="0" fontId="1" fillId="0" borderId="0" xfId="0" applyFont="1"/>)"
         R"(<xf numFmtId="4" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/>)";
  if (four_decimals) {
    out += R"(<xf numFmtId="164" fontId="0" fillId="0" borderId="0" xfId="0" )"
           R"(applyNumberFormat="1"/>)";
  }
  out += R"(</cellXfs>)"
         R"(<cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles>)"
         R"(</styleSheet>)";
  return out;
}

std::string sheet_xml(const std::vector<SheetRow>& rows) {
  // The name is left empty because the worksheet part does not contain it; it would appear only in
  // the error for a row that is too long.
  return streamed_sheet_xml(stream_sheet("", rows));
}

void generate_sheet_segments(const StreamedSheet& sheet, const SegmentPacker& pack,
                             const std::function<void(PackedSegment&)>& take) {
  const PartRows part(sheet);
  const std::size_t rows_per_block = part.rows_per_block();
  const auto tell_written = [&](std::size_t rows) {
    if (sheet.rows_written) sheet.rows_written(rows);
  };
  // The segments: each block's rows from its start, in as many segments as its cuts make; the
  // head goes before the first row, the tail alone makes the last segment (after the head when
  // there are no rows).
  SegmentXml xml;
  std::vector<CellView> cells;
  if (sheet.threads < 2) {
    const PackingThread::Take taken = [&](PackedSegment& packed, std::size_t rows) {
      take(packed);
      tell_written(rows);
    };
    PackingThread packer(pack, taken);
    part.append_head(xml);
    for (std::size_t begin = 0; begin < sheet.row_count; begin += rows_per_block) {
      const std::size_t end = std::min(sheet.row_count, begin + rows_per_block);
      for (std::size_t row = begin; row < end;) {
        row = part.append_rows(row, end, cells, xml);
        packer.add(xml, false, row);
      }
    }
    part.append_tail(xml);
    packer.add(xml, true, sheet.row_count);
    packer.finish();
    return;
  }

  ScratchShelf shelf;
  for_each_block_in_order<PackedBlock>(
      sheet.row_count, rows_per_block, sheet.threads,
      [&](std::size_t begin, std::size_t end, PackedBlock& block) {
        std::unique_ptr<BlockScratch> scratch = shelf.take();
        scratch->xml.clear();
        if (begin == 0) part.append_head(scratch->xml);
        block.rows_end = part.append_rows(begin, end, scratch->cells, scratch->xml);
        block.block_end = end;
        pack(scratch->xml.view(), false, block.packed);
        shelf.put_back(std::move(scratch));
      },
      [&](PackedBlock& block) {
        take(block.packed);
        tell_written(block.rows_end);
        // A block cut short goes on here, segment by segment.
        for (std::size_t row = block.rows_end; row < block.block_end;) {
          xml.clear();
          row = part.append_rows(row, block.block_end, cells, xml);
          PackedSegment packed;
          pack(xml.view(), false, packed);
          take(packed);
          tell_written(row);
        }
      });
  xml.clear();
  if (sheet.row_count == 0) part.append_head(xml);
  part.append_tail(xml);
  PackedSegment packed;
  pack(xml.view(), true, packed);
  take(packed);
  tell_written(sheet.row_count);
}

void generate_sheet_xml(const StreamedSheet& sheet, std::string& out, std::size_t piece_size,
                        const std::function<void(std::string&)>& flush) {
  generate_sheet_segments(
      sheet,
      [](std::string_view xml, bool, PackedSegment& packed) {
        packed.bytes.assign(xml);
        packed.xml_size = xml.size();
      },
      [&](PackedSegment& packed) {
        if (out.empty()) {
          out.swap(packed.bytes);
        } else {
          out += packed.bytes;
        }
        if (out.size() >= piece_size) flush(out);
      });
  if (!out.empty()) flush(out);
}

std::string streamed_sheet_xml(const StreamedSheet& sheet) {
  std::string out;
  // No text reaches the largest size, so the only flush is the final one; as it does nothing, the
  // whole part stays in `out`.
  generate_sheet_xml(sheet, out, std::numeric_limits<std::size_t>::max(), [](std::string&) {});
  return out;
}

}  // namespace ledgerloom
