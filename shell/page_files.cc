/*
 * Picks the page file that answers a request and inflates its content. Lookup tries up to three
 * exact paths in turn, each by a linear scan that does not depend on the table's order. Inflating
 * accepts a stream only if it yields exactly the stored size.
 */
#include "shell/page_files.h"

#include <zlib.h>

#include <algorithm>

#include "engine/base/error.h"

namespace ledgerloom::shell {

namespace {

const PageFile* find_exact(std::span<const PageFile> files, std::string_view path) {
  auto found =
      std::find_if(files.begin(), files.end(), [&](const PageFile& f) { return f.path == path; });
  return found == files.end() ? nullptr : &*found;
}

}  // namespace

const PageFile* find_page_file(std::span<const PageFile> files, std::string_view path) {
  if (const PageFile* file = find_exact(files, path)) return file;
  // "/about" becomes "/about.html" here; "/" becomes "/.html", which normally matches nothing and
  // falls through to the start page.
  if (const PageFile* file = find_exact(files, std::string(path) + ".html")) return file;
  return find_exact(files, "/index.html");
}

std::string page_file_content(const PageFile& file) {
  std::string content(file.size, '\0');
  // Holds the buffer's capacity going in and the number of bytes written coming out.
  uLongf length = static_cast<uLongf>(file.size);
  // A stream longer than `size` fails with Z_BUF_ERROR; a shorter one shows in `length`.
  int status = uncompress(reinterpret_cast<Bytef*>(content.data()), &length, file.compressed.data(),
                          static_cast<uLong>(file.compressed.size()));
  if (status != Z_OK || length != file.size) {
    throw Error("The page file " + std::string(file.path) + " built into the program is damaged (" +
                (status == Z_OK ? "wrong length" : zError(status)) + ").");
  }
  return content;
}

}  // namespace ledgerloom::shell
