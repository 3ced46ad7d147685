/*
 * Reads a file once from start to end in blocks, feeding each block to an OpenSSL SHA-256 digest
 * while counting its bytes. The modification time comes from the same open descriptor. Errors
 * leave through fail as exceptions, and the two small owner types release the descriptor and the
 * digest context on every way out.
 */
#include "engine/base/file_fingerprint.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>

#include "engine/base/error.h"

namespace ledgerloom {
namespace {

[[noreturn]] void fail(const std::string& path, const std::string& reason) {
  throw Error("Could not read " + path + ": " + reason + ".");
}

std::string iso_utc(std::time_t seconds) {
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

struct FileCloser {
  int fd;
  ~FileCloser() { ::close(fd); }
};

struct DigestFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

FileFingerprint fingerprint_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail(path, std::strerror(errno));
  // Declared right after the open succeeds, so that each later throw closes the descriptor.
  const FileCloser closer{fd};
  struct stat info {};
  // Asking the descriptor, not the path, keeps the time and the bytes on the same file even if the
  // path is replaced meanwhile.
  if (::fstat(fd, &info) != 0) fail(path, std::strerror(errno));

  const std::unique_ptr<EVP_MD_CTX, DigestFree> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    fail(path, "the SHA-256 digest is not available");
  }
  std::array<unsigned char, 1 << 16> buffer;
  std::uintmax_t size = 0;
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0) {
      // A signal interrupted the read before any data arrived, so it is tried again.
      if (errno == EINTR) continue;
      fail(path, std::strerror(errno));
    }
    if (got == 0) break;
    EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(got));
    size += static_cast<std::uintmax_t>(got);
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest;
  unsigned int digest_size = 0;
  EVP_DigestFinal_ex(context.get(), digest.data(), &digest_size);

  static constexpr char HEX[] = "0123456789abcdef";
  FileFingerprint print;
  print.size = size;  // the bytes digested, so size and digest describe the same content
  print.modified_utc = iso_utc(info.st_mtim.tv_sec);
  // Each byte gives two digits, high half first: 0xAF becomes "af". Only the digest_size bytes
  // written are used, 32 for SHA-256.
  for (unsigned int i = 0; i < digest_size; ++i) {
    print.sha256 += HEX[digest[i] >> 4];
    print.sha256 += HEX[digest[i] & 0xF];
  }
  return print;
}

}  // namespace ledgerloom
