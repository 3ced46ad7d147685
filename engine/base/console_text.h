// Text from the inputs and the command line as the tools print it on a console.
#pragma once

#include <string>
#include <string_view>

namespace ledgerloom {

// `text` with every character that a console would act on or hide written visibly, so that a
// name or a cell can neither move the cursor, set a title nor start a line of its own:
// - C0 and C1 control characters and DEL: tab, line feed and carriage return as \t, \n, \r,
//   the others as \xNN (ESC as \x1b, U+0085 as \x85);
// - format characters (bidirectional overrides and isolates, zero-width characters, ...) and the
//   line and paragraph separators: \uNNNN, or \UNNNNNNNN above U+FFFF;
// - a byte that is not part of valid UTF-8: \xNN of the byte;
// - a backslash that would otherwise read as the start of one of these forms (followed by t, n,
//   r, x, u, U or a backslash): \\.
// Every other character, other backslashes and all printable text of any script, stays as it is;
// text without such characters comes back unchanged. A reader undoes the forms above to get the
// text back (U+0085 and the byte 0x85 both read \x85).
std::string console_text(std::string_view text);

}  // namespace ledgerloom
