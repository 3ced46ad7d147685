/*
 * Checks lookup and inflating apart from each other, without the table that the build generates.
 * Lookup runs on small hand-made tables whose entries have a path but no content. Inflating runs
 * on streams compressed within the test, first intact and then damaged or given a wrong size,
 * which must end in an `Error` that names the file.
 */
#include "shell/page_files.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "engine/base/error.h"

namespace ledgerloom::shell {
namespace {

std::vector<unsigned char> zlib_stream(const std::string& content) {
  // The upper bound for the compressed size; `compress2` replaces it with the real length, to
  // which the buffer is then cut.
  uLongf length = compressBound(static_cast<uLong>(content.size()));
  std::vector<unsigned char> out(length);
  EXPECT_EQ(compress2(out.data(), &length, reinterpret_cast<const Bytef*>(content.data()),
                      static_cast<uLong>(content.size()), Z_BEST_COMPRESSION),
            Z_OK);
  out.resize(length);
  return out;
}

// Lookup compares paths alone, so the content can stay empty. The entry only views `path`, which
// must outlive it; the callers pass literals.
PageFile file_at(std::string_view path) { return PageFile{path, "text/html", {}, 0}; }

TEST(FindPageFileTest, FallsBackToTheHtmlFileThenToTheStartPage) {
  const std::vector<PageFile> files = {file_at("/about.html"), file_at("/assets/index-Ab1.css"),
                                       file_at("/assets/index-Ab1.js"), file_at("/index.html")};
  const struct {
    std::string_view request;
    std::string_view served;
  } cases[] = {
      {"/index.html", "/index.html"},
      {"/assets/index-Ab1.js", "/assets/index-Ab1.js"},
      {"/about", "/about.html"},
      {"/about.html", "/about.html"},
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index", "/index.html"},
      {"/missing/page", "/index.html"},
      {"/assets", "/index.html"},
      {"/ASSETS/index-Ab1.js", "/index.html"},  // paths are compared exactly
      {"/assets/index-Ab1.js/", "/index.html"},
  };
  for (const auto& c : cases) {
    const PageFile* file = find_page_file(files, c.request);
    // Stops the test on null, since the next line dereferences the pointer.
    ASSERT_NE(file, nullptr) << c.request;
    EXPECT_EQ(file->path, c.served) << c.request;
  }
}

TEST(FindPageFileTest, AnswersNothingWithoutAStartPage) {
  // With no "/index.html", a request for "/missing" tries "/missing", "/missing.html" and
  // "/index.html" and then runs out of candidates.
  const std::vector<PageFile> files = {file_at("/assets/index-Ab1.js")};
  EXPECT_EQ(find_page_file(files, "/missing"), nullptr);
  EXPECT_EQ(find_page_file({}, "/index.html"), nullptr);
  EXPECT_NE(find_page_file(files, "/assets/index-Ab1.js"), nullptr);
}

TEST(PageFileContentTest, InflatesEveryByte) {
  // The second-to-last string needs its explicit length of 9, because it would otherwise end at
  // the zero byte after "a". The last one inflates to far more bytes than its stream holds.
  const std::string contents[] = {"", "<!doctype html>\n<title>Ledgerloom</title>\n",
                                  std::string("a\0b\xff\xfe \xe2\x80\xba", 9),
                                  std::string(200000, 'x')};
  for (const std::string& content : contents) {
    std::vector<unsigned char> stream = zlib_stream(content);
    // `file` only views `stream`, so the vector has to live until the content has been read.
    PageFile file{"/index.html", "text/html", stream, content.size()};
    EXPECT_EQ(page_file_content(file), content);
  }
}

TEST(PageFileContentTest, RefusesDamagedOrMislabelledData) {
  const std::string content = "body { color: #17202c; }\n";
  std::vector<unsigned char> stream = zlib_stream(content);
  std::vector<unsigned char> damaged = stream;
  damaged[damaged.size() / 2] ^= 0x55;
  damaged.back() ^= 0x55;  // the checksum
  // Drops the four checksum bytes and the last two bytes of compressed data before them, so the
  // stream never reaches its end.
  std::vector<unsigned char> cut(stream.begin(), stream.end() - 6);
  // The content is 25 bytes long. A promised size of 24 leaves too little room and makes zlib
  // fail, while 26 inflates without a zlib error and is caught by the length comparison alone.
  const PageFile files[] = {
      {"/assets/a.css", "text/css", damaged, content.size()},
      {"/assets/a.css", "text/css", cut, content.size()},
      {"/assets/a.css", "text/css", stream, content.size() - 1},  // longer than promised
      {"/assets/a.css", "text/css", stream, content.size() + 1},  // shorter than promised
      {"/assets/a.css", "text/css", {}, content.size()},
  };
  for (const PageFile& file : files) {
    try {
      page_file_content(file);
      // Records the failure and carries on, so the remaining entries are still tried.
      ADD_FAILURE() << "accepted a stream of " << file.compressed.size() << " bytes for "
                    << file.size;
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find("/assets/a.css"), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace ledgerloom::shell
