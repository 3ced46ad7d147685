// Comma- and tab-separated UTF-8 text: records, fields and the Table they make.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/tables/table.h"

namespace ledgerloom {

// Longest field, in characters (code points), that a record may hold.
inline constexpr std::size_t MAX_FIELD_CHARACTERS = 131072;
// Most fields a record may hold: the columns a worksheet can hold. A longer record is no table a
// spreadsheet program wrote, and refusing it keeps memory in proportion to the file.
inline constexpr std::size_t MAX_RECORD_FIELDS = 16384;

// Raises "Could not read {file}: ..." naming the line and byte offset of the first byte that is
// not part of valid UTF-8 (overlong forms, surrogates and code points past U+10FFFF included), or
// of the first NUL character.
void check_utf8_text(std::string_view text, std::string_view file);

// Splits delimited text into records, one at a time, by the usual spreadsheet text rules: line
// ends are CR LF, LF or CR; a field that begins with a double quote is quoted, may hold
// delimiters and line breaks, and a doubled quote inside it stands for one; characters after its
// closing quote belong to it; a quote inside an unquoted field is an ordinary character; an
// unterminated quoted field runs to the end of the text.
class DelimitedRecordReader {
 public:
  // `text` (without byte-order mark) must outlive the reader; `file` names it in messages. The
  // first record read starts at `start`, which must be where a record starts, on line `line`;
  // the reader never looks at the text before it.
  DelimitedRecordReader(std::string_view text, char delimiter, std::string_view file,
                        std::size_t start = 0, std::size_t line = 1);

  // The next record's fields, valid until the next call; false at the end of the text. An empty
  // line is a record of no fields. Raises "Could not read {file}: ..." for a field longer than
  // MAX_FIELD_CHARACTERS or a record of more than MAX_RECORD_FIELDS fields.
  bool next(std::vector<std::string_view>& fields);

  // Where the next record starts. The reader never looks at the text before it again once
  // `forget_before_next` has been called, so its owner may then drop that text.
  std::size_t position() const { return pos_; }
  // The line on which the next record starts.
  std::size_t line() const { return line_of(pos_); }
  // Counts the lines before the next record now, so that later messages need not look back.
  void forget_before_next();

 private:
  // A field is one slice of the text, or, when it was pieced together from several (doubled
  // quotes, text after a closing quote), a slice of `joined_`.
  struct FieldSpan {
    bool joined;
    std::size_t begin;
    std::size_t end;
  };

  void append(std::size_t begin, std::size_t end);
  void save_field();
  void skip_line_end();
  std::size_t find_field_end(std::size_t from) const;
  std::size_t line_of(std::size_t offset) const;

  std::string_view text_;
  char delimiter_;
  std::string_view file_;
  std::size_t pos_ = 0;
  std::size_t counted_ = 0;  // the text before this offset has been counted into `lines_`
  std::size_t lines_ = 1;    // the line that starts at or spans `counted_`

  std::size_t record_start_ = 0;        // where the current record began, for messages
  std::size_t field_source_start_ = 0;  // where the current field began, for messages
  std::size_t slices_ = 0;              // slices appended to the current field
  FieldSpan current_{false, 0, 0};
  std::vector<FieldSpan> spans_;
  std::string joined_;
};

// The cell text of the fields beyond the last header: the values as written, each in single
// quotes, separated by ", ", in square brackets (['x', 'y']). Inside a value a backslash and a
// single quote are escaped with a backslash, and characters that are not plainly printable
// (control, format and separator characters other than the space, unassigned and private-use
// code points) are written as \t, \n, \r, \xNN, \uNNNN or \UNNNNNNNN, so the cell stays one
// readable line and tells every value apart.
std::string surplus_cell_text(std::span<const std::string_view> values);

// The Table of delimited text. The first record gives the headers as written; none, or an empty
// first line, gives an empty table. Every later record makes one row except an empty line.
// Fields beyond the headers are kept under an extra key of empty text (see
// `surplus_cell_text`). Checks the text as `check_utf8_text` does and skips a leading
// byte-order mark. With `header_row` above 1 the records before that one (empty lines among them)
// are skipped and the table's rows are numbered from the header's (`Table::header_row`).
// The fields of the first `count` records of delimited text (fewer when it has fewer), as written;
// an empty line is a record of no fields. Checks the text and skips a byte-order mark as
// `parse_delimited` does.
std::vector<std::vector<std::string>> first_delimited_records(std::string_view text, char delimiter,
                                                              std::string_view file,
                                                              std::size_t count);

Table parse_delimited(std::string_view text, char delimiter, std::string_view file,
                      std::size_t header_row = 1);

// The same table, the same failure and the same message, read on up to `threads` threads: the
// text is cut into pieces of about `piece_bytes` at line ends, each piece is split into records
// on its own as if a record started there, and the pieces are taken in order, each kept only
// when it did start where the piece before it ended (a line end inside a quoted field is no
// record's start); a piece that did not is split again from the right place.
Table parse_delimited(std::string_view text, char delimiter, std::string_view file,
                      std::size_t threads, std::size_t piece_bytes, std::size_t header_row = 1);
// Pieces of this size keep the pieces in work a few MB however many threads read.
inline constexpr std::size_t DELIMITED_PIECE_BYTES = std::size_t{1} << 19;

}  // namespace ledgerloom
