#include "engine/tables/xlsx_archive.h"

#include <zip.h>

#include <memory>

#include "engine/base/error.h"
#include "engine/base/input_file.h"

namespace ledgerloom {
namespace {

constexpr std::string_view COMPOUND_FILE_SIGNATURE = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";

std::string byte_count_text(std::uint64_t bytes) {
  if (bytes % (std::uint64_t{1} << 30) == 0) return std::to_string(bytes >> 30) + " GiB";
  return std::to_string(bytes >> 20) + " MiB";
}

struct ZipFileClose {
  void operator()(zip_file_t* file) const {
    if (file != nullptr) zip_fclose(file);
  }
};

}  // namespace

XlsxArchive::XlsxArchive(const std::string& path) : path_(path) {
  {
    // Opened first on its own so that a folder, a missing permission or a compound file gets
    // a plain answer.
    InputFile file(path);
    char head[8] = {};
    const std::size_t got = file.read(head, sizeof head);
    if (std::string_view(head, got) == COMPOUND_FILE_SIGNATURE) {
      throw Error("Could not read " + path +
                  ": it is not an .xlsx workbook but a password-protected workbook or an older "
                  ".xls file; save it as an .xlsx workbook without a password and try again.");
    }
  }
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_file_create(path.c_str(), 0, -1, &error);
  if (source != nullptr) {
    zip_ = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (zip_ == nullptr) zip_source_free(source);
  }
  if (zip_ == nullptr) {
    const std::string reason = zip_error_strerror(&error);
    zip_error_fini(&error);
    throw Error("Could not read " + path + ": " + reason + ".");
  }
  zip_error_fini(&error);
}

XlsxArchive::~XlsxArchive() { zip_discard(zip_); }

bool XlsxArchive::has(const std::string& name) const {
  return zip_name_locate(zip_, name.c_str(), 0) >= 0;
}

std::uint64_t XlsxArchive::declared_size(const std::string& name) const {
  zip_stat_t stat;
  if (zip_stat(zip_, name.c_str(), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE)) return 0;
  return stat.size;
}

XmlPart XlsxArchive::part(const std::string& name, std::uint64_t limit) const {
  const zip_int64_t index = zip_name_locate(zip_, name.c_str(), 0);
  if (index < 0) {
    throw Error("Could not read " + path_ + ": there is no item named '" + name +
                "' in the archive.");
  }
  zip_stat_t stat;
  zip_stat_init(&stat);
  std::uint64_t packed = 0;
  if (zip_stat_index(zip_, static_cast<zip_uint64_t>(index), 0, &stat) == 0) {
    if (stat.valid & ZIP_STAT_COMP_SIZE) packed = stat.comp_size;
    if ((stat.valid & ZIP_STAT_SIZE) != 0) check_size(name, stat.size, packed, limit);
  }
  std::shared_ptr<zip_file_t> file(zip_fopen_index(zip_, static_cast<zip_uint64_t>(index), 0),
                                   ZipFileClose());
  if (!file) {
    throw Error("Could not read " + path_ + ": could not unpack its part " + name + " (" +
                zip_error_strerror(zip_get_error(zip_)) + ").");
  }
  auto inflated = std::make_shared<std::uint64_t>(0);
  const std::uint64_t declared = (stat.valid & ZIP_STAT_SIZE) != 0 ? stat.size : 0;
  return XmlPart{path_, name,
                 [this, file, inflated, name, packed, limit](char* buffer, std::size_t capacity) {
                   const zip_int64_t got = zip_fread(file.get(), buffer, capacity);
                   if (got < 0) {
                     throw Error("Could not read " + path_ + ": could not unpack its part " + name +
                                 " (" + zip_error_strerror(zip_file_get_error(file.get())) + ").");
                   }
                   *inflated += static_cast<std::uint64_t>(got);
                   check_size(name, *inflated, packed, limit);
                   return static_cast<std::size_t>(got);
                 },
                 declared};
}

void XlsxArchive::check_size(const std::string& name, std::uint64_t inflated, std::uint64_t packed,
                             std::uint64_t limit) const {
  if (inflated > limit) {
    throw Error("Could not read " + path_ + ": its part " + name + " unpacks to more than " +
                byte_count_text(limit) + ", more than this reader accepts.");
  }
  if (inflated > RATIO_CHECK_FLOOR && inflated / MAX_INFLATE_RATIO > packed) {
    throw Error("Could not read " + path_ + ": its part " + name + " unpacks to more than " +
                std::to_string(MAX_INFLATE_RATIO) +
                " times its packed size, which no real workbook does.");
  }
}

}  // namespace ledgerloom
