#include "engine/tables/xlsx_archive.h"

#include <isa-l/igzip_lib.h>
#include <zip.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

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

// Unpacks a part on a second thread, a few chunks ahead of its reader, so that inflating and
// scanning the XML overlap. Each call of the reader gets what the unpacking gives for a call of
// that size: the buffer filled but at the end. When the unpacking fails, how much it gives
// before the failure depends on the sizes it was asked for, so the reader's calls from there on
// go to the part opened afresh, unpacked as they come, just after the bytes it has had.
class ReadAhead {
 public:
  using Source = std::function<std::size_t(char*, std::size_t)>;

  ReadAhead(Source source, std::function<Source()> reopen)
      : source_(std::move(source)), reopen_(std::move(reopen)) {
    for (auto& chunk : chunks_) chunk.bytes.reset(new char[CHUNK_BYTES]);
    for (std::size_t i = 0; i < CHUNK_COUNT; ++i) free_.push_back(i);
    worker_ = std::thread([this] { unpack(); });
  }
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;
  ~ReadAhead() { stop(); }

  std::size_t read(char* buffer, std::size_t capacity) {
    if (direct_) return direct_(buffer, capacity);
    delivered_before_call_ = delivered_;
    std::size_t filled = 0;
    while (filled < capacity) {
      if (current_ == NONE) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !ready_.empty(); });
        current_ = ready_.front();
        ready_.pop_front();
        used_ = 0;
      }
      Chunk& chunk = chunks_[current_];
      if (chunk.failure) return read_directly(buffer, capacity);
      if (chunk.size == 0) break;  // the end: this chunk stays current for later calls
      const std::size_t n = std::min(capacity - filled, chunk.size - used_);
      std::memcpy(buffer + filled, chunk.bytes.get() + used_, n);
      filled += n;
      used_ += n;
      delivered_ += n;
      if (used_ == chunk.size) {
        std::lock_guard lock(mutex_);
        free_.push_back(current_);
        current_ = NONE;
        changed_.notify_all();
      }
    }
    return filled;
  }

 private:
  // From this call on, reads the part opened afresh, past the bytes of the earlier calls.
  std::size_t read_directly(char* buffer, std::size_t capacity) {
    stop();
    Source fresh = reopen_();
    std::unique_ptr<char[]> skipped(new char[CHUNK_BYTES]);
    for (std::uint64_t left = delivered_before_call_; left > 0;) {
      const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(left, CHUNK_BYTES));
      const std::size_t got = fresh(skipped.get(), wanted);
      if (got == 0) break;
      left -= got;
    }
    direct_ = std::move(fresh);
    return direct_(buffer, capacity);
  }

  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      changed_.notify_all();
    }
    if (worker_.joinable()) worker_.join();
  }

  static constexpr std::size_t CHUNK_BYTES = 256 * 1024;
  static constexpr std::size_t CHUNK_COUNT = 4;
  static constexpr std::size_t NONE = CHUNK_COUNT;

  struct Chunk {
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;  // 0: the part ends here, or it failed
    std::exception_ptr failure;
  };

  void unpack() {
    while (true) {
      std::size_t index;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return stopping_ || !free_.empty(); });
        if (stopping_) return;
        index = free_.front();
        free_.pop_front();
      }
      Chunk& chunk = chunks_[index];
      bool last = false;
      try {
        chunk.size = source_(chunk.bytes.get(), CHUNK_BYTES);
        last = chunk.size == 0;
      } catch (...) {
        chunk.size = 0;
        chunk.failure = std::current_exception();
        last = true;
      }
      std::lock_guard lock(mutex_);
      ready_.push_back(index);
      changed_.notify_all();
      if (last) return;
    }
  }

  Source source_;
  std::function<Source()> reopen_;
  Source direct_;                            // once unpacking ahead failed: the part opened afresh
  std::uint64_t delivered_ = 0;              // bytes the reader has had
  std::uint64_t delivered_before_call_ = 0;  // of those, before the current call
  Chunk chunks_[CHUNK_COUNT];
  std::size_t current_ = NONE;  // the chunk being read, owned by the reader
  std::size_t used_ = 0;        // its bytes already read
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::size_t> free_;   // chunks the unpacking may fill
  std::deque<std::size_t> ready_;  // filled chunks in order
  bool stopping_ = false;
  std::thread worker_;  // last: starts once the members above exist
};

// Inflates a part's packed Deflate bytes, as the archive holds them, and checks them against the
// CRC its directory gives, as the archive library does and with its words for the faults, only
// faster. It inflates in steps of one size, whatever the calls ask for, so that where damaged
// data fails does not depend on them: a call gets the bytes of the steps before the failing
// one. The call after the last bytes fails when the CRC differs.
class PackedInflate {
 public:
  using Fail = std::function<void(const std::string& reason)>;

  PackedInflate(std::shared_ptr<zip_file_t> packed, std::uint32_t crc, Fail fail)
      : packed_(std::move(packed)),
        crc_(crc),
        fail_(std::move(fail)),
        state_(std::make_unique<inflate_state>()),
        input_(new unsigned char[INPUT_BYTES]) {
    isal_inflate_init(state_.get());
    state_->crc_flag = ISAL_GZIP_NO_HDR;
  }

  // Fills the buffer but at the end, as the archive library does.
  std::size_t read(char* buffer, std::size_t capacity) {
    std::size_t filled = 0;
    while (filled < capacity) {
      if (served_ == held_) {
        if (finished_) break;
        if (capacity - filled >= STEP_BYTES) {
          filled += step(buffer + filled);
          continue;
        }
        if (!held_bytes_) held_bytes_.reset(new char[STEP_BYTES]);
        held_ = step(held_bytes_.get());
        served_ = 0;
        continue;
      }
      const std::size_t n = std::min(capacity - filled, held_ - served_);
      std::memcpy(buffer + filled, held_bytes_.get() + served_, n);
      served_ += n;
      filled += n;
    }
    if (filled == 0 && capacity > 0 && state_->crc != crc_) fail_("CRC error");
    return filled;
  }

 private:
  static constexpr std::size_t INPUT_BYTES = 64 * 1024;
  static constexpr std::size_t STEP_BYTES = 256 * 1024;

  // Inflates the next STEP_BYTES into `out`, fewer at the end.
  std::size_t step(char* out) {
    inflate_state& state = *state_;
    state.next_out = reinterpret_cast<unsigned char*>(out);
    state.avail_out = static_cast<std::uint32_t>(STEP_BYTES);
    while (!finished_ && state.avail_out > 0) {
      if (state.avail_in == 0 && !input_ended_) {
        const zip_int64_t got = zip_fread(packed_.get(), input_.get(), INPUT_BYTES);
        if (got < 0) fail_(zip_error_strerror(zip_file_get_error(packed_.get())));
        input_ended_ = got == 0;
        state.next_in = input_.get();
        state.avail_in = static_cast<std::uint32_t>(got);
      }
      const std::uint32_t room = state.avail_out;
      if (isal_inflate(&state) < 0) fail_("Zlib error: data error");
      if (state.block_state == ISAL_BLOCK_FINISH) {
        finished_ = true;
      } else if (input_ended_ && state.avail_in == 0 && state.avail_out == room) {
        // Packed bytes that end before the stream does: what they held is served, and the
        // checksum at the end reports the loss, as the archive library does.
        finished_ = true;
      }
    }
    return STEP_BYTES - state.avail_out;
  }

  std::shared_ptr<zip_file_t> packed_;
  std::uint32_t crc_;
  Fail fail_;
  std::unique_ptr<inflate_state> state_;
  std::unique_ptr<unsigned char[]> input_;
  bool input_ended_ = false;
  bool finished_ = false;
  std::unique_ptr<char[]> held_bytes_;  // a step's bytes for calls smaller than a step
  std::size_t held_ = 0;
  std::size_t served_ = 0;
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

std::optional<std::string> XlsxArchive::stored_name(const std::string& name) const {
  if (has(name)) return name;
  const zip_int64_t index = zip_name_locate(zip_, name.c_str(), ZIP_FL_NOCASE);
  if (index < 0) return std::nullopt;
  const char* stored = zip_get_name(zip_, static_cast<zip_uint64_t>(index), 0);
  if (stored == nullptr) return std::nullopt;
  return std::string(stored);
}

std::uint64_t XlsxArchive::declared_size(const std::string& name) const {
  zip_stat_t stat;
  if (zip_stat(zip_, name.c_str(), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE)) return 0;
  return stat.size;
}

XmlPart XlsxArchive::part(const std::string& name, std::uint64_t limit, bool ahead) const {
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
  // Deflate data that is neither encrypted nor without a CRC is inflated here from its packed
  // bytes; anything else by the archive library.
  const bool packed_deflate =
      (stat.valid & ZIP_STAT_COMP_METHOD) != 0 && stat.comp_method == ZIP_CM_DEFLATE &&
      (stat.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && stat.encryption_method == ZIP_EM_NONE &&
      (stat.valid & ZIP_STAT_CRC) != 0;
  const std::uint32_t crc = stat.crc;
  const auto open = [this, name, index, packed_deflate] {
    std::shared_ptr<zip_file_t> opened(
        zip_fopen_index(zip_, static_cast<zip_uint64_t>(index),
                        packed_deflate ? ZIP_FL_COMPRESSED : zip_flags_t{0}),
        ZipFileClose());
    if (!opened) {
      throw Error("Could not read " + path_ + ": could not unpack its part " + name + " (" +
                  zip_error_strerror(zip_get_error(zip_)) + ").");
    }
    return opened;
  };
  std::shared_ptr<zip_file_t> file = open();
  auto inflated = std::make_shared<std::uint64_t>(0);
  const std::uint64_t declared = (stat.valid & ZIP_STAT_SIZE) != 0 ? stat.size : 0;
  const auto unpacking = [this, name, packed_deflate,
                          crc](std::shared_ptr<zip_file_t> opened) -> ReadAhead::Source {
    if (packed_deflate) {
      auto inflate = std::make_shared<PackedInflate>(
          std::move(opened), crc, [this, name](const std::string& reason) {
            throw Error("Could not read " + path_ + ": could not unpack its part " + name + " (" +
                        reason + ").");
          });
      return
          [inflate](char* buffer, std::size_t capacity) { return inflate->read(buffer, capacity); };
    }
    return [this, name, opened](char* buffer, std::size_t capacity) {
      const zip_int64_t got = zip_fread(opened.get(), buffer, capacity);
      if (got < 0) {
        throw Error("Could not read " + path_ + ": could not unpack its part " + name + " (" +
                    zip_error_strerror(zip_file_get_error(opened.get())) + ").");
      }
      return static_cast<std::size_t>(got);
    };
  };
  ReadAhead::Source unpack = unpacking(file);
  if (ahead) {
    const auto reopen = [open, unpacking]() -> ReadAhead::Source { return unpacking(open()); };
    try {
      unpack = [reader = std::make_shared<ReadAhead>(unpack, reopen)](
                   char* buffer, std::size_t capacity) { return reader->read(buffer, capacity); };
    } catch (const std::system_error&) {
      // No second thread: the part is unpacked as it is read.
    }
  }
  // The bounds are checked as the reader receives the bytes, wherever they were unpacked.
  return XmlPart{path_, name,
                 [this, unpack = std::move(unpack), inflated, name, packed, limit](
                     char* buffer, std::size_t capacity) {
                   const std::size_t got = unpack(buffer, capacity);
                   *inflated += got;
                   check_size(name, *inflated, packed, limit);
                   return got;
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
