/*
 * Loads a probe's Ed25519 signing seed from a file and builds its identity, and formats the two
 * ways loading can fail. read_key_file opens the path and hands the descriptor to read_all, which
 * fills a SecretBytes buffer until end of file. load then demands exactly kSeedLength bytes and
 * passes them to from_seed, which copies the seed into its own SecretBytes and derives the public
 * key from that copy. Seed bytes are only ever held in SecretBytes buffers here.
 */
#include "velkor/identity.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "ed25519.hpp"
#include "support/os.hpp"
#include "support/text.hpp"

namespace velkor::identity {

namespace {

using support::os::IoError;
using support::text::display;

// Reads the whole file into a secret buffer. A buffer that is outgrown is wiped when it is
// replaced.
std::expected<KeyFileBytes, IoError> read_all(int fd) {
  struct stat status {};
  // The starting capacity is the file size plus one, so the read that returns zero at end of file
  // has room and no doubling happens just to detect the end. Example: a 32-byte file gives max(64,
  // 33) = 64. When fstat fails or reports size zero, the buffer starts at 64 bytes.
  std::size_t capacity = 64;
  if (::fstat(fd, &status) == 0 && status.st_size > 0) {
    const auto size = std::min(static_cast<std::size_t>(status.st_size), support::os::kMaxFileSize);
    capacity = std::max(capacity, size + 1);
  }
  KeyFileBytes file{SecretBytes(capacity), 0};
  for (;;) {
    // Only the filled length is copied. The move assignment releases the old buffer, which
    // SecretBytes wipes before freeing.
    if (file.length == file.buffer.size()) {
      SecretBytes larger(file.buffer.size() * 2);
      std::memcpy(larger.data(), file.buffer.data(), file.length);
      file.buffer = std::move(larger);
    }
    const ssize_t n =
        ::read(fd, file.buffer.data() + file.length, file.buffer.size() - file.length);
    if (n < 0) {
      // A read interrupted by a signal is retried rather than reported.
      if (errno == EINTR) continue;
      return std::unexpected(IoError::last());
    }
    if (n == 0) return file;
    file.length += static_cast<std::size_t>(n);
    // A file that keeps growing past kMaxFileSize fails instead of being cut short.
    if (file.length > support::os::kMaxFileSize)
      return std::unexpected(support::os::file_too_large());
  }
}

}  // namespace

std::string Error::message() const {
  return std::visit(
      [](const auto& e) -> std::string {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, Unreadable>) {
          return fmt::format("read signing-key file {}: {}", display(e.path), e.error.message());
        } else {
          return fmt::format("signing-key file {} must be exactly {} bytes, found {}",
                             display(e.path), kSeedLength, e.found);
        }
      },
      kind());
}

std::string Error::debug() const {
  return std::visit(
      [](const auto& e) -> std::string {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, Unreadable>) {
          return fmt::format("Unreadable {{ path: {}, error: {} }}",
                             support::text::quoted(display(e.path)), e.error.debug());
        } else {
          return fmt::format("WrongLength {{ path: {}, found: {} }}",
                             support::text::quoted(display(e.path)), e.found);
        }
      },
      kind());
}

std::expected<KeyFileBytes, IoError> read_key_file(const std::filesystem::path& path) {
  // O_CLOEXEC keeps the descriptor from leaking into programs started by exec.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(IoError::last());
  const support::os::FileDescriptor file(fd);
  return read_all(file.get());
}

std::expected<ProbeIdentity, Error> ProbeIdentity::load(const std::filesystem::path& path) {
  auto file = read_key_file(path);
  if (!file) return std::unexpected(Error::Unreadable{path, std::move(file.error())});
  // A short file and one with extra bytes, such as a trailing newline, are both rejected.
  if (file->length != kSeedLength) {
    return std::unexpected(Error::WrongLength{path, file->length});
  }
  return from_seed(file->bytes().first<kSeedLength>());
}

ProbeIdentity ProbeIdentity::from_seed(std::span<const std::uint8_t, kSeedLength> seed) {
  // The identity keeps its own wiped-on-release copy of the seed, independent of the caller's
  // span. The key is derived from that copy.
  SecretBytes own(kSeedLength);
  std::memcpy(own.data(), seed.data(), kSeedLength);
  const PublicKey public_key = ed25519_public_key(own.bytes().first<kSeedLength>());
  return ProbeIdentity(std::move(own), public_key);
}

}  // namespace velkor::identity
