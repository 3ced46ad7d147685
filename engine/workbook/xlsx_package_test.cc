/*
 * Writes real workbooks into temporary folders and checks both what arrives and what must not
 * change. Packages that succeed are read back entry by entry and compared with the XML the
 * sheet_xml.h functions give for the same sheets, or with a second package that must match.
 * Refused or failing writes are checked by their exact error text, the old file's content and, in
 * most cases, a folder listing that would show a staging file left behind. Cases that need a size
 * limit or fewer privileges run in a forked child, which sends its error text back through a pipe.
 */
#include "engine/workbook/xlsx_package.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>

#include "engine/base/error.h"
#include "engine/testing/test_support.h"
#include "engine/workbook/sheet_xml.h"

namespace ledgerloom {
namespace {

using test_support::archive_parts;
using test_support::ArchivePart;
using test_support::TempFolder;

namespace fs = std::filesystem;

// --- Writing the package ------------------------------------------------------------------------

std::string read_file(const fs::path& path) {
  // A file that cannot be opened reads as an empty string, so a comparison with the expected
  // content still fails when the file is gone.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& path, std::string_view content) {
  std::ofstream(path, std::ios::binary) << content;
}

// A sheet whose XML runs to several hundred kilobytes and does not compress to nothing.
std::vector<SheetRow> large_rows(std::size_t count) {
  // The header row comes on top of `count`: `large_rows(300)` returns 301 rows.
  std::vector<SheetRow> rows = {{std::string("Id"), std::string("Amount"), std::string("Note")}};
  // The fixed seed makes every call with the same count return the same rows, so results can be
  // compared between runs.
  std::uint64_t state = 12345;
  for (std::size_t i = 0; i < count; ++i) {
    // The unsigned product wraps modulo 2^64, which is well defined and keeps the sequence the
    // same everywhere.
    state = state * 6364136223846793005u + 1442695040888963407u;
    // Amounts run from 0 to 99999.99. The note drops the low 20 bits and keeps 44, so it is a text
    // of at most 14 digits that hardly repeats and compresses poorly.
    rows.push_back({static_cast<std::int64_t>(i), static_cast<double>(state % 10000000) / 100.0,
                    std::to_string(state >> 20)});
  }
  return rows;
}

TEST(WriteWorkbook, StoresEveryPartDeflatedInOrder) {
  TempFolder folder;
  // Neither `new` nor `nested` exists yet, so the writer has to create both.
  const fs::path path = folder.path() / "new" / "nested" / "report.xlsx";
  const std::vector<Sheet> sheets = {
      {"ZIP Totals", {{std::string("ZIP"), std::string("Net")}, {std::string("97201"), 12.5}}},
      {"Empty", {}},
      {"Large", large_rows(20000)},
  };
  write_workbook(path, sheets);

  const std::vector<ArchivePart> entries = archive_parts(path);
  // The writer adds the five fixed parts first and the worksheets after them, numbered from 1 in
  // sheet order; the comparison is by position.
  const std::pair<const char*, std::string> expected[] = {
      {"[Content_Types].xml", content_types_xml(3)},
      {"_rels/.rels", root_rels_xml()},
      {"xl/workbook.xml", workbook_xml(sheets)},
      {"xl/_rels/workbook.xml.rels", workbook_rels_xml(3)},
      {"xl/styles.xml", styles_xml()},
      {"xl/worksheets/sheet1.xml", sheet_xml(sheets[0].rows)},
      {"xl/worksheets/sheet2.xml", sheet_xml(sheets[1].rows)},
      {"xl/worksheets/sheet3.xml", sheet_xml(sheets[2].rows)},
  };
  // Stops the test on a mismatch, because the loop and `entries[7]` below index by position.
  ASSERT_EQ(entries.size(), std::size(expected));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].name, expected[i].first);
    EXPECT_EQ(entries[i].method, ZIP_CM_DEFLATE) << entries[i].name;
    EXPECT_EQ(entries[i].bytes, expected[i].second) << entries[i].name;
    EXPECT_EQ(entries[i].extra_fields, 0) << entries[i].name;  // no ZIP64 fields
  }
  // Entry 7 is the third worksheet. This keeps the fixture honest: it must stay above a million
  // bytes to count as a large part.
  EXPECT_GT(entries[7].bytes.size(), 1000000u);
  EXPECT_EQ(folder.listing("new/nested"), std::vector<std::string>{"report.xlsx"});
}

// A row source over `rows` that makes every row afresh into owned texts, as a producer over
// compact records does, and hands out views of them.
StreamedSheet fresh_rows_sheet(const std::string& name, const std::vector<SheetRow>& rows) {
  // The widest row sets the declared column count, since the writer refuses a row longer than
  // that. No rows give 0.
  std::size_t columns = 0;
  for (const SheetRow& row : rows) columns = std::max(columns, row.size());
  // The cell views point into this buffer, so it has to live on after each call. Copies of the row
  // function share it, and each call overwrites the texts of the row before. `rows` itself is held
  // by reference and must outlive the returned sheet.
  auto texts = std::make_shared<std::vector<std::string>>();
  return {name, rows.size(), columns, [&rows, texts](std::size_t i, std::vector<CellView>& cells) {
            // Sized for the whole row before any view is taken: growing the vector later would
            // move the strings and leave earlier views dangling.
            texts->assign(rows[i].size(), "");
            cells.clear();
            for (std::size_t j = 0; j < rows[i].size(); ++j) {
              if (const auto* text = std::get_if<std::string>(&rows[i][j])) {
                (*texts)[j] = *text;
                // Views the copy, not the source cell, so code that held on to a view past the
                // next call would see changed text.
                cells.emplace_back(std::string_view((*texts)[j]));
              } else {
                cells.push_back(view_of(rows[i][j]));
              }
            }
          }};
}

TEST(WriteWorkbook, StreamedSheetsGiveTheSameBytesAsSheetsOfRows) {
  // Ragged rows, texts to escape and invalid bytes, empty cells and non-finite numbers, and a
  // 60-character text below row 200 that must not widen its column.
  std::vector<SheetRow> mixed = large_rows(300);
  // Rows are replaced in place, so the sheet keeps its 301 rows.
  mixed[3] = {std::string("Tom & \"Jerry\" <b>"), CellValue(), std::string("a\xFF\x01z")};
  mixed[7] = {};
  // With five cells this is the widest row, so the streamed sheet declares five columns and the
  // usual three-cell rows fall short of that.
  mixed[9] = {-0.0, std::numeric_limits<double>::infinity(), std::int64_t{-42}, 1e16, 0.0001};
  mixed[250] = {std::string(60, 'w')};
  const std::vector<Sheet> sheets = {
      {"Mixed", mixed}, {"Empty", {}}, {"Blank rows", {{}, {}}}, {"Large", large_rows(5000)}};
  std::vector<StreamedSheet> streamed;
  // The streamed sheets refer to the rows inside `sheets`, which therefore has to stay alive and
  // unchanged until the last write.
  for (const Sheet& sheet : sheets) streamed.push_back(fresh_rows_sheet(sheet.name, sheet.rows));

  for (std::size_t i = 0; i < sheets.size(); ++i) {
    // Compares the XML before any packaging, so a difference in the text shows up here and not
    // only as differing archives.
    EXPECT_EQ(streamed_sheet_xml(streamed[i]), sheet_xml(sheets[i].rows)) << sheets[i].name;
  }
  EXPECT_EQ(streamed_workbook_xml(streamed), workbook_xml(sheets));

  TempFolder folder;
  write_workbook(folder.path() / "whole.xlsx", sheets);
  write_streamed_workbook(folder.path() / "streamed.xlsx", streamed);
  const std::vector<ArchivePart> expected = archive_parts(folder.path() / "whole.xlsx");
  const std::vector<ArchivePart> entries = archive_parts(folder.path() / "streamed.xlsx");
  ASSERT_EQ(entries.size(), expected.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].name, expected[i].name);
    // Compared as a bool so that a failure prints the entry's name and not the whole part.
    EXPECT_TRUE(entries[i].bytes == expected[i].bytes) << entries[i].name;
    EXPECT_EQ(entries[i].extra_fields, 0) << entries[i].name;
  }
}

// One entry's Deflate data as stored, with its stored CRC and size.
struct PackedEntry {
  std::string packed;
  std::uint32_t crc = 0;
  std::uint64_t size = 0;
  bool operator==(const PackedEntry&) const = default;
};

PackedEntry packed_entry(const fs::path& path, const char* name) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
  if (archive == nullptr) {
    // A function that returns a value cannot use the ASSERT macros, so the failure is recorded and
    // an empty entry returned.
    ADD_FAILURE() << "not an archive: " << path;
    return {};
  }
  zip_stat_t stat;
  zip_stat(archive, name, 0, &stat);
  PackedEntry entry{std::string(stat.comp_size, '\0'), stat.crc, stat.size};
  // With this flag libzip hands out the stored Deflate bytes without inflating them, so the buffer
  // is sized by `comp_size`, not `size`.
  zip_file_t* file = zip_fopen(archive, name, ZIP_FL_COMPRESSED);
  EXPECT_EQ(zip_fread(file, entry.packed.data(), stat.comp_size),
            static_cast<zip_int64_t>(stat.comp_size));
  zip_fclose(file);
  zip_close(archive);
  return entry;
}

// The text of raw Deflate data that must be exactly one stream, ended by its final block at
// its last byte.
std::string inflate_one_stream(const std::string& packed) {
  z_stream stream{};
  // Negative window bits select raw Deflate without zlib header or trailer, as ZIP entries hold
  // it; 15 allows the full 32 KB window.
  EXPECT_EQ(inflateInit2(&stream, -15), Z_OK);
  std::string text;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  stream.avail_in = static_cast<uInt>(packed.size());
  int status = Z_OK;
  // Ends at the final block or at the first error. Data cut short ends it too: with no input left,
  // `inflate` makes no progress and returns Z_BUF_ERROR, which fails the status check.
  while (status == Z_OK) {
    char out[65536];
    stream.next_out = reinterpret_cast<Bytef*>(out);
    stream.avail_out = sizeof out;
    status = inflate(&stream, Z_NO_FLUSH);
    text.append(out, sizeof out - stream.avail_out);
  }
  EXPECT_EQ(status, Z_STREAM_END);
  // A segment wrongly marked final would end the stream early and leave the later segments' bytes
  // unread here.
  EXPECT_EQ(stream.avail_in, 0u) << "bytes after the final block";
  inflateEnd(&stream);
  return text;
}

// A large sheet is deflated in segments on the sheet's threads: one Deflate stream whose bytes,
// CRC and size are the same with any number of threads, and the same as its text says. Rows of
// long texts below short ones cut blocks into further segments.
TEST(WriteWorkbook, SheetDeflatedInSegmentsIsOneStreamAlikeWithAnyNumberOfThreads) {
  static const std::string long_text = [] {
    std::string text;
    for (int i = 0; text.size() < 100000; ++i) text += std::to_string(i * 7919) + " & ";
    return text;
  }();
  const std::vector<SheetRow> short_rows = large_rows(9000);
  const auto sheet_of = [&](std::size_t threads) {
    // 12,000 rows: the short ones, then every tenth row holding the long text.
    StreamedSheet sheet{"Rows", 12000, 3, [&](std::size_t i, std::vector<CellView>& cells) {
                          // `short_rows` has 9,001 rows with its header, so rows 0 to 9000 come
                          // from it and rows 9001 to 11999 are made below.
                          if (i < short_rows.size()) {
                            cells.clear();
                            for (const CellValue& cell : short_rows[i])
                              cells.push_back(view_of(cell));
                            return;
                          }
                          // `long_text` is static and the other text a literal, so the views stay
                          // valid after the call. The function only reads shared data and fills
                          // the caller's vector, so it keeps no state between calls.
                          const std::string_view text =
                              i % 10 == 0 ? std::string_view(long_text) : "short";
                          cells.assign({static_cast<std::int64_t>(i), 0.25, text});
                        }};
    sheet.threads = threads;
    return sheet;
  };
  TempFolder folder;
  const std::string xml = streamed_sheet_xml(sheet_of(0));
  // The long text falls on rows 9010, 9020 and so on to 11990: 299 rows of at least 100,000
  // characters each, before their ampersands are escaped.
  ASSERT_GT(xml.size(), std::size_t{30} << 20);
  std::optional<PackedEntry> first;
  for (std::size_t threads : {0, 1, 2, 5}) {
    SCOPED_TRACE(threads);
    const fs::path path = folder.path() / ("t" + std::to_string(threads) + ".xlsx");
    write_streamed_workbook(path, {sheet_of(threads)});
    const PackedEntry entry = packed_entry(path, "xl/worksheets/sheet1.xml");
    // Only the first file is inflated and checked against the XML. The others must equal it in
    // packed bytes, CRC and size, so the same proof covers them.
    if (!first) {
      first = entry;
      EXPECT_TRUE(inflate_one_stream(entry.packed) == xml);
      EXPECT_EQ(entry.size, xml.size());
      // zlib computes this CRC over the whole text in one go, which checks the value the writer
      // combined from its segments' CRCs.
      EXPECT_EQ(entry.crc, crc32(0, reinterpret_cast<const Bytef*>(xml.data()),
                                 static_cast<uInt>(xml.size())));
    } else {
      EXPECT_TRUE(entry == *first);
    }
  }
}

TEST(WriteWorkbook, RowLongerThanItsSheetsColumnsIsRefusedAndNothingIsWritten) {
  TempFolder folder;
  const fs::path path = folder.path() / "report.xlsx";
  write_file(path, "old content");
  const StreamedSheet sheet = {"Ragged", 3, 2, [](std::size_t i, std::vector<CellView>& cells) {
                                 // Rows 0 and 1 fit the two columns and row 2 has three cells, so
                                 // the refusal comes while rows are being generated, after the
                                 // staging file has been created.
                                 cells.assign(i == 2 ? 3 : 2, std::int64_t{1});
                               }};
  try {
    write_streamed_workbook(path, {sheet});
    ADD_FAILURE() << "no error";
  } catch (const Error& error) {
    EXPECT_STREQ(error.what(), "Sheet \"Ragged\" has a row longer than its 2 columns.");
  }
  EXPECT_EQ(read_file(path), "old content");
  EXPECT_EQ(folder.listing(), std::vector<std::string>{"report.xlsx"});
}

// The writer itself never writes a sheet longer than a worksheet, whatever its caller checked.
TEST(WriteWorkbook, SheetLongerThanAWorksheetIsRefusedBeforeAnythingIsWritten) {
  TempFolder folder;
  const fs::path path = folder.path() / "new/report.xlsx";
  std::size_t rows_made = 0;
  const StreamedSheet sheet = {"Long", MAX_SHEET_ROWS + 1, 1,
                               [&](std::size_t, std::vector<CellView>& cells) {
                                 ++rows_made;
                                 cells.assign(1, std::int64_t{1});
                               }};
  // Shares the counting row function, so `rows_made` covers both sheets. Placed first in the list,
  // this valid sheet would be generated if lengths were checked sheet by sheet.
  const StreamedSheet short_sheet = {"Short", 1, 1, sheet.produce_row};
  try {
    write_streamed_workbook(path, {short_sheet, sheet});
    ADD_FAILURE() << "no error";
  } catch (const Error& error) {
    EXPECT_STREQ(error.what(),
                 "The \"Long\" sheet would hold 1,048,577 rows, more than a worksheet holds "
                 "(1,048,576, header row included), so nothing was written.");
  }
  EXPECT_EQ(rows_made, 0u);
  // Not even the folder `new` may exist, so the length check has to come before the folders are
  // created.
  EXPECT_TRUE(folder.listing().empty());
  // The limit itself is allowed: 1,048,576 rows pass and one more is refused.
  EXPECT_EQ(overfull_sheet({short_sheet, {"Full", MAX_SHEET_ROWS, 1, {}}}), nullptr);
}

TEST(WriteWorkbook, ReplacesAnExistingFileAndKeepsItsPermissions) {
  TempFolder folder;
  const fs::path path = folder.path() / "report.xlsx";
  write_file(path, "old content");
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  write_workbook(path, {{"Sheet", {{std::string("x")}}}});
  // Five fixed parts and one worksheet.
  ASSERT_EQ(archive_parts(path).size(), 6u);
  // The target is replaced by a different file, so the old mode has to be carried over to it.
  EXPECT_EQ(fs::status(path).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(folder.listing(), std::vector<std::string>{"report.xlsx"});
}

TEST(WriteWorkbook, WritesThroughASymbolicLink) {
  TempFolder folder;
  fs::create_directory(folder.path() / "real");
  write_file(folder.path() / "real" / "report.xlsx", "old content");
  // The link's target is relative to the folder holding the link, not to the working directory.
  fs::create_symlink("real/report.xlsx", folder.path() / "link.xlsx");
  write_workbook(folder.path() / "link.xlsx", {{"Sheet", {}}});
  // Moving the package onto the path as given would have replaced the link with a regular file.
  EXPECT_TRUE(fs::is_symlink(folder.path() / "link.xlsx"));
  EXPECT_EQ(archive_parts(folder.path() / "real" / "report.xlsx").size(), 6u);
}

// Runs `body` in a child process, so that it may give up privileges or take on limits, and
// returns the message of the Error it threw ("" when it threw none).
std::string error_in_child(const std::function<void()>& body) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return "pipe failed";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    std::string message;
    try {
      body();
    } catch (const Error& error) {
      message = error.what();
    } catch (const std::exception& other) {
      message = std::string("unexpected exception: ") + other.what();
    }
    // A pipe is not subject to a file size limit the body may have set, so the message still gets
    // through. `_exit` then ends the child without running the destructors of the test objects
    // that `fork` copied.
    ssize_t ignored = ::write(pipe_fds[1], message.data(), message.size());
    (void)ignored;
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  // The parent closes its own write end first, or `read` would never see the end of the data. It
  // waits for the child only after draining the pipe, so the child cannot block on a full one.
  std::string message;
  char buffer[512];
  ssize_t n;
  while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) message.append(buffer, n);
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child ended by a signal, such as the abort in `drop_root`, fails here instead of passing as
  // "no error".
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child ended abnormally";
  return message;
}

// Gives up root so that permissions apply (tests may run as root in containers).
void drop_root() {
  // The group goes first, because a process that has given up the root user may no longer change
  // its group. Aborting on failure keeps a permission test from running on as root, where it would
  // prove nothing.
  if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::abort();
}

TEST(WriteWorkbook, FailureInTheMiddleLeavesTheOldFileAndNoTemporaryFile) {
  TempFolder folder;
  const fs::path path = folder.path() / "report.xlsx";
  write_file(path, "old content");
  const std::string message = error_in_child([&] {
    // The file system refuses bytes beyond 20 kB, as a full disk would.
    ::signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, a write beyond the limit fails with EFBIG instead of killing the
    // process. The limit holds for the child alone.
    const rlimit limit = {20000, 20000};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    write_workbook(path, {{"Large", large_rows(20000)}});
  });
  EXPECT_EQ(message, "Could not write " + path.string() + ": File too large.");
  EXPECT_EQ(read_file(path), "old content");
  EXPECT_EQ(folder.listing(), std::vector<std::string>{"report.xlsx"});
}

TEST(WriteWorkbook, ReadOnlyFolderLeavesTheOldFileUntouched) {
  TempFolder folder;
  const fs::path locked = folder.path() / "locked";
  fs::create_directory(locked);
  write_file(locked / "report.xlsx", "old content");
  // The file is writable by everyone, so the writer's access check on it passes and the refusal
  // must come from the locked folder, where no staging file can be made.
  fs::permissions(locked / "report.xlsx", fs::perms::all);
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read |
                              fs::perms::others_exec);
  const std::string message = error_in_child([&] {
    drop_root();
    write_workbook(locked / "report.xlsx", {{"Sheet", {}}});
  });
  EXPECT_EQ(message,
            "Could not write " + (locked / "report.xlsx").string() + ": Permission denied.");
  EXPECT_EQ(read_file(locked / "report.xlsx"), "old content");
  EXPECT_EQ(folder.listing("locked"), std::vector<std::string>{"report.xlsx"});
}

TEST(WriteWorkbook, ReadOnlyFileIsNotReplaced) {
  TempFolder folder;
  const fs::path path = folder.path() / "report.xlsx";
  write_file(path, "old content");
  // The reverse of the locked folder: replacing a file by a move needs write permission only on
  // its folder, so without the writer's explicit check this read-only file would be overwritten.
  fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  fs::permissions(folder.path(), fs::perms::all);
  const std::string message = error_in_child([&] {
    drop_root();
    write_workbook(path, {{"Sheet", {}}});
  });
  EXPECT_EQ(message, "Could not write " + path.string() + ": Permission denied.");
  EXPECT_EQ(read_file(path), "old content");
}

TEST(WriteWorkbook, FolderAtThePathIsRefused) {
  TempFolder folder;
  const fs::path path = folder.path() / "report.xlsx";
  fs::create_directory(path);
  write_file(path / "inside.txt", "kept");
  try {
    write_workbook(path, {{"Sheet", {}}});
    FAIL() << "no error";
  } catch (const Error& error) {
    EXPECT_EQ(std::string(error.what()), "Could not write " + path.string() + ": Is a directory.");
  }
  EXPECT_EQ(read_file(path / "inside.txt"), "kept");
  EXPECT_EQ(folder.listing(), (std::vector<std::string>{"report.xlsx", "report.xlsx/inside.txt"}));
}

TEST(WriteWorkbook, FileWhereAFolderIsNeededIsRefused) {
  TempFolder folder;
  write_file(folder.path() / "out", "a file");
  const fs::path path = folder.path() / "out" / "sub" / "report.xlsx";
  try {
    write_workbook(path, {{"Sheet", {}}});
    FAIL() << "no error";
  } catch (const Error& error) {
    const std::string message = error.what();
    // `rfind` with position 0 matches only at the start, so this checks the prefix and leaves the
    // system's own wording open.
    EXPECT_EQ(message.rfind(
                  "Could not create folder " + (folder.path() / "out" / "sub").string() + ": ", 0),
              0u)
        << message;
    EXPECT_EQ(message.back(), '.');
  }
  EXPECT_EQ(read_file(folder.path() / "out"), "a file");
}

}  // namespace
}  // namespace ledgerloom
