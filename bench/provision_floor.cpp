// The floor under `marlisk provision --system-ca --force` (bench/provision_floor.sh): the steps its
// write needs and nothing else, on the C library and Nettle alone. The configuration text, then a
// new Ed25519 seed from the kernel, each written to a temporary file in its target's directory,
// fsynced, handed to the probe service's group, given its mode and renamed over the target; then
// the access token of the seed's public key, as marlisk prints it to a pipe.
//   usage: bench_provision_floor CONFIG_PATH KEY_PATH PROBE_ID ADDRESS
#include <fcntl.h>
#include <nettle/eddsa.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

namespace {

// The service user whose group may read both files, as in velkor_provisioning's platform::files.
constexpr const char* kServiceUser = "hollvik_ostrelprobe";
constexpr mode_t kConfigMode = 0640;
constexpr mode_t kKeyMode = 0440;
constexpr std::size_t kSeedLength = 32;
constexpr std::size_t kUuidLength = 36;
// The probe id, ':', 52 base32 symbols of the public key, the check symbol and a newline.
constexpr std::size_t kTokenLength = kUuidLength + 1 + 52 + 1 + 1;

struct Failure {
  const char* step;
  int error;
};

Failure last_error(const char* step) {
  return Failure{step, errno};
}

[[noreturn]] void usage() {
  std::fputs("usage: bench_provision_floor CONFIG_PATH KEY_PATH PROBE_ID ADDRESS\n", stderr);
  std::exit(2);
}

// A temporary file beside its target, removed unless it was renamed into place.
class TempFile {
 public:
  static std::expected<TempFile, Failure> create_beside(const char* target) {
    TempFile file;
    const char* slash = std::strrchr(target, '/');
    const std::string_view dir = slash == nullptr ? "." : std::string_view(target, slash);
    const int length = std::snprintf(file.path_.data(), file.path_.size(), "%.*s/.velkor-XXXXXX",
                                     static_cast<int>(dir.size()), dir.data());
    if (length < 0 || static_cast<std::size_t>(length) >= file.path_.size()) {
      return std::unexpected(Failure{"temporary file name", ENAMETOOLONG});
    }
    file.fd_ = ::mkostemp(file.path_.data(), O_CLOEXEC);
    if (file.fd_ < 0) return std::unexpected(last_error("create temporary file"));
    return file;
  }

  TempFile(TempFile&& other) noexcept
      : path_(other.path_), fd_(std::exchange(other.fd_, -1)), renamed_(other.renamed_) {}
  TempFile& operator=(TempFile&&) = delete;
  ~TempFile() {
    if (fd_ < 0) return;
    if (!renamed_) ::unlink(path_.data());
    ::close(fd_);
  }

  int fd() const { return fd_; }

  std::expected<void, Failure> rename_to(const char* target) {
    if (::rename(path_.data(), target) != 0) return std::unexpected(last_error("rename"));
    renamed_ = true;
    return {};
  }

 private:
  TempFile() = default;

  std::array<char, 4096> path_{};
  int fd_ = -1;
  bool renamed_ = false;
};

// The group of the service user, none when there is no such user.
std::expected<std::optional<gid_t>, Failure> service_group() {
  std::array<char, 16384> buffer{};
  struct passwd entry {};
  struct passwd* found = nullptr;
  const int result = ::getpwnam_r(kServiceUser, &entry, buffer.data(), buffer.size(), &found);
  if (result != 0) return std::unexpected(Failure{"look up the service user", result});
  if (found == nullptr) return std::nullopt;
  return entry.pw_gid;
}

std::expected<void, Failure> write_atomic(const char* target, std::span<const std::uint8_t> bytes,
                                          mode_t mode, std::optional<gid_t> group) {
  auto temp = TempFile::create_beside(target);
  if (!temp) return std::unexpected(temp.error());
  while (!bytes.empty()) {
    const ssize_t written = ::write(temp->fd(), bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error("write"));
    }
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  while (::fsync(temp->fd()) != 0) {
    if (errno != EINTR) return std::unexpected(last_error("fsync"));
  }
  // As in marlisk, a writer that may not change the group keeps its own.
  if (group && ::fchown(temp->fd(), static_cast<uid_t>(-1), *group) != 0 && errno != EPERM) {
    return std::unexpected(last_error("fchown"));
  }
  // marlisk sets the mode by the temporary file's path; on the open file is the least it takes.
  if (::fchmod(temp->fd(), mode) != 0) return std::unexpected(last_error("fchmod"));
  return temp->rename_to(target);
}

// The probe id in its lower-case hyphenated form, or none when `text` is no such UUID.
std::optional<std::array<char, kUuidLength>> canonical_uuid(std::string_view text) {
  if (text.size() != kUuidLength) return std::nullopt;
  std::array<char, kUuidLength> id{};
  for (std::size_t i = 0; i < kUuidLength; ++i) {
    const char c = text[i];
    const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_place != (c == '-')) return std::nullopt;
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hyphen_place && !hex) return std::nullopt;
    id[i] = (c >= 'A' && c <= 'F') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return id;
}

// PROBE_ID ':' the public key in Crockford base32, most significant bit first and zero-filled,
// and the check symbol of the key's value modulo 37; the same computation as marlisk's.
std::string_view access_token(std::span<char, kTokenLength> out,
                              const std::array<char, kUuidLength>& id,
                              std::span<const std::uint8_t, ED25519_KEY_SIZE> public_key) {
  constexpr std::string_view kAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
  constexpr std::string_view kCheckSymbols = "0123456789ABCDEFGHJKMNPQRSTVWXYZ*~$=U";
  std::size_t at = 0;
  for (const char c : id)
    out[at++] = c;
  out[at++] = ':';
  unsigned pending = 0;
  int pending_bits = 0;
  for (const std::uint8_t byte : public_key) {
    pending = (pending << 8) | byte;
    pending_bits += 8;
    while (pending_bits >= 5) {
      pending_bits -= 5;
      out[at++] = kAlphabet[(pending >> pending_bits) & 31U];
    }
    pending &= (1U << pending_bits) - 1U;
  }
  if (pending_bits > 0) out[at++] = kAlphabet[(pending << (5 - pending_bits)) & 31U];
  unsigned remainder = 0;
  for (const std::uint8_t byte : public_key)
    remainder = (remainder * 256 + byte) % 37;
  out[at++] = kCheckSymbols[remainder];
  out[at++] = '\n';
  return std::string_view(out.data(), at);
}

// The seed, wiped when it goes, as marlisk wipes its copy.
struct Seed {
  std::array<std::uint8_t, kSeedLength> bytes{};
  ~Seed() { ::explicit_bzero(bytes.data(), bytes.size()); }
};

std::expected<std::string_view, Failure> provision(std::span<char, kTokenLength> token,
                                                   const char* config, const char* key,
                                                   const std::array<char, kUuidLength>& id,
                                                   std::string_view address) {
  // Once for both files, where marlisk looks the user up for each.
  const auto group = service_group();
  if (!group) return std::unexpected(group.error());

  std::array<char, 1024> text{};
  const int length = std::snprintf(
      text.data(), text.size(), "id = \"%.*s\"\n\n[transport]\naddress = \"%.*s\"\n",
      static_cast<int>(id.size()), id.data(), static_cast<int>(address.size()), address.data());
  if (length < 0 || static_cast<std::size_t>(length) >= text.size()) {
    return std::unexpected(Failure{"configuration text", E2BIG});
  }
  const auto text_bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()),
                                    static_cast<std::size_t>(length));
  if (auto written = write_atomic(config, text_bytes, kConfigMode, *group); !written) {
    return std::unexpected(written.error());
  }

  Seed seed;
  for (std::size_t filled = 0; filled < seed.bytes.size();) {
    const ssize_t n = ::getrandom(seed.bytes.data() + filled, seed.bytes.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error("getrandom"));
    }
    filled += static_cast<std::size_t>(n);
  }
  std::array<std::uint8_t, ED25519_KEY_SIZE> public_key{};
  ::ed25519_sha512_public_key(public_key.data(), seed.bytes.data());
  if (auto written = write_atomic(key, seed.bytes, kKeyMode, *group); !written) {
    return std::unexpected(written.error());
  }
  return access_token(token, id, public_key);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) usage();
  const auto id = canonical_uuid(argv[3]);
  if (!id) usage();
  std::array<char, kTokenLength> buffer{};
  const auto token = provision(buffer, argv[1], argv[2], *id, argv[4]);
  if (!token) {
    std::fprintf(stderr, "bench_provision_floor: %s: %s\n", token.error().step,
                 std::strerror(token.error().error));
    return 1;
  }
  return ::write(STDOUT_FILENO, token->data(), token->size()) == static_cast<ssize_t>(token->size())
             ? 0
             : 1;
}
