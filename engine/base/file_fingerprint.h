// What identifies an input file's content and state at the time of a run: its size, its
// modification time and the SHA-256 digest of its bytes.
#pragma once

#include <cstdint>
#include <string>

namespace ledgerloom {

struct FileFingerprint {
  std::uintmax_t size = 0;   // bytes
  std::string modified_utc;  // ISO 8601 in UTC to the second: "2024-01-05T10:11:12Z"
  std::string sha256;        // 64 lower-case hexadecimal digits
};

// Reads the whole file at `path` (used as given). Raises "Could not read {path}: {reason}." when
// it cannot be opened or read.
FileFingerprint fingerprint_file(const std::string& path);

}  // namespace ledgerloom
