// Path texts as the tools take and show them: "~" expansion, the normal form, suffixes, and the
// files that come with the report tool.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace ledgerloom {

// Expands a leading "~" to the user's home folder ($HOME when set and not empty, else the home
// folder of the user database) and a leading "~name" to the home folder of user `name`. Only a
// "~" that starts the path and ends at the first "/" (or the end) is expanded. When the home
// folder cannot be found the path is returned unchanged.
std::string expand_home(std::string_view path);

// A path named on a command line: the text as given, and the path the tool uses, resolved once
// where it enters (a leading "~" expanded, `expand_home`). Messages and sheets that show what the
// user named show `given`; everything that touches the file uses `resolved`.
struct GivenPath {
  GivenPath() = default;
  GivenPath(std::string text);  // NOLINT(google-explicit-constructor): a typed path converts
  GivenPath(const char* text) : GivenPath(std::string(text)) {}  // NOLINT

  std::string given;
  std::string resolved;
};

// The platform's normal form of a path: repeated separators and "." components dropped, no
// trailing separator, ".." kept as it is. A relative path stays relative; the empty path and a
// path of "." components only become ".".
std::string normal_path(std::string_view path);

// The absolute form of a path with every symbolic link resolved, as far as the path exists (the
// file a write to it reached); the absolute normal form when the system cannot tell. Never raises.
std::string resolved_path(std::string_view path);

// `directory` and `name` joined with the separator, in normal form: "." or "" joined to "a.xlsx"
// is "a.xlsx".
std::string join_path(std::string_view directory, std::string_view name);

// Whether the suffix of the path's last component, lower-cased, is ".xlsx". The suffix runs from
// the component's last "." on; a leading "." of the component starts none, so a last component of
// just ".xlsx" has no suffix. Trailing separators are not part of the last component.
bool output_suffix_is_xlsx(std::string_view path);

// Whether both paths exist and name the same file (the same device and inode), however they are
// spelled. Never raises: a path that cannot be examined is not the same file.
bool same_existing_file(const std::string& a, const std::string& b);

// Raises "Output path must not be one of the input files." when `output` is an existing file
// that is also one of `inputs` (`same_existing_file`): writing there would destroy that input.
void refuse_output_over_input(const std::string& output, std::initializer_list<std::string> inputs);

// Raises "Summary path must not be one of the input or output files." when `summary` names one of
// `files`: the same file as far as the paths exist (`resolved_path`), however they are spelled.
// Writing the run record there would replace that file.
void refuse_summary_over_files(const std::string& summary,
                               std::initializer_list<std::string> files);

// Whether nothing is at the path: it, or a folder on the way, does not exist (or the path loops or
// is too long). Any other failure to look (no permission on a folder above, say) is not taken for
// nothing, so that the reader reports it in the platform's words.
bool nothing_at(const std::string& path);

// The folder that holds the running program's file (symbolic links resolved); empty when the
// platform does not tell.
std::string program_directory();

// "config/apportionment_zips.xlsx" in the folder of the running program's file (relative to the
// working folder when the platform does not tell where the program is).
std::string default_apportionment_path();

}  // namespace ledgerloom
