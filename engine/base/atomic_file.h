// Writing a small file whole or not at all.
#pragma once

#include <string>
#include <string_view>

namespace ledgerloom {

// Writes `contents` to `path`, replacing any file there: the bytes go to a staging file beside it
// (output_staging.h), which is flushed to disk and then renamed over `path`, so `path` holds
// either its old content or all of the new, and no staging file stays behind (nor, on failure, a
// folder the call created). Missing parent folders are created; a
// symbolic link at `path` is followed, so the file it names is replaced. A replaced file keeps
// its permissions; one that may not be written, or a folder, is refused. Raises "Could not write
// {path}: {reason}." (or "Could not create folder {folder}: {reason}.") with the system's
// description.
void write_file_atomically(const std::string& path, std::string_view contents);

// Raises what `write_file_atomically` would raise for a folder at `path` or a file there that may
// not be written, before a run does work that a refusal at its end would waste. Never creates or
// writes anything.
void refuse_unwritable_file(const std::string& path);

// Raises "Could not write {path}: a path that ends in "/" names a folder, not a file; leave out the
// last "/"." when `path` ends in a separator and no folder is there (a folder there is refused as
// "Is a directory" where the file would be written). A trailing separator is the user's word that
// a folder is meant, so it is never dropped to write a file of that name instead.
void refuse_folder_ending(const std::string& path);

}  // namespace ledgerloom
