// The archive of an .xlsx workbook, opened for reading its parts one at a time, each as a stream
// of chunks with bounds on how far it may inflate (see xlsx_reader.h for why these bounds).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/tables/xml_part.h"

struct zip;  // libzip's archive handle

namespace ledgerloom {

// Beyond RATIO_CHECK_FLOOR inflated bytes, a part may inflate to at most MAX_INFLATE_RATIO times
// its packed size.
inline constexpr std::uint64_t MAX_INFLATE_RATIO = 250;
inline constexpr std::uint64_t RATIO_CHECK_FLOOR = std::uint64_t{16} << 20;  // 16 MiB

class XlsxArchive {
 public:
  // Opens the workbook at `path`. Raises a message naming the path when it cannot be opened, when
  // it is a compound file (a password-protected workbook or an older .xls file) rather than an
  // archive, or when it is no archive.
  explicit XlsxArchive(const std::string& path);
  ~XlsxArchive();
  XlsxArchive(const XlsxArchive&) = delete;
  XlsxArchive& operator=(const XlsxArchive&) = delete;

  bool has(const std::string& name) const;
  // The name the archive holds `name` under: the name itself, or else one that differs from it
  // only in letter case (a package's part names compare without case); absent when there is none.
  std::optional<std::string> stored_name(const std::string& name) const;

  // Its inflated size as the archive's directory declares it; 0 when unknown.
  std::uint64_t declared_size(const std::string& name) const;

  // A part read in chunks, refused once it inflates beyond `limit` bytes or the ratio bound.
  // Raises when there is no part of that name. The part reads through this archive, so it must
  // not outlive it. With `ahead`, a second thread unpacks the part a few chunks ahead of its
  // reader (the same bytes, failures and refusals, at the same points); no other part of the
  // archive may be read while such a part lives.
  XmlPart part(const std::string& name, std::uint64_t limit, bool ahead = false) const;

 private:
  void check_size(const std::string& name, std::uint64_t inflated, std::uint64_t packed,
                  std::uint64_t limit) const;

  std::string path_;
  zip* zip_ = nullptr;
};

}  // namespace ledgerloom
