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

// A complete workbook waiting beside its target, for a caller that must inspect the written file
// before it may replace anything. Until `commit` the target is untouched; a staged workbook that
// is destroyed uncommitted is removed, so no temporary file stays behind.
class StagedWorkbook {
 public:
  StagedWorkbook(std::filesystem::path staged, std::filesystem::path target,
                 std::filesystem::path shown);
  StagedWorkbook(StagedWorkbook&& other) noexcept;
  StagedWorkbook& operator=(StagedWorkbook&&) = delete;
  StagedWorkbook(const StagedWorkbook&) = delete;
  StagedWorkbook& operator=(const StagedWorkbook&) = delete;
  ~StagedWorkbook();

  // The complete package, closed and on disk; readable until `commit` or destruction.
  const std::filesystem::path& staged_path() const { return staged_; }
  // Moves the package over its target. Throws Error naming the path given to
  // `stage_streamed_workbook` when the move fails (the staged file is then removed).
  void commit();

 private:
  std::filesystem::path staged_;
  std::filesystem::path target_;
  std::filesystem::path shown_;
};

// Writes the package as `write_streamed_workbook` does, with the same refusals and errors, but
// stops short of moving it over `path`.
StagedWorkbook stage_streamed_workbook(const std::filesystem::path& path,
                                       const std::vector<StreamedSheet>& sheets);

}  // namespace ledgerloom
