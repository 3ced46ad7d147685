// One XML part of a workbook archive as the readers receive it: a stream of bytes in chunks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace ledgerloom {

// Elements of a workbook part may nest at most this deep; deeper nesting is refused.
inline constexpr std::size_t MAX_XML_DEPTH = 256;

// One XML part being read: its bytes arrive in chunks.
struct XmlPart {
  std::string file;  // the workbook's path, for messages
  std::string name;  // the part's name inside the archive, for messages
  // Fills up to `capacity` bytes of `buffer` and returns how many; 0 at the end. May raise.
  std::function<std::size_t(char* buffer, std::size_t capacity)> read;
  // The inflated size the archive declares; 0 when unknown. Never trusted, only a hint for
  // reserving memory up front.
  std::uint64_t declared_size = 0;
};

}  // namespace ledgerloom
