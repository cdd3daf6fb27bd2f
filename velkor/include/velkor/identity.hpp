#pragma once

#include <fmt/format.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <variant>

#include "support/error.hpp"
#include "support/os.hpp"
#include "support/uuid.hpp"
#include "velkor/secret_bytes.hpp"

// The probe's Ed25519 identity key and the access token derived from its public half.
namespace velkor::identity {

// A key file holds exactly this many bytes: the raw Ed25519 seed.
inline constexpr std::size_t kSeedLength = 32;

// The Ed25519 public key in its standard 32-byte encoding.
using PublicKey = std::array<std::uint8_t, 32>;

// The cases of Error.
struct ErrorCases {
  struct Unreadable {
    std::filesystem::path path;
    support::os::IoError error;
  };
  struct WrongLength {
    std::filesystem::path path;
    std::size_t found;  // the number of bytes the file holds
  };
  using Kind = std::variant<Unreadable, WrongLength>;
};

// Why a key file yields no identity.
class Error : public support::error::Cases<ErrorCases> {
 public:
  using Cases::Cases;

  std::string message() const;
  std::string debug() const;
};

// A key file's bytes in a buffer that is wiped, spare capacity included, when it is dropped.
struct KeyFileBytes {
  SecretBytes buffer;
  std::size_t length = 0;  // how many bytes of the buffer hold the file

  std::span<const std::uint8_t> bytes() const { return buffer.bytes().first(length); }
};

// Reads a whole key file, whatever its length; blocking.
std::expected<KeyFileBytes, support::os::IoError> read_key_file(const std::filesystem::path& path);

// The identity key in memory: the seed (wiped when the value is dropped) and the public key
// derived from it. Moved, never copied.
class ProbeIdentity {
 public:
  // Reads a key file; blocking.
  static std::expected<ProbeIdentity, Error> load(const std::filesystem::path& path);
  static ProbeIdentity from_seed(std::span<const std::uint8_t, kSeedLength> seed);

  ProbeIdentity(ProbeIdentity&&) noexcept = default;
  ProbeIdentity& operator=(ProbeIdentity&&) noexcept = default;

  const PublicKey& public_key() const { return public_key_; }

 private:
  ProbeIdentity(SecretBytes seed, const PublicKey& public_key)
      : seed_(std::move(seed)), public_key_(public_key) {}

  SecretBytes seed_;
  PublicKey public_key_;
};

// The text an administrator enters at the Quarn core server: the probe id, ':', the public key in
// Crockford base32 (52 characters) and its Crockford check symbol; 90 characters.
std::string access_token(const support::Uuid& probe_id, const PublicKey& public_key);

}  // namespace velkor::identity
