// Reading JSON from the page strictly: a member name given twice in one object is refused.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

namespace ledgerloom::shell {

// Parses one JSON value. Throws `Error` with the reason when the text is not JSON, when any
// object at any depth names a member twice ("duplicate field `name`"), or when values nest deeper
// than `MAX_JSON_DEPTH`.
nlohmann::json parse_json_strictly(std::string_view text);

inline constexpr std::size_t MAX_JSON_DEPTH = 256;

}  // namespace ledgerloom::shell
