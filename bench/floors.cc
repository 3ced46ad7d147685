// The floors a tool run is measured against: the least work this machine needs to read the same
// input files and to compress output of the same size, each timed in process.
//
//   floors [--repeat N] xlsx-read FILE...             inflate every part (zlib), one '<' scan
//   floors [--repeat N] csv-split FILE...             read the bytes, split quote-aware fields
//   floors [--repeat N] compress-diagnostics TRANSACTIONS.csv
//   floors [--repeat N] compress-deidentified TRANSACTIONS.csv CLIENTS.csv
//
// Prints one JSON object on one line: the floor's name, the median wall and CPU time, the minimum
// and every run in seconds, and the bytes it read and made. The two compress floors build, untimed,
// the worksheet XML that the report's "Match Diagnostics" sheet (one row per transaction, 12
// columns) or the two de-identified sheets would hold for these inputs, written with the engine's
// own cell XML, and time only libdeflate at level 1 over it.

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "bench/bench_main.h"
#include "engine/workbook/number_text.h"
#include "engine/workbook/sheet.h"
#include "engine/workbook/sheet_xml.h"

namespace ledgerloom::bench {
namespace {

// ---------------------------------------------------------------------------------------------
// Files

// A whole file in a buffer that is not zero-filled first, as the tools read their inputs.
struct Bytes {
  // Owns the bytes. No terminator follows them, so readers must stop at `size` and not use string
  // functions that look for a zero.
  std::unique_ptr<char[]> data;
  std::size_t size = 0;
};

Bytes read_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error(path + ": " + std::strerror(errno));
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    ::close(fd);
    throw std::runtime_error(path + ": " + std::strerror(errno));
  }
  Bytes bytes;
  bytes.size = static_cast<std::size_t>(info.st_size);
  // Plain new[] leaves the chars uninitialised, where std::make_unique<char[]> would write zeros
  // over the whole buffer first and add that work to the measured floor.
  bytes.data.reset(new char[bytes.size]);
  std::size_t done = 0;
  // read may return fewer bytes than asked for, so the loop goes on from where the last call
  // stopped. An empty file skips it.
  while (done < bytes.size) {
    const ssize_t got = ::read(fd, bytes.data.get() + done, bytes.size - done);
    // Zero here means that the file ended before the size fstat gave, for example because it was
    // truncated meanwhile. That is an error, since the rest of the buffer was never written.
    if (got <= 0) {
      ::close(fd);
      throw std::runtime_error(path + ": short read");
    }
    done += static_cast<std::size_t>(got);
  }
  ::close(fd);
  return bytes;
}

// ---------------------------------------------------------------------------------------------
// xlsx-read: every part of the archive inflated with zlib into a small buffer that stays in
// cache, each chunk scanned once for '<'.

std::uint16_t u16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
// Little-endian, put together byte by byte, so neither the alignment of p nor the byte order of
// the machine matters: 50 4B 05 06 gives 0x06054b50. The casts come before the shifts because a
// top byte of 0x80 or more would not fit a signed int once shifted by 24. The caller must make
// sure that four bytes are there.
std::uint32_t u32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// `archive` is the size of the whole file, ZIP headers included; `inflated` and `tags` describe
// the parts after decompression.
struct ScanCount {
  std::uint64_t archive = 0;
  std::uint64_t inflated = 0;
  std::uint64_t tags = 0;

  ScanCount& operator+=(const ScanCount& other) {
    archive += other.archive;
    inflated += other.inflated;
    tags += other.tags;
    return *this;
  }
};

std::uint64_t count_tags(const char* data, std::size_t size) {
  std::uint64_t tags = 0;
  const char* end = data + size;
  // Each search starts one past the last hit. If '<' is the final byte, the next search has length
  // zero, finds nothing and ends the loop. "<a>1</a>" counts 2, as closing tags count too.
  for (const char* p = data; (p = static_cast<const char*>(std::memchr(p, '<', end - p)));) {
    ++tags;
    ++p;
  }
  return tags;
}

// Walks the archive as a reader of the format must: finds the end record at the back, follows it
// to the central directory, and goes from each entry there to the part's data. Anything it cannot
// follow throws, so a run never reports a time for only some of the parts.
ScanCount inflate_and_scan(const std::string& path) {
  const Bytes file = read_file(path);
  const auto* base = reinterpret_cast<const unsigned char*>(file.data.get());
  if (file.size < 22) throw std::runtime_error(path + ": not a ZIP archive");
  // The end record takes 22 bytes and may be followed by a comment of up to 65,535 more, 65,557
  // together. The search therefore starts at the last place where the record fits and steps back a
  // byte at a time.
  std::size_t eocd = file.size - 22;
  while (u32(base + eocd) != 0x06054b50) {
    if (eocd == 0 || file.size - eocd > 65557)
      throw std::runtime_error(path + ": no ZIP directory");
    --eocd;
  }
  const std::size_t entries = u16(base + eocd + 10);
  std::size_t entry = u32(base + eocd + 16);

  // Static keeps 256 KiB off the stack and lets all parts and files reuse the same memory. It also
  // means that two threads must not run this function at once.
  static char chunk[256 * 1024];
  ScanCount count;
  count.archive = file.size;
  for (std::size_t i = 0; i < entries; ++i) {
    // The fixed part of a directory entry is 46 bytes; it has to lie inside the file before any of
    // its fields are read.
    if (entry + 46 > file.size || u32(base + entry) != 0x02014b50) {
      throw std::runtime_error(path + ": damaged ZIP directory");
    }
    const unsigned method = u16(base + entry + 10);
    // The packed size comes from the directory and not from the local header, where a writer that
    // streams its output may leave it zero.
    const std::uint32_t packed = u32(base + entry + 20);
    const std::size_t header = u32(base + entry + 42);
    // A field with all bits set says that the real value is in a ZIP64 extra field, which is not
    // parsed here.
    if (packed == 0xFFFFFFFFu || header == 0xFFFFFFFFu) {
      throw std::runtime_error(path + ": ZIP64 entries are not handled");
    }
    // Steps over the fixed part, the name, the extra field and the comment. It has to come after
    // the reads from this entry and before the `continue` for stored parts, which would otherwise
    // see the same entry again.
    entry += 46u + u16(base + entry + 28) + u16(base + entry + 30) + u16(base + entry + 32);
    // The local header has its own name and extra lengths, and its extra field may differ in
    // length from the directory's, so the start of the data is worked out from the local header.
    const std::size_t data = header + 30 + u16(base + header + 26) + u16(base + header + 28);
    if (data + packed > file.size) throw std::runtime_error(path + ": entry past the end");

    // A stored part is already plain, so its packed size is also its inflated size, and it is
    // scanned where it lies in the file buffer.
    if (method == 0) {
      count.inflated += packed;
      count.tags += count_tags(file.data.get() + data, packed);
      continue;
    }
    if (method != 8) throw std::runtime_error(path + ": unknown compression method");
    z_stream z{};
    // Negative window bits select raw deflate, the form ZIP entries use; with a positive value
    // zlib would expect its own header and reject the data.
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) throw std::runtime_error("inflateInit2 failed");
    z.next_in = const_cast<Bytef*>(base + data);
    z.avail_in = packed;
    int status = Z_OK;
    // The output buffer is offered afresh on each turn, so a part of any size passes through the
    // same 256 KiB. Each chunk is counted before the next call overwrites it. Input that stops too
    // early cannot loop for ever: inflate then makes no progress and returns Z_BUF_ERROR, which
    // throws below.
    while (status != Z_STREAM_END) {
      z.next_out = reinterpret_cast<Bytef*>(chunk);
      z.avail_out = sizeof chunk;
      status = inflate(&z, Z_NO_FLUSH);
      if (status != Z_OK && status != Z_STREAM_END) {
        inflateEnd(&z);
        throw std::runtime_error(path + ": inflate failed");
      }
      // The last call usually fills only part of the chunk; the bytes beyond `made` are left over
      // from earlier output and must not be scanned.
      const std::size_t made = sizeof chunk - z.avail_out;
      count.inflated += made;
      count.tags += count_tags(chunk, made);
    }
    inflateEnd(&z);
  }
  return count;
}

// ---------------------------------------------------------------------------------------------
// csv-split: the bytes read, then split into records and fields by the quoting rules of a
// spreadsheet's text export, without building any cell.

struct SplitCount {
  std::uint64_t bytes = 0;
  std::uint64_t records = 0;
  std::uint64_t fields = 0;

  SplitCount& operator+=(const SplitCount& other) {
    bytes += other.bytes;
    records += other.records;
    fields += other.fields;
    return *this;
  }
};

SplitCount split_csv(const std::string& path) {
  const Bytes file = read_file(path);
  const char* p = file.data.get();
  const char* const end = p + file.size;
  SplitCount count;
  count.bytes = file.size;
  // True only at the start of a field, the one place where a quote opens a quoted field. In 5"
  // pipe the quote is ordinary text.
  bool field_start = true;
  while (p < end) {
    const char c = *p++;
    // Commas and line breaks inside the quotes are passed over by memchr and so end nothing. For
    // the line a,"b,""c""" the result is 2 fields and 1 record.
    if (c == '"' && field_start) {  // quoted field: up to a quote not doubled
      for (;;) {
        p = static_cast<const char*>(std::memchr(p, '"', end - p));
        // A quote that is never closed takes the rest of the file as its field; the check after
        // the main loop then counts that field and its record.
        if (!p) {
          p = end;
          break;
        }
        ++p;
        // Two quotes in a row stand for one quote inside the field, so the search for the closing
        // one goes on behind them.
        if (p < end && *p == '"') {
          ++p;
          continue;
        }
        break;
      }
      field_start = false;
    } else if (c == ',') {
      ++count.fields;
      field_start = true;
    } else if (c == '\n' || c == '\r') {
      // CR LF is one line end; without this step the LF would count as a second, empty record.
      if (c == '\r' && p < end && *p == '\n') ++p;
      ++count.fields;
      ++count.records;
      field_start = true;
    } else {
      field_start = false;
    }
  }
  // Counts a last record that has no line end after it.
  if (!field_start) {
    ++count.fields;
    ++count.records;
  }
  return count;
}

// ---------------------------------------------------------------------------------------------
// Untimed: the records of a .csv file as texts, to build realistic sheet XML from.

std::vector<std::vector<std::string>> csv_records(const std::string& path) {
  // Applies the quoting rules of split_csv but keeps the text of each field, with doubled quotes
  // reduced to one.
  const Bytes file = read_file(path);
  std::string_view text(file.data.get(), file.size);
  // A UTF-8 byte order mark would otherwise become part of the first header's name and hide an
  // opening quote right behind it.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::vector<std::vector<std::string>> records;
  std::vector<std::string> record;
  std::string field;
  bool quoted = false, at_start = true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field.push_back('"');
        ++i;
      } else if (c == '"') {
        // Only leaves quoted mode: the field stays open until a comma or a line end, and text
        // before that is appended to it.
        quoted = false;
      } else {
        field.push_back(c);
      }
    } else if (c == '"' && at_start) {
      quoted = true;
      at_start = false;
    } else if (c == ',') {
      record.push_back(std::move(field));
      // A moved-from string has an unspecified value, so it is cleared before the next field is
      // built in it. The same goes for `record` below.
      field.clear();
      at_start = true;
    } else if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      record.push_back(std::move(field));
      field.clear();
      records.push_back(std::move(record));
      record.clear();
      at_start = true;
    } else {
      field.push_back(c);
      at_start = false;
    }
  }
  // Keeps a last record without a line end. The test on `record` catches a file that ends in a
  // comma, whose last field is empty; a file that ends in a line end adds nothing here.
  if (!at_start || !record.empty()) {
    record.push_back(std::move(field));
    records.push_back(std::move(record));
  }
  return records;
}

std::string trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return std::string(text);
}

// A card export's amount as a number: parentheses negative, everything but digits, '.' and '-'
// dropped.
double amount(std::string_view text) {
  // Decided on the full text, because the loop below drops the parentheses. "(45.00)" becomes
  // 45.00 and then -45, "-$20.00" becomes -20, and a text without any kept character gives 0.
  const bool parenthesised = text.starts_with("(") && text.ends_with(")");
  std::string digits;
  for (char c : text) {
    if ((c >= '0' && c <= '9') || c == '.' || c == '-') digits.push_back(c);
  }
  const double value = digits.empty() ? 0.0 : std::strtod(digits.c_str(), nullptr);
  return parenthesised ? -value : value;
}

// Looks through the cells in order and returns the first five digits in a row. Any other character
// resets the count, so "9720-1" has no match, while a longer run yields its first five: "1234567"
// gives "12345".
std::string first_five_digits(const std::vector<std::string>& cells) {
  for (const auto& cell : cells) {
    int run = 0;
    for (std::size_t i = 0; i < cell.size(); ++i) {
      run = (cell[i] >= '0' && cell[i] <= '9') ? run + 1 : 0;
      // i is at the fifth digit, so the run began at i - 4. In "OR 97214" that is 7 - 4 = 3.
      if (run == 5) return cell.substr(i - 4, 5);
    }
  }
  return "no zip code found";
}

// Worksheet XML as the workbook writer lays it out: header row bold, numbers below it styled.
class SheetXml {
 public:
  // The column widths are written here because `cols` has to stand before `sheetData` in a
  // worksheet, so the number of columns must be known before the first row.
  explicit SheetXml(std::size_t columns) {
    xml_ =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
        "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
        "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><cols>";
    for (std::size_t c = 1; c <= columns; ++c) {
      xml_ += "<col min=\"" + std::to_string(c) + "\" max=\"" + std::to_string(c) +
              "\" width=\"24\" customWidth=\"1\"/>";
    }
    xml_ += "</cols><sheetData>";
    columns_ = columns;
  }

  void row(const SheetRow& cells) {
    // Raised before use: row numbers in a sheet start at 1, and the first row passed in is the one
    // styled as the header.
    ++rows_;
    const std::string number = std::to_string(rows_);
    xml_ += "<row r=\"" + number + "\">";
    // Cell references are built from the position in the row, so callers must pass an empty cell
    // and not leave one out, or later cells would shift to the left.
    for (std::size_t c = 0; c < cells.size(); ++c) {
      const bool is_number = std::holds_alternative<std::int64_t>(cells[c]) ||
                             std::holds_alternative<double>(cells[c]);
      const int style = rows_ == 1 ? STYLE_HEADER : is_number ? STYLE_NUMBER : STYLE_DEFAULT;
      xml_ += cell_xml(column_name(c + 1) + number, cells[c], style);
    }
    xml_ += "</row>";
  }

  std::string finish() {
    // The filter covers everything from A1 to the last column and the last row written, so it can
    // only be added at the end.
    xml_ += "</sheetData><autoFilter ref=\"A1:" + column_name(columns_) + std::to_string(rows_) +
            "\"/></worksheet>";
    // Moves the text out, so finish must be the last call on the object.
    return std::move(xml_);
  }

 private:
  std::string xml_;
  std::size_t columns_ = 0;
  std::size_t rows_ = 0;
};

SheetRow header_row(std::initializer_list<const char*> names) {
  SheetRow row;
  // Wrapped in std::string so that the cell holds text and not a bare pointer.
  for (const char* name : names) row.emplace_back(std::string(name));
  return row;
}

// One row per transaction, 12 columns, with the texts of the real rows. Payout rows are "skipped
// payout", rows without a name "unmatched" with two candidates, the rest matched by name.
std::string diagnostics_sheet(const std::string& transactions_csv) {
  const auto records = csv_records(transactions_csv);
  SheetXml sheet(12);
  sheet.row(header_row({"Source Row", "Status", "Transaction Client ID", "Transaction Client Name",
                        "Description", "Best Effort Zip", "Matched Client", "Matched Client Zip",
                        "Match Method Or Reason", "Likely Client Candidates", "Gross", "Net"}));
  // Record 0 is the file's header, so the data starts at 1.
  for (std::size_t r = 1; r < records.size(); ++r) {
    const auto& f = records[r];
    // Columns up to f[7] are read below, so shorter records, blank lines among them, are left out.
    // The source row comes from r and still matches the file's count.
    if (f.size() < 8) continue;
    const std::string name = trimmed(f[2]);
    const bool payout = f[4] == "Payout";
    const bool unmatched = !payout && name.empty();
    // Made up from the row number so that it varies but is the same in every build: 97210 to
    // 97239, with r = 1 giving 97211.
    const std::string zip = "972" + std::to_string(10 + r % 30);
    SheetRow row;
    // The header is row 1 of the source, so record r is row r + 1. Passed as an integer, it gets
    // the number style.
    row.emplace_back(static_cast<std::int64_t>(r + 1));
    row.emplace_back(std::string(payout ? "skipped payout" : unmatched ? "unmatched" : "matched"));
    row.emplace_back(f[1]);
    row.emplace_back(name);
    row.emplace_back(f[3]);
    row.emplace_back(first_five_digits(f));
    row.emplace_back(payout || unmatched ? std::string() : name);
    row.emplace_back(payout || unmatched ? std::string() : zip);
    row.emplace_back(std::string(
        payout      ? "Transaction Type is payout and gross or net is negative."
        : unmatched ? "No exact client ID, exact client name, or single description match."
                    : "exact client name"));
    // Only unmatched rows get candidates; the others get an empty cell, which keeps the 12 columns
    // in line.
    row.emplace_back(unmatched ? "Jane Example (" + zip + "); John Example (no zip)"
                               : std::string());
    row.emplace_back(amount(f[5]));
    row.emplace_back(amount(f[7]));
    sheet.row(row);
  }
  return sheet.finish();
}

// The de-identified transactions (payouts left out, names replaced, descriptions emptied, one
// code column added, all text) and the three-column client sheet.
std::vector<std::string> deidentified_sheets(const std::string& transactions_csv,
                                             const std::string& clients_csv) {
  const auto transactions = csv_records(transactions_csv);
  std::vector<std::string> sheets;
  {
    SheetXml sheet(9);
    SheetRow header;
    for (const auto& h : transactions.front()) header.emplace_back(h);
    header.emplace_back(std::string("Anonymous Client Code"));
    sheet.row(header);
    char code[32];
    for (std::size_t r = 1; r < transactions.size(); ++r) {
      const auto& f = transactions[r];
      if (f.size() < 8 || f[4] == "Payout") continue;
      // The multiplier scatters neighbouring rows over the codes 1 to 20,000, so that consecutive
      // cells do not simply count upwards, while each build still gives the same text. r = 1
      // leaves 15,761, plus 1 is 15,762, printed in hex as CLIENT-003D92; r = 2 gives
      // CLIENT-002D03.
      std::snprintf(code, sizeof code, "CLIENT-%06zX", (r * 2654435761u) % 20000 + 1);
      SheetRow row;
      // Takes the first eight columns, with column 2 replaced by the code and column 3 emptied.
      // The code appended after the loop makes nine.
      for (std::size_t c = 0; c < 8; ++c) {
        row.emplace_back(c == 2 ? std::string(code) : c == 3 ? std::string() : trimmed(f[c]));
      }
      row.emplace_back(std::string(code));
      sheet.row(row);
    }
    sheets.push_back(sheet.finish());
  }
  {
    const auto clients = csv_records(clients_csv);
    SheetXml sheet(3);
    sheet.row(header_row({"Anonymous Client Code", "Client", "Zip"}));
    char code[32];
    for (std::size_t r = 1; r < clients.size(); ++r) {
      // Here the code is just the record number in hex, so record 10 is CLIENT-00000A.
      std::snprintf(code, sizeof code, "CLIENT-%06zX", r);
      const auto& f = clients[r];
      sheet.row({std::string(code), std::string(code),
                 f.size() > 5 ? first_five_digits({f[5]}) : std::string()});
    }
    sheets.push_back(sheet.finish());
  }
  return sheets;
}

// Compresses each sheet as a raw deflate stream of its own, the way separate ZIP entries are held,
// and returns the sum of the sizes. Allocating the compressor and the output buffers is part of
// the measured time.
std::uint64_t compress_level1(const std::vector<std::string>& parts) {
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(1);
  if (!compressor) throw std::runtime_error("libdeflate_alloc_compressor failed");
  std::uint64_t out_bytes = 0;
  for (const auto& part : parts) {
    // The worst-case size for this input. With that much room the output must fit, so the zero
    // that libdeflate returns for a buffer too small can be treated as an error.
    const std::size_t bound = libdeflate_deflate_compress_bound(compressor, part.size());
    std::unique_ptr<char[]> out(new char[bound]);
    const std::size_t made =
        libdeflate_deflate_compress(compressor, part.data(), part.size(), out.get(), bound);
    if (made == 0) throw std::runtime_error("libdeflate_deflate_compress failed");
    out_bytes += made;
  }
  libdeflate_free_compressor(compressor);
  return out_bytes;
}

// ---------------------------------------------------------------------------------------------
// Timing and output

struct Measured {
  // One entry per run, in run order, for both vectors.
  std::vector<double> seconds;
  std::vector<double> cpu_seconds;
  std::uint64_t input_bytes = 0;
  std::uint64_t output_bytes = 0;
  std::string detail;  // JSON members, without braces
};

// Processor time of the whole process, all threads together. Time spent waiting for the disk is
// missing from it but shows in the wall time.
double process_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The body runs `repeat` times on the same Measured, so it must assign its byte counts and detail
// and not add to them; they then describe one run whatever the number of repeats.
void time_runs(int repeat, Measured& m, const std::function<void(Measured&)>& body) {
  for (int i = 0; i < repeat; ++i) {
    // The CPU clock is read outside the wall clock interval at both ends, so reading it does not
    // lengthen the wall time.
    const double cpu_start = process_cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    body(m);
    const auto stop = std::chrono::steady_clock::now();
    m.cpu_seconds.push_back(process_cpu_seconds() - cpu_start);
    m.seconds.push_back(std::chrono::duration<double>(stop - start).count());
  }
}

// Takes a copy, because sorting must not disturb the run order that print shows. The list must not
// be empty. Three runs give the middle one, four the mean of the second and third.
double median_of(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Needs at least one run, for the median and the minimum. `detail` is inserted as it is, so it
// must already be valid JSON members; the comma before it is written only when there are some.
void print(const std::string& floor, Measured m) {
  std::printf(
      "{\"floor\": \"%s\", \"median_s\": %.6f, \"median_cpu_s\": %.6f, \"min_s\": %.6f, "
      "\"runs_s\": [",
      floor.c_str(), median_of(m.seconds), median_of(m.cpu_seconds),
      *std::min_element(m.seconds.begin(), m.seconds.end()));
  for (std::size_t i = 0; i < m.seconds.size(); ++i) {
    std::printf("%s%.6f", i ? ", " : "", m.seconds[i]);
  }
  std::printf("], \"input_bytes\": %llu, \"output_bytes\": %llu%s%s}\n",
              static_cast<unsigned long long>(m.input_bytes),
              static_cast<unsigned long long>(m.output_bytes), m.detail.empty() ? "" : ", ",
              m.detail.c_str());
}

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: floors [--repeat N] xlsx-read FILE...\n"
               "       floors [--repeat N] csv-split FILE...\n"
               "       floors [--repeat N] compress-diagnostics TRANSACTIONS.csv\n"
               "       floors [--repeat N] compress-deidentified TRANSACTIONS.csv CLIENTS.csv\n");
  std::exit(2);
}

int run(int argc, char** argv) {
  int repeat = 3;
  int i = 1;
  // Recognised only as the first argument. atoi gives 0 for text that is not a number, and max
  // raises that and negative values to 1, so there is always a run to report.
  if (i + 1 < argc && std::string_view(argv[i]) == "--repeat") {
    repeat = std::max(1, std::atoi(argv[i + 1]));
    i += 2;
  }
  if (i >= argc) usage();
  const std::string floor = argv[i++];
  const std::vector<std::string> files(argv + i, argv + argc);
  if (files.empty()) usage();

  Measured m;
  if (floor == "xlsx-read") {
    // Reads and inflates all files anew in each run. The first may wait for the disk where later
    // ones find the files in the system's cache, which is a reason to look at the single runs
    // beside the median.
    time_runs(repeat, m, [&](Measured& out) {
      ScanCount total;
      for (const auto& f : files) total += inflate_and_scan(f);
      out.input_bytes = total.archive;
      out.output_bytes = total.inflated;
      out.detail = "\"tags\": " + std::to_string(total.tags);
    });
  } else if (floor == "csv-split") {
    // Splitting makes no output, so output_bytes stays 0 for this floor.
    time_runs(repeat, m, [&](Measured& out) {
      SplitCount total;
      for (const auto& f : files) total += split_csv(f);
      out.input_bytes = total.bytes;
      out.detail = "\"records\": " + std::to_string(total.records) +
                   ", \"fields\": " + std::to_string(total.fields);
    });
  } else if (floor == "compress-diagnostics" || floor == "compress-deidentified") {
    const bool diagnostics = floor == "compress-diagnostics";
    if (diagnostics ? files.size() != 1 : files.size() != 2) usage();
    // The sheets are built once, before time_runs, and every run compresses the same texts. The
    // build time is reported separately and is not part of the floor.
    const auto build_start = std::chrono::steady_clock::now();
    const std::vector<std::string> parts =
        diagnostics ? std::vector<std::string>{diagnostics_sheet(files[0])}
                    : deidentified_sheets(files[0], files[1]);
    const double build_s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - build_start).count();
    // For these floors the input is the XML handed to the compressor, not the .csv files.
    for (const auto& p : parts) m.input_bytes += p.size();
    time_runs(repeat, m, [&](Measured& out) { out.output_bytes = compress_level1(parts); });
    char detail[96];
    std::snprintf(detail, sizeof detail, "\"xml_build_untimed_s\": %.6f", build_s);
    m.detail = detail;
  } else {
    // Does not return, so only the names tested above reach print, which puts the name into the
    // JSON without escaping.
    usage();
  }
  print(floor, m);
  return 0;
}

}  // namespace
}  // namespace ledgerloom::bench

int main(int argc, char** argv) {
  // Failures thrown while reading, inflating or compressing end with status 1; wrong arguments
  // leave through usage with status 2.
  return ledgerloom::bench::main_reporting_errors(ledgerloom::bench::run, argc, argv);
}
