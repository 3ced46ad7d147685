#include "engine/tables/csv_reader.h"

#include <utf8proc.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "engine/base/error.h"
#include "engine/base/input_file.h"
#include "engine/base/normalize.h"
#include "engine/base/ordered_blocks.h"
#include "engine/tables/row_assembler.h"
#include "engine/tables/table_input.h"

namespace ledgerloom {
namespace {

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

// Line ends in [from, to); CR LF, LF and CR each end one line.
std::size_t count_line_ends(std::string_view text, std::size_t from, std::size_t to) {
  to = std::min(to, text.size());
  if (from >= to) return 0;
  // Every LF and every CR, less the CRs that an LF follows; eight bytes at a time.
  std::size_t line_feeds = 0;
  std::size_t returns = 0;
  std::size_t pairs = 0;
  std::size_t i = from;
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t LOW_SEVEN = 0x7F7F7F7F7F7F7F7Fu;
    constexpr std::uint64_t LOW_BITS = 0x0101010101010101u;
    // The top bit of each byte equal to `byte`, exactly (no borrow runs between bytes).
    const auto equal_bytes = [](std::uint64_t word, unsigned char byte) {
      const std::uint64_t x = word ^ (LOW_BITS * byte);
      return ~(((x & LOW_SEVEN) + LOW_SEVEN) | x | LOW_SEVEN);
    };
    // The number of bytes marked in a mask of `equal_bytes`.
    const auto marked = [](std::uint64_t mask) {
      return static_cast<std::size_t>(((mask >> 7) * LOW_BITS) >> 56);
    };
    bool return_before = false;
    for (; i + 8 <= to; i += 8) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + i, 8);
      const std::uint64_t lf = equal_bytes(word, '\n');
      const std::uint64_t cr = equal_bytes(word, '\r');
      if ((lf | cr) == 0) {
        return_before = false;
        continue;
      }
      line_feeds += marked(lf);
      returns += marked(cr);
      pairs += marked((cr << 8) & lf);
      // A CR that ends the word before pairs with an LF that starts this one.
      if (return_before && (lf & 0x80) != 0) ++pairs;
      return_before = (cr >> 63) != 0;
    }
    if (i < to && return_before && text[i] == '\n') ++pairs;
  }
  for (; i < to; ++i) {
    if (text[i] == '\n') ++line_feeds;
    if (text[i] == '\r') {
      ++returns;
      if (i + 1 < to && text[i + 1] == '\n') ++pairs;
    }
  }
  // A CR at the end of the range whose LF lies beyond it ends no line in the range.
  if (text[to - 1] == '\r' && to < text.size() && text[to] == '\n') ++pairs;
  return line_feeds + returns - pairs;
}

// 1-based line of a byte offset.
std::size_t count_lines_before(std::string_view text, std::size_t offset) {
  return 1 + count_line_ends(text, 0, offset);
}

// Length of the valid UTF-8 sequence at `i`, or 0 when the bytes there are not one.
std::size_t utf8_sequence_length(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) {
    return k < text.size() ? static_cast<unsigned char>(text[k]) : 0u;
  };
  const unsigned lead = byte(i);
  const auto continuation = [&](std::size_t k, unsigned low, unsigned high) {
    const unsigned b = byte(k);
    return k < text.size() && b >= low && b <= high;
  };
  if (lead >= 0xC2 && lead <= 0xDF) return continuation(i + 1, 0x80, 0xBF) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    // No overlong forms (E0 needs A0..BF) and no surrogates (ED needs 80..9F).
    const unsigned low = lead == 0xE0 ? 0xA0 : 0x80;
    const unsigned high = lead == 0xED ? 0x9F : 0xBF;
    return continuation(i + 1, low, high) && continuation(i + 2, 0x80, 0xBF) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    // No overlong forms (F0 needs 90..BF) and nothing past U+10FFFF (F4 needs 80..8F).
    const unsigned low = lead == 0xF0 ? 0x90 : 0x80;
    const unsigned high = lead == 0xF4 ? 0x8F : 0xBF;
    return continuation(i + 1, low, high) && continuation(i + 2, 0x80, 0xBF) &&
                   continuation(i + 3, 0x80, 0xBF)
               ? 4
               : 0;
  }
  return 0;
}

std::size_t code_points_in(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

void append_escaped(std::string& out, char32_t cp) {
  char buffer[16];
  if (cp < 0x100) {
    std::snprintf(buffer, sizeof buffer, "\\x%02x", static_cast<unsigned>(cp));
  } else if (cp < 0x10000) {
    std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(cp));
  } else {
    std::snprintf(buffer, sizeof buffer, "\\U%08x", static_cast<unsigned>(cp));
  }
  out.append(buffer);
}

bool is_plainly_printable(char32_t cp) {
  if (cp == ' ') return true;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_CO:
    case UTF8PROC_CATEGORY_CN:
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
      return false;
    default:
      return true;
  }
}

}  // namespace

void check_utf8_text(std::string_view text, std::string_view file) {
  constexpr std::uint64_t HIGH_BITS = 0x8080808080808080u;
  constexpr std::uint64_t LOW_BITS = 0x0101010101010101u;
  std::size_t i = 0;
  while (i < text.size()) {
    // Eight bytes at a time while they are ASCII and not NUL.
    if (i + 8 <= text.size()) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + i, 8);
      const bool has_zero_byte = ((word - LOW_BITS) & ~word & HIGH_BITS) != 0;
      if ((word & HIGH_BITS) == 0 && !has_zero_byte) {
        i += 8;
        continue;
      }
    }
    const auto b = static_cast<unsigned char>(text[i]);
    if (b >= 0x01 && b < 0x80) {
      ++i;
      continue;
    }
    if (b == 0) {
      throw Error("Could not read " + std::string(file) + ": line " +
                  std::to_string(count_lines_before(text, i)) +
                  " holds a NUL character (byte offset " + std::to_string(i) +
                  "), which a text file never does.");
    }
    const std::size_t length = utf8_sequence_length(text, i);
    if (length == 0) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned>(b));
      throw Error("Could not read " + std::string(file) + ": it is not UTF-8 text (byte " + hex +
                  " on line " + std::to_string(count_lines_before(text, i)) + ", byte offset " +
                  std::to_string(i) + "); save it as UTF-8 and try again.");
    }
    i += length;
  }
}

DelimitedRecordReader::DelimitedRecordReader(std::string_view text, char delimiter,
                                             std::string_view file, std::size_t start,
                                             std::size_t line)
    : text_(text), delimiter_(delimiter), file_(file), pos_(start), counted_(start), lines_(line) {}

void DelimitedRecordReader::append(std::size_t begin, std::size_t end) {
  if (begin == end) return;
  if (slices_ == 0) {
    current_ = {false, begin, end};
  } else {
    if (!current_.joined) {
      const std::size_t start = joined_.size();
      joined_.append(text_.substr(current_.begin, current_.end - current_.begin));
      current_ = {true, start, joined_.size()};
    }
    joined_.append(text_.substr(begin, end - begin));
    current_.end = joined_.size();
  }
  ++slices_;
}

void DelimitedRecordReader::save_field() {
  if (slices_ == 0) current_ = {false, 0, 0};
  const std::size_t bytes = current_.end - current_.begin;
  // A field of at most MAX_FIELD_CHARACTERS bytes cannot hold more characters; only longer
  // ones need counting.
  if (bytes > MAX_FIELD_CHARACTERS) {
    const std::string_view source = current_.joined ? std::string_view(joined_) : text_;
    if (code_points_in(source.substr(current_.begin, bytes)) > MAX_FIELD_CHARACTERS) {
      throw Error("Could not read " + std::string(file_) + ": the field that starts on line " +
                  std::to_string(line_of(field_source_start_)) + " is longer than " +
                  std::to_string(MAX_FIELD_CHARACTERS) + " characters.");
    }
  }
  if (spans_.size() == MAX_RECORD_FIELDS) {
    throw Error("Could not read " + std::string(file_) + ": the record that starts on line " +
                std::to_string(line_of(record_start_)) + " holds more than " +
                std::to_string(MAX_RECORD_FIELDS) + " fields, more than a worksheet can hold.");
  }
  spans_.push_back(current_);
  slices_ = 0;
}

void DelimitedRecordReader::skip_line_end() {
  if (text_[pos_] == '\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n') ++pos_;
  ++pos_;
}

std::size_t DelimitedRecordReader::find_field_end(std::size_t from) const {
  const char* data = text_.data();
  const std::size_t size = text_.size();
  // Eight bytes at a time: a byte equal to one sought becomes zero after the XOR, and the lowest
  // zero byte of a word is found exactly (a borrow only marks bytes above it), which is the first
  // in the text where the lowest byte comes first.
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t LOW_BITS = 0x0101010101010101u;
    constexpr std::uint64_t HIGH_BITS = 0x8080808080808080u;
    const auto zero_bytes = [](std::uint64_t v) { return (v - LOW_BITS) & ~v & HIGH_BITS; };
    const std::uint64_t delimiters = LOW_BITS * static_cast<unsigned char>(delimiter_);
    while (from + 8 <= size) {
      std::uint64_t word;
      std::memcpy(&word, data + from, 8);
      const std::uint64_t found = zero_bytes(word ^ delimiters) |
                                  zero_bytes(word ^ (LOW_BITS * '\n')) |
                                  zero_bytes(word ^ (LOW_BITS * '\r'));
      if (found != 0) return from + static_cast<std::size_t>(std::countr_zero(found)) / 8;
      from += 8;
    }
  }
  while (from < size) {
    const char c = data[from];
    if (c == delimiter_ || c == '\n' || c == '\r') break;
    ++from;
  }
  return from;
}

std::size_t DelimitedRecordReader::line_of(std::size_t offset) const {
  return lines_ + count_line_ends(text_, counted_, offset);
}

void DelimitedRecordReader::forget_before_next() {
  // A record ends after its whole line end, so no CR LF pair straddles `pos_`.
  lines_ = line_of(pos_);
  counted_ = pos_;
}

bool DelimitedRecordReader::next(std::vector<std::string_view>& fields) {
  fields.clear();
  const std::size_t size = text_.size();
  if (pos_ >= size) return false;
  spans_.clear();
  joined_.clear();
  slices_ = 0;
  record_start_ = pos_;
  field_source_start_ = pos_;

  if (text_[pos_] == '\r' || text_[pos_] == '\n') {
    skip_line_end();
    return true;  // an empty line: a record of no fields
  }
  while (true) {
    // At the start of a field.
    if (pos_ == size) {
      save_field();
      break;
    }
    char c = text_[pos_];
    if (c == '\r' || c == '\n') {
      save_field();
      skip_line_end();
      break;
    }
    if (c == delimiter_) {
      save_field();
      ++pos_;
      field_source_start_ = pos_;
      continue;
    }
    if (c == '"') {
      ++pos_;
      bool text_ended = false;
      while (true) {
        const void* quote = std::memchr(text_.data() + pos_, '"', size - pos_);
        if (quote == nullptr) {
          append(pos_, size);
          pos_ = size;
          text_ended = true;
          break;
        }
        const auto at = static_cast<std::size_t>(static_cast<const char*>(quote) - text_.data());
        append(pos_, at);
        pos_ = at + 1;
        if (pos_ < size && text_[pos_] == '"') {
          append(pos_, pos_ + 1);  // a doubled quote stands for one
          ++pos_;
          continue;
        }
        break;
      }
      if (text_ended || pos_ == size) {
        save_field();
        break;
      }
      c = text_[pos_];
      if (c == delimiter_) {
        save_field();
        ++pos_;
        field_source_start_ = pos_;
        continue;
      }
      if (c == '\r' || c == '\n') {
        save_field();
        skip_line_end();
        break;
      }
      // Anything else after the closing quote continues the field as unquoted text.
    }
    const std::size_t end = find_field_end(pos_);
    append(pos_, end);
    pos_ = end;
    if (pos_ == size) {
      save_field();
      break;
    }
    if (text_[pos_] == delimiter_) {
      save_field();
      ++pos_;
      field_source_start_ = pos_;
      continue;
    }
    save_field();
    skip_line_end();
    break;
  }

  fields.reserve(spans_.size());
  const std::string_view joined(joined_);
  for (const auto& span : spans_) {
    fields.push_back((span.joined ? joined : text_).substr(span.begin, span.end - span.begin));
  }
  return true;
}

std::string surplus_cell_text(std::span<const std::string_view> values) {
  std::string out = "[";
  for (std::size_t v = 0; v < values.size(); ++v) {
    if (v > 0) out.append(", ");
    out.push_back('\'');
    const std::string_view value = values[v];
    for (std::size_t i = 0; i < value.size();) {
      const auto b = static_cast<unsigned char>(value[i]);
      char32_t cp = b;
      std::size_t length = 1;
      if (b >= 0x80) {
        utf8proc_int32_t decoded = 0;
        const utf8proc_ssize_t used =
            utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(value.data() + i),
                             static_cast<utf8proc_ssize_t>(value.size() - i), &decoded);
        if (used > 0) {
          cp = static_cast<char32_t>(decoded);
          length = static_cast<std::size_t>(used);
        }
      }
      if (cp == '\\' || cp == '\'') {
        out.push_back('\\');
        out.push_back(static_cast<char>(cp));
      } else if (cp == '\t') {
        out.append("\\t");
      } else if (cp == '\n') {
        out.append("\\n");
      } else if (cp == '\r') {
        out.append("\\r");
      } else if (b >= 0x80 && length == 1) {
        append_escaped(out, b);  // a stray byte; never reached for checked text
      } else if (!is_plainly_printable(cp)) {
        append_escaped(out, cp);
      } else {
        out.append(value.substr(i, length));
      }
      i += length;
    }
    out.push_back('\'');
  }
  out.push_back(']');
  return out;
}

namespace {

// Rows go into the table as the sequential reading makes them.
void add_record(RowAssembler& rows, std::span<const std::string_view> fields,
                std::string& surplus) {
  if (fields.empty()) return;  // an empty line
  if (fields.size() > rows.header_count()) {
    surplus = clean_cell(surplus_cell_text(fields.subspan(rows.header_count())));
    rows.add_row(fields, surplus);
  } else {
    rows.add_row(fields);
  }
}

// The rows of one piece of the text, read as if a record started at `start`.
struct DelimitedPiece {
  // Whether the split can stand: no failure, and no record ran into the end of the text the
  // piece was split with before the end of the whole text.
  bool sound = false;
  std::size_t start = 0;
  std::size_t end = 0;        // where the record after its last starts
  Table rows;                 // assembled as the table's own rows are, to be appended to them
  std::size_t line_ends = 0;  // between start and end, for the line numbers of messages
};

// Where the pieces start: `first`, then the first record start found after every
// `piece_bytes` that follow (after a LF, or a CR with no LF after it), and the end of the text.
std::vector<std::size_t> piece_starts(std::string_view text, std::size_t first,
                                      std::size_t piece_bytes) {
  std::vector<std::size_t> starts = {first};
  std::size_t at = first + piece_bytes;
  while (at < text.size()) {
    std::size_t end = at;
    while (end < text.size() && text[end] != '\n' && text[end] != '\r') ++end;
    if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') {
      ++end;
    }
    if (end + 1 >= text.size()) break;
    starts.push_back(end + 1);
    at = end + 1 + piece_bytes;
  }
  starts.push_back(text.size());
  return starts;
}

// Reads the rows from `start` until a record ends at or past `stop`, in a view of the text that
// reaches `reach` bytes past `stop`, so that a wrongly guessed start inside a long quoted field
// costs no more than the piece. `assembler` is a copy of the table's, before any row.
DelimitedPiece split_piece(std::string_view text, char delimiter, RowAssembler assembler,
                           std::size_t start, std::size_t stop, std::size_t reach) {
  DelimitedPiece piece;
  piece.start = start;
  const std::string_view view = text.substr(0, std::min(text.size(), stop + reach));
  try {
    DelimitedRecordReader reader(view, delimiter, {}, start);
    // Cells are cleaned slices of the text, so the piece nearly always bounds them.
    assembler.reserve_text(stop - start);
    std::vector<std::string_view> fields;
    std::string surplus;
    while (reader.position() < stop && reader.next(fields)) {
      add_record(assembler, fields, surplus);
    }
    piece.end = reader.position();
    piece.sound = piece.end < view.size() || view.size() == text.size();
    piece.line_ends = count_line_ends(view, start, piece.end);
    if (piece.sound) piece.rows = std::move(assembler).finish();
  } catch (const Error&) {
    piece.sound = false;
  }
  return piece;
}

// Checks the text as `check_utf8_text` does, its pieces on several threads; a piece that fails
// is checked again whole, for the message that counts from the start.
void check_utf8_text_on_threads(std::string_view text, std::string_view file, std::size_t threads,
                                std::size_t piece_bytes) {
  // Pieces start at a byte that begins a character, so that none splits a sequence.
  std::vector<std::size_t> starts = {0};
  for (std::size_t at = piece_bytes; at < text.size(); at += piece_bytes) {
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80 &&
           at - starts.back() < piece_bytes + 4) {
      ++at;
    }
    if (at < text.size()) starts.push_back(at);
  }
  starts.push_back(text.size());
  bool failed = false;
  for_each_block_in_order<bool>(
      starts.size() - 1, 1, threads,
      [&](std::size_t begin, std::size_t, bool& ok) {
        try {
          check_utf8_text(text.substr(starts[begin], starts[begin + 1] - starts[begin]), file);
          ok = true;
        } catch (const Error&) {
          ok = false;
        }
      },
      [&](bool& ok) { failed = failed || !ok; });
  if (failed) check_utf8_text(text, file);
}

// Reads the table; `done_before(p)` is told, now and then, that the text before `p` is no longer
// looked at. With more than one thread and no row limit the records are split piece by piece
// (see `parse_delimited`).
template <typename DoneBefore>
Table parse_delimited_text(std::string_view text, char delimiter, std::size_t header_row,
                           std::size_t row_limit, std::string_view file, DoneBefore done_before,
                           std::size_t threads = 1,
                           std::size_t piece_bytes = DELIMITED_PIECE_BYTES) {
  // Text is let go of in steps of this many bytes, few enough for the calls not to count.
  constexpr std::size_t RELEASE_STEP = std::size_t{1} << 20;
  const bool pieces = threads > 1 && row_limit == SIZE_MAX && text.size() > 2 * piece_bytes;
  if (pieces) {
    check_utf8_text_on_threads(text, file, threads, piece_bytes);
  } else {
    check_utf8_text(text, file);
  }
  if (text.starts_with(BYTE_ORDER_MARK)) text.remove_prefix(BYTE_ORDER_MARK.size());

  DelimitedRecordReader reader(text, delimiter, file);
  std::vector<std::string_view> fields;
  // The rows above the header row, empty lines among them, are skipped.
  for (std::size_t row = 1; row < header_row; ++row) {
    if (!reader.next(fields)) return Table();
  }
  if (!reader.next(fields) || fields.empty()) return Table();

  RowAssembler rows(std::vector<std::string>(fields.begin(), fields.end()));
  std::string surplus;
  std::size_t released = 0;
  if (!pieces) {
    // Cells are cleaned slices of the text, at most one per field, so the text bounds them all.
    rows.reserve_text(text.size());
    std::size_t rows_added = 0;
    while (rows_added < row_limit && reader.next(fields)) {
      if (!fields.empty()) ++rows_added;
      add_record(rows, fields, surplus);
      if (reader.position() - released >= RELEASE_STEP) {
        reader.forget_before_next();
        released = reader.position();
        done_before(text.data() + released);
      }
    }
    Table table = std::move(rows).finish();
    table.set_header_row(header_row);
    return table;
  }

  const std::vector<std::size_t> starts = piece_starts(text, reader.position(), piece_bytes);
  const RowAssembler empty_rows = rows;        // each piece's rows start from a copy
  std::size_t next_start = reader.position();  // where the next piece's records truly start
  std::size_t next_line = reader.line();       // and the line there
  std::size_t taken = 0;                       // pieces taken
  for_each_block_in_order<DelimitedPiece>(
      starts.size() - 1, 1, threads,
      [&](std::size_t piece, std::size_t, DelimitedPiece& out) {
        out =
            split_piece(text, delimiter, empty_rows, starts[piece], starts[piece + 1], piece_bytes);
      },
      [&](DelimitedPiece& piece) {
        const std::size_t stop = starts[++taken];
        if (piece.sound && piece.start == next_start) {
          rows.append(std::move(piece.rows));
          next_start = piece.end;
          next_line += piece.line_ends;
        } else if (next_start < stop) {
          // Read again from the true start, with messages as one reader gives them.
          RowAssembler again_rows = empty_rows;
          DelimitedRecordReader again(text, delimiter, file, next_start, next_line);
          while (again.position() < stop && again.next(fields)) {
            add_record(again_rows, fields, surplus);
          }
          rows.append(std::move(again_rows).finish());
          next_start = again.position();
          next_line = again.line();
        }
        // The pieces still in work start at `stop` or later.
        const std::size_t done = std::min(next_start, stop);
        if (done >= released + RELEASE_STEP) {
          released = done;
          done_before(text.data() + released);
        }
      });
  Table table = std::move(rows).finish();
  table.set_header_row(header_row);
  return table;
}

}  // namespace

std::vector<std::vector<std::string>> first_delimited_records(std::string_view text, char delimiter,
                                                              std::string_view file,
                                                              std::size_t count) {
  check_utf8_text(text, file);
  if (text.starts_with(BYTE_ORDER_MARK)) text.remove_prefix(BYTE_ORDER_MARK.size());
  DelimitedRecordReader reader(text, delimiter, file);
  std::vector<std::string_view> fields;
  std::vector<std::vector<std::string>> records;
  while (records.size() < count && reader.next(fields)) {
    records.emplace_back(fields.begin(), fields.end());
  }
  return records;
}

Table parse_delimited(std::string_view text, char delimiter, std::string_view file,
                      std::size_t header_row) {
  return parse_delimited_text(text, delimiter, header_row, SIZE_MAX, file, [](const char*) {});
}

Table parse_delimited(std::string_view text, char delimiter, std::string_view file,
                      std::size_t threads, std::size_t piece_bytes, std::size_t header_row) {
  return parse_delimited_text(
      text, delimiter, header_row, SIZE_MAX, file, [](const char*) {}, threads,
      std::max<std::size_t>(piece_bytes, 1));
}

Table read_delimited(const std::string& path, char delimiter) {
  Progress unreported;
  return read_delimited(path, delimiter, unreported, ProgressStage::reading_clients);
}

Table read_delimited(const std::string& path, char delimiter, Progress& progress,
                     ProgressStage stage, std::size_t header_row, std::size_t row_limit,
                     std::size_t threads) {
  FileBytes content = read_whole_file(path);
  progress.begin(stage, content.size());
  // The table's cells are copies, so the file's bytes go back to the system as they are read:
  // the file and its table are never held whole together.
  const char* const start = content.view().data();
  Table table = parse_delimited_text(
      content.view(), delimiter, header_row, row_limit, path,
      [&](const char* done) {
        const auto offset = static_cast<std::size_t>(done - start);
        content.release_before(offset);
        progress.advance(offset);
      },
      threads);
  progress.end();
  return table;
}

}  // namespace ledgerloom
