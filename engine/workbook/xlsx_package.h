// The .xlsx package: the parts of sheet_xml.h as one Deflate-compressed ZIP archive, written to a
// staging file and moved into place. The layout is described in doc/workbook_package.md.
#pragma once

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "engine/base/output_staging.h"
#include "engine/workbook/sheet.h"

namespace ledgerloom {

// Creates the parent folder and any missing folders above it, then writes the package to `path`,
// replacing any file there. The package is written to a staging file beside `path` and moved
// into place only when complete, so `path` holds either its old content or the whole new
// workbook, and no staging file stays behind (nor a folder the call created, when it fails). A path
// that names a folder, or an existing file that may not be written, is refused. Throws Error naming
// the path with the system's description on any failure.
//
// Each worksheet is generated once, row by row, and compressed as it comes; its compressed bytes
// wait in an unnamed file beside the target until the archive is assembled, so memory does not
// grow with the sheets. A streamed sheet's rows are produced while the call runs; a row longer
// than the sheet's `column_count` is refused with an Error.
void write_workbook(const std::filesystem::path& path, const std::vector<Sheet>& sheets);
void write_streamed_workbook(const std::filesystem::path& path,
                             const std::vector<StreamedSheet>& sheets);

// A complete workbook waiting beside its target under its staging name (output_staging.h), for a
// caller that must inspect the written file, or write a second one, before it may replace
// anything. Until `commit` the target is untouched; a staged workbook that is destroyed
// uncommitted is removed, with the folders its staging created, so nothing stays behind.
class StagedWorkbook {
 public:
  StagedWorkbook(StagedFile file, CreatedFolders folders);
  StagedWorkbook(StagedWorkbook&& other) noexcept = default;
  StagedWorkbook& operator=(StagedWorkbook&&) = delete;
  StagedWorkbook(const StagedWorkbook&) = delete;
  StagedWorkbook& operator=(const StagedWorkbook&) = delete;
  ~StagedWorkbook() = default;

  // The complete package, synced and on disk; readable until `commit` or destruction.
  const std::filesystem::path& staged_path() const { return file_.path(); }
  // Moves the package over its target. Throws Error naming the path given to
  // `stage_streamed_workbook` when the move fails (the staged file is then removed).
  void commit();

  // Moves all of `workbooks` over their targets, with no ending signal between them (see
  // `commit_together`).
  static void commit_together(std::vector<StagedWorkbook*> workbooks);

 private:
  StagedFile file_;
  CreatedFolders folders_;
};

// Writes the package as `write_streamed_workbook` does, with the same refusals and errors, but
// stops short of moving it over `path`. Before it writes, it removes the staging files of `path`
// that dead runs left (`remove_workbook_leftovers`).
StagedWorkbook stage_streamed_workbook(const std::filesystem::path& path,
                                       const std::vector<StreamedSheet>& sheets);

// Removes the staging files that dead runs left beside the workbook at `path` (a symbolic link at
// `path` followed, as the writer follows it); see `remove_dead_staging_files`. Returns the files
// removed; those it could not remove go to `not_removed`.
std::vector<std::filesystem::path> remove_workbook_leftovers(
    const std::filesystem::path& path, std::vector<std::filesystem::path>* not_removed = nullptr);

// `remove_workbook_leftovers` for each of `paths` (a workbook or any other output written through
// a staging file), for a tool's "--remove-leftovers": prints
// "Removed {file}" to `out` for each file removed, then raises Error "Could not remove {file}."
// for the first that could not be removed.
void remove_leftovers_of(const std::vector<std::string>& paths, std::ostream& out);

}  // namespace ledgerloom
