// The page's files as the program carries them: a table built from the page's build output, each
// file compressed, served to the window under the program's own address scheme.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace ledgerloom::shell {

// One file of the page.
struct PageFile {
  std::string_view path;                      // from the page's root with a leading "/"
  std::string_view mime_type;                 // what the file is served as, e.g. "text/css"
  std::span<const unsigned char> compressed;  // the content as one zlib stream
  std::size_t size;                           // the content's length in bytes
};

// The page's files built into the program, sorted by path. Defined by the table that the build
// generates from the page's build output ("/index.html", "/assets/...").
std::span<const PageFile> page_files();

// The file that answers a request for `path` (already percent-decoded): the file of that path if
// there is one, else the file of that path plus ".html", else "/index.html". Null only when
// `files` has none of these.
const PageFile* find_page_file(std::span<const PageFile> files, std::string_view path);

// The content of `file`. Throws `Error` when the stored stream is damaged or does not inflate to
// exactly `size` bytes.
std::string page_file_content(const PageFile& file);

}  // namespace ledgerloom::shell
