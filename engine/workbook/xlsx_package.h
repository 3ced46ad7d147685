// The .xlsx package: the parts of sheet_xml.h as one Deflate-compressed ZIP archive, written to a
// temporary file and moved into place. The layout is described in doc/workbook_package.md.
#pragma once

#include <filesystem>
#include <vector>

#include "engine/workbook/sheet.h"

namespace ledgerloom {

// Creates the parent folder and any missing folders above it, then writes the package to `path`,
// replacing any file there. The package is written to a temporary file beside `path` and moved
// into place only when complete, so `path` holds either its old content or the whole new
// workbook, and no temporary file stays behind. A path that names a folder, or an existing file
// that may not be written, is refused. Throws Error naming the path with the system's
// description on any failure.
//
// Each worksheet is generated once, row by row, and compressed as it comes; its compressed bytes
// wait in an unnamed file beside the target until the archive is assembled, so memory does not
// grow with the sheets. A streamed sheet's rows are produced while the call runs; a row longer
// than the sheet's `column_count` is refused with an Error.
void write_workbook(const std::filesystem::path& path, const std::vector<Sheet>& sheets);
void write_streamed_workbook(const std::filesystem::path& path,
                             const std::vector<StreamedSheet>& sheets);

}  // namespace ledgerloom
