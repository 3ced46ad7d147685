#include "engine/workbook/xlsx_package.h"

#include <fcntl.h>
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <utility>

#include "engine/base/atomic_file.h"
#include "engine/base/error.h"
#include "engine/workbook/sheet_xml.h"

namespace ledgerloom {

namespace fs = std::filesystem;

// --- Package ----------------------------------------------------------------------------------

namespace {

// The worksheets are compressed with the storage-acceleration library's Deflate at its level 1:
// for a 1,000,000 x 12 sheet (590 MB of XML) it wrote 88 MB in 0.6 s of CPU, where zlib at level
// 1 took 2.4 s for 94 MB (and zlib's level 6 8.3 s for 63 MB). The small fixed parts go through
// libzip's zlib at this level.
constexpr int COMPRESSION_LEVEL = 1;

[[noreturn]] void fail(const fs::path& path, std::string_view description) {
  throw Error("Could not write " + path.string() + ": " + std::string(description) + ".");
}

[[noreturn]] void fail_with_errno(const fs::path& path, int error_number) {
  fail(path, std::strerror(error_number));
}

// The archive's side of the staged file: its descriptor and the first failure libzip met there.
struct ArchiveFile {
  int fd = -1;
  int system_error = 0;  // the first failing call's errno, reported in preference to libzip's
  zip_error_t error;

  ArchiveFile() { zip_error_init(&error); }
  ArchiveFile(const ArchiveFile&) = delete;
  ArchiveFile& operator=(const ArchiveFile&) = delete;
  ~ArchiveFile() { zip_error_fini(&error); }

  zip_int64_t record_failure(int zip_code) {
    if (system_error == 0) system_error = errno;
    zip_error_set(&error, zip_code, errno);
    return -1;
  }
};

// An unnamed file in the target's folder for the compressed worksheets, so that they take disk
// space rather than memory and never stay behind: a file without a name where the file system
// makes one, else a staging file unlinked at once.
struct ScratchFile {
  int fd = -1;
  std::optional<StagedFile> unlinked;  // owns `fd` when set
  ScratchFile() = default;
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  ~ScratchFile() {
    if (!unlinked && fd >= 0) ::close(fd);
  }
};

void create_scratch_file(ScratchFile& scratch, const fs::path& target, const fs::path& shown_path) {
  const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  scratch.fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (scratch.fd >= 0) return;
  scratch.unlinked.emplace(StagedFile::create(target, shown_path, O_RDWR));
  if (::unlink(scratch.unlinked->path().c_str()) != 0) fail_with_errno(shown_path, errno);
  scratch.unlinked->forget_name();
  scratch.fd = scratch.unlinked->fd();
}

void write_all(int fd, const char* bytes, std::size_t length, const fs::path& shown_path) {
  while (length > 0) {
    const ssize_t written = ::write(fd, bytes, length);
    if (written < 0) {
      if (errno == EINTR) continue;
      fail_with_errno(shown_path, errno);
    }
    bytes += written;
    length -= static_cast<std::size_t>(written);
  }
}

// Where one worksheet's Deflate data lies in the scratch file, and what libzip records for it.
struct CompressedPart {
  zip_uint64_t offset = 0;
  zip_uint64_t compressed_size = 0;
  zip_uint64_t size = 0;
  zip_uint32_t crc = 0;
};

// One raw Deflate stream (no header) with its level's working memory, reused for segment after
// segment.
class Deflater {
 public:
  Deflater() : level_memory_(new std::uint8_t[ISAL_DEF_LVL1_DEFAULT]()) {}
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // Deflates `xml` into `packed` as one piece of its part's Deflate stream, from empty history:
  // ended on a byte boundary by a sync flush; the `last` piece, the part's few closing tags, is
  // stored as it is in the stream's final block. Pieces made so join into one valid stream in
  // their order, whatever deflated each.
  void deflate_segment(std::string_view xml, bool last, PackedSegment& packed,
                       const fs::path& shown_path) {
    const auto* input = reinterpret_cast<const std::uint8_t*>(xml.data());
    packed.crc = crc32_gzip_refl(0, input, xml.size());
    packed.xml_size = xml.size();
    if (last) return store_final(xml, packed.bytes);
    isal_deflate_init(&stream_);
    stream_.level = COMPRESSION_LEVEL;
    stream_.level_buf = level_memory_.get();
    stream_.level_buf_size = ISAL_DEF_LVL1_DEFAULT;
    stream_.flush = SYNC_FLUSH;
    stream_.gzip_flag = IGZIP_DEFLATE;
    // Worksheet XML shrinks to about a seventh; the output grows when it needs to.
    std::string& out = packed.bytes;
    out.resize(xml.size() / 4 + 1024);
    std::size_t made = 0;
    std::size_t given = 0;
    while (true) {
      // The stream counts in 32 bits, so input is handed over in pieces of at most 1 GiB.
      if (stream_.avail_in == 0 && given < xml.size()) {
        const std::size_t piece = std::min<std::size_t>(xml.size() - given, std::size_t{1} << 30);
        stream_.next_in = const_cast<std::uint8_t*>(input + given);
        stream_.avail_in = static_cast<std::uint32_t>(piece);
        given += piece;
      }
      stream_.end_of_stream = 0;
      if (out.size() - made < 1024) out.resize(out.size() * 2);
      const std::size_t room =
          std::min<std::size_t>(out.size() - made, std::numeric_limits<std::uint32_t>::max());
      stream_.next_out = reinterpret_cast<std::uint8_t*>(out.data() + made);
      stream_.avail_out = static_cast<std::uint32_t>(room);
      if (isal_deflate(&stream_) != COMP_OK) fail(shown_path, "the compressor failed");
      made += room - stream_.avail_out;
      const bool all_given = given == xml.size() && stream_.avail_in == 0;
      // Room left over means the flush is complete.
      if (all_given && stream_.avail_out != 0) break;
    }
    out.resize(made);
  }

 private:
  // Stored blocks, the last one final: the library's output for a small final piece was seen to
  // differ from run to run, and stored bytes never do.
  static void store_final(std::string_view xml, std::string& out) {
    constexpr std::size_t MAX_STORED = 65535;
    out.clear();
    std::size_t at = 0;
    do {
      const std::size_t length = std::min(xml.size() - at, MAX_STORED);
      const bool final = at + length == xml.size();
      const auto n = static_cast<std::uint16_t>(length);
      // BFINAL and BTYPE 00 in the first bits of a byte, then LEN and its complement.
      const char header[5] = {static_cast<char>(final ? 1 : 0), static_cast<char>(n & 0xFF),
                              static_cast<char>(n >> 8), static_cast<char>(~n & 0xFF),
                              static_cast<char>((~n >> 8) & 0xFF)};
      out.append(header, sizeof header);
      out.append(xml.substr(at, length));
      at += length;
    } while (at < xml.size());
  }

  std::unique_ptr<std::uint8_t[]> level_memory_;
  isal_zstream stream_{};
};

// Deflaters for the threads that pack a sheet's segments at once, each lent to one at a time.
class DeflaterShelf {
 public:
  std::unique_ptr<Deflater> take() {
    std::lock_guard lock(mutex_);
    if (shelf_.empty()) return std::make_unique<Deflater>();
    std::unique_ptr<Deflater> deflater = std::move(shelf_.back());
    shelf_.pop_back();
    return deflater;
  }
  void put_back(std::unique_ptr<Deflater> deflater) {
    std::lock_guard lock(mutex_);
    shelf_.push_back(std::move(deflater));
  }

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<Deflater>> shelf_;
};

// Generates the worksheet part once, deflating its segments as they come (on the sheet's
// threads), and appends the Deflate data to the scratch file at `offset` in order; the part's
// CRC is the segments' CRCs combined.
CompressedPart compress_sheet(const StreamedSheet& sheet, DeflaterShelf& deflaters, int scratch_fd,
                              zip_uint64_t offset, const fs::path& shown_path) {
  CompressedPart part;
  part.offset = offset;
  generate_sheet_segments(
      sheet,
      [&](std::string_view xml, bool last, PackedSegment& packed) {
        std::unique_ptr<Deflater> deflater = deflaters.take();
        deflater->deflate_segment(xml, last, packed, shown_path);
        deflaters.put_back(std::move(deflater));
      },
      [&](PackedSegment& packed) {
        write_all(scratch_fd, packed.bytes.data(), packed.bytes.size(), shown_path);
        part.compressed_size += packed.bytes.size();
        part.crc = static_cast<zip_uint32_t>(
            crc32_combine64(part.crc, packed.crc, static_cast<z_off64_t>(packed.xml_size)));
        part.size += packed.xml_size;
      });
  return part;
}

// The archive's own source: writes go to the staged file, and no archive exists before, so
// libzip starts an empty one.
zip_int64_t archive_file_callback(void* user, void* data, zip_uint64_t length,
                                  zip_source_cmd_t command) {
  ArchiveFile& file = *static_cast<ArchiveFile*>(user);
  switch (command) {
    case ZIP_SOURCE_SUPPORTS:
      return ZIP_SOURCE_SUPPORTS_WRITABLE;
    case ZIP_SOURCE_STAT:
      // How a source tells libzip that no archive exists yet.
      zip_error_set(&file.error, ZIP_ER_READ, ENOENT);
      return -1;
    case ZIP_SOURCE_BEGIN_WRITE:
    case ZIP_SOURCE_ROLLBACK_WRITE:
    case ZIP_SOURCE_REMOVE:
    case ZIP_SOURCE_FREE:
      return 0;
    case ZIP_SOURCE_COMMIT_WRITE:
      // Synced and moved into place by `StagedWorkbook::commit` once the archive is closed.
      return 0;
    case ZIP_SOURCE_WRITE: {
      const char* bytes = static_cast<const char*>(data);
      zip_uint64_t left = length;
      while (left > 0) {
        const ssize_t written = ::write(file.fd, bytes, left);
        if (written < 0) {
          if (errno == EINTR) continue;
          return file.record_failure(ZIP_ER_WRITE);
        }
        bytes += written;
        left -= static_cast<zip_uint64_t>(written);
      }
      return static_cast<zip_int64_t>(length);
    }
    case ZIP_SOURCE_SEEK_WRITE: {
      const auto* args = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, length, &file.error);
      if (args == nullptr) return -1;
      if (::lseek(file.fd, args->offset, args->whence) < 0) return file.record_failure(ZIP_ER_SEEK);
      return 0;
    }
    case ZIP_SOURCE_TELL_WRITE: {
      const off_t offset = ::lseek(file.fd, 0, SEEK_CUR);
      if (offset < 0) return file.record_failure(ZIP_ER_TELL);
      return offset;
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&file.error, data, length);
    default:
      zip_error_set(&file.error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

// One worksheet entry: its finished Deflate data, read back from the scratch file. The data is
// described in full up front, so libzip copies it as it is and the entry needs no ZIP64 fields.
struct CompressedSource {
  ArchiveFile* file;  // where a failing read records its errno
  int scratch_fd;
  CompressedPart part;
  zip_uint64_t position = 0;
  zip_error_t error;

  CompressedSource(ArchiveFile& archive_file, int fd, const CompressedPart& compressed)
      : file(&archive_file), scratch_fd(fd), part(compressed) {
    zip_error_init(&error);
  }
  CompressedSource(const CompressedSource&) = delete;
  CompressedSource& operator=(const CompressedSource&) = delete;
  ~CompressedSource() { zip_error_fini(&error); }
};

zip_int64_t compressed_source_callback(void* user, void* data, zip_uint64_t length,
                                       zip_source_cmd_t command) {
  CompressedSource& source = *static_cast<CompressedSource*>(user);
  switch (command) {
    case ZIP_SOURCE_SUPPORTS:
      return ZIP_SOURCE_SUPPORTS_READABLE;
    case ZIP_SOURCE_OPEN:
      source.position = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      const zip_uint64_t wanted = std::min(length, source.part.compressed_size - source.position);
      zip_uint64_t filled = 0;
      while (filled < wanted) {
        const ssize_t n =
            ::pread(source.scratch_fd, static_cast<char*>(data) + filled, wanted - filled,
                    static_cast<off_t>(source.part.offset + source.position + filled));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          if (n == 0) errno = EIO;  // the scratch file is shorter than what was written to it
          if (source.file->system_error == 0) source.file->system_error = errno;
          zip_error_set(&source.error, ZIP_ER_READ, errno);
          return -1;
        }
        filled += static_cast<zip_uint64_t>(n);
      }
      source.position += filled;
      return static_cast<zip_int64_t>(filled);
    }
    case ZIP_SOURCE_CLOSE:
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* stat = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &source.error);
      if (stat == nullptr) return -1;
      zip_stat_init(stat);
      stat->valid |= ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC;
      stat->size = source.part.size;
      stat->comp_size = source.part.compressed_size;
      stat->comp_method = ZIP_CM_DEFLATE;
      stat->crc = source.part.crc;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&source.error, data, length);
    case ZIP_SOURCE_FREE:
      return 0;
    default:
      zip_error_set(&source.error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

struct ZipDiscard {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};

// A symbolic link at the path is followed, so the file it names is replaced, not the link.
fs::path resolve_target(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_symlink(path, ec)) return path;
  fs::path resolved = fs::weakly_canonical(path, ec);
  return ec ? path : resolved;
}

}  // namespace

void write_workbook(const fs::path& path, const std::vector<Sheet>& sheets) {
  std::vector<StreamedSheet> streamed;
  streamed.reserve(sheets.size());
  for (const Sheet& sheet : sheets) streamed.push_back(stream_sheet(sheet));
  write_streamed_workbook(path, streamed);
}

void write_streamed_workbook(const fs::path& path, const std::vector<StreamedSheet>& sheets) {
  stage_streamed_workbook(path, sheets).commit();
}

StagedWorkbook::StagedWorkbook(StagedFile file, CreatedFolders folders)
    : file_(std::move(file)), folders_(std::move(folders)) {}

void StagedWorkbook::commit() {
  file_.commit();
  folders_.keep();
}

void StagedWorkbook::commit_together(std::vector<StagedWorkbook*> workbooks) {
  std::vector<StagedFile*> files;
  for (StagedWorkbook* workbook : workbooks) files.push_back(&workbook->file_);
  ledgerloom::commit_together(files);
  for (StagedWorkbook* workbook : workbooks) workbook->folders_.keep();
}

std::vector<fs::path> remove_workbook_leftovers(const fs::path& path,
                                                std::vector<fs::path>* not_removed) {
  const fs::path target = resolve_target(path);
  if (!target.has_filename()) return {};
  return remove_dead_staging_files(target.parent_path(), {target.filename().string()}, not_removed);
}

void remove_leftovers_of(const std::vector<std::string>& paths, std::ostream& out) {
  std::vector<fs::path> not_removed;
  for (const std::string& path : paths) {
    for (const fs::path& removed : remove_workbook_leftovers(path, &not_removed)) {
      out << "Removed " << removed.string() << "\n";
    }
  }
  out << std::flush;
  if (!not_removed.empty()) throw Error("Could not remove " + not_removed.front().string() + ".");
}

StagedWorkbook stage_streamed_workbook(const fs::path& path,
                                       const std::vector<StreamedSheet>& sheets) {
  if (const StreamedSheet* sheet = overfull_sheet(sheets)) throw Error(overfull_sheet_text(*sheet));
  const fs::path target = resolve_target(path);

  std::error_code ec;
  CreatedFolders folders;
  if (const fs::path folder = target.parent_path(); !folder.empty()) {
    folders.create(folder, ec);
    if (ec) {
      throw Error("Could not create folder " + folder.string() + ": " + ec.message() + ".");
    }
  }
  // Refused up front as opening the path for writing would refuse it.
  if (fs::is_directory(target, ec)) fail_with_errno(path, EISDIR);
  refuse_folder_ending(path.string());
  if (fs::exists(target, ec) && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
    fail_with_errno(path, errno);
  }

  remove_workbook_leftovers(target);
  StagedFile staged = StagedFile::create(target, path, O_WRONLY);
  ArchiveFile file;
  file.fd = staged.fd();

  // The worksheets are generated and compressed once, before the archive is assembled.
  ScratchFile scratch;
  create_scratch_file(scratch, target, path);
  std::vector<std::unique_ptr<CompressedSource>> sheet_sources;
  {
    DeflaterShelf deflaters;
    zip_uint64_t offset = 0;
    for (const StreamedSheet& sheet : sheets) {
      const CompressedPart part = compress_sheet(sheet, deflaters, scratch.fd, offset, path);
      offset += part.compressed_size;
      sheet_sources.push_back(std::make_unique<CompressedSource>(file, scratch.fd, part));
    }
  }

  // Everything libzip reads while closing must outlive the archive handle declared below.
  const std::string fixed_parts[] = {
      content_types_xml(sheets.size()), root_rels_xml(), streamed_workbook_xml(sheets),
      workbook_rels_xml(sheets.size()),
      styles_xml(std::any_of(sheets.begin(), sheets.end(),
                             [](const StreamedSheet& sheet) { return sheet.four_decimals; }))};
  static constexpr const char* FIXED_NAMES[] = {"[Content_Types].xml", "_rels/.rels",
                                                "xl/workbook.xml", "xl/_rels/workbook.xml.rels",
                                                "xl/styles.xml"};

  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* output = zip_source_function_create(archive_file_callback, &file, &error);
  zip_t* opened =
      output ? zip_open_from_source(output, ZIP_CREATE | ZIP_TRUNCATE, &error) : nullptr;
  if (opened == nullptr) {
    if (output) zip_source_free(output);
    const std::string description = zip_error_strerror(&error);
    zip_error_fini(&error);
    fail(path, description);
  }
  zip_error_fini(&error);
  std::unique_ptr<zip_t, ZipDiscard> archive(opened);

  const auto report_failure = [&]() {
    if (file.system_error != 0) fail_with_errno(path, file.system_error);
    fail(path, zip_strerror(archive.get()));
  };
  const auto add_entry = [&](const char* name, zip_source_t* source) {
    if (source == nullptr) report_failure();
    const zip_int64_t index = zip_file_add(archive.get(), name, source, 0);
    if (index < 0) {
      zip_source_free(source);
      report_failure();
    }
    return static_cast<zip_uint64_t>(index);
  };

  for (std::size_t i = 0; i < std::size(fixed_parts); ++i) {
    const zip_uint64_t index = add_entry(
        FIXED_NAMES[i],
        zip_source_buffer(archive.get(), fixed_parts[i].data(), fixed_parts[i].size(), 0));
    if (zip_set_file_compression(archive.get(), index, ZIP_CM_DEFLATE,
                                 static_cast<zip_uint32_t>(COMPRESSION_LEVEL)) < 0) {
      report_failure();
    }
  }
  // Already compressed: the entries keep the default method, so libzip copies the data.
  for (std::size_t i = 0; i < sheet_sources.size(); ++i) {
    const std::string name = "xl/worksheets/sheet" + std::to_string(i + 1) + ".xml";
    add_entry(name.c_str(), zip_source_function(archive.get(), compressed_source_callback,
                                                sheet_sources[i].get()));
  }

  if (zip_close(archive.get()) < 0) report_failure();
  archive.release();  // zip_close freed it

  // Only a complete, durable file replaces the target.
  if (::fsync(file.fd) != 0) fail_with_errno(path, errno);
  return StagedWorkbook(std::move(staged), std::move(folders));
}

}  // namespace ledgerloom
