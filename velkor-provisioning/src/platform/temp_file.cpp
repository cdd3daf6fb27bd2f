/*
 * Makes temporary files that are either renamed into place or removed. create_in draws names from
 * a NameSource and opens each candidate with O_CREAT|O_EXCL, so an existing file is never taken
 * over, and returns a TempFile owning the descriptor. persist renames the file over its target,
 * and the destructor unlinks the file unless persist succeeded.
 */
#include "platform/temp_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include "support/text.hpp"

namespace velkor_provisioning::platform::files {

namespace {

using support::os::ErrorKind;
using support::os::IoError;

constexpr std::string_view kNameCharacters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kNameLength = 6;
// Three collisions in a row hint at a generator that repeats another writer's sequence.
constexpr int kReseedBeforeAttempt = 3;

IoError at_path(const IoError& error, const std::filesystem::path& path) {
  return error.with_suffix(" at path " + support::text::quoted(support::text::display(path)));
}

}  // namespace

std::expected<void, IoError> RandomNames::reseed() {
  std::array<std::uint8_t, 32> bytes{};
  if (auto filled = support::os::fill_random(bytes); !filled) {
    return std::unexpected(filled.error());
  }
  std::array<std::uint32_t, 8> words{};
  // The 32 kernel bytes become eight 32-bit words for seed_seq, which spreads them over the whole
  // mt19937_64 state.
  std::memcpy(words.data(), bytes.data(), sizeof words);
  std::seed_seq seed(words.begin(), words.end());
  generator_.seed(seed);
  return {};
}

std::string RandomNames::draw() {
  // Each of the six characters is one of 62, so a name is one of 62^6, about 5.7e10,
  // possibilities.
  std::uniform_int_distribution<std::size_t> pick(0, kNameCharacters.size() - 1);
  std::string name;
  for (std::size_t i = 0; i < kNameLength; ++i)
    name += kNameCharacters[pick(generator_)];
  return name;
}

std::expected<TempFile, IoError> TempFile::create_in(const std::filesystem::path& dir,
                                                     NameSource& names) {
  std::filesystem::path base = dir;
  if (base.is_relative()) {
    std::error_code ec;
    // A relative dir is made absolute once, so every candidate and every error names the same
    // absolute place.
    base = std::filesystem::current_path(ec) / dir;
    if (ec) return std::unexpected(at_path(IoError::from_errno(ec.value()), dir));
  }

  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    // attempt counts from zero, so 3 is the fourth try.
    if (attempt == 0 || attempt == kReseedBeforeAttempt) {
      if (auto seeded = names.reseed(); !seeded) {
        return std::unexpected(at_path(seeded.error(), base));
      }
    }
    std::filesystem::path candidate = base / (std::string(kPrefix) + names.draw());
    const int fd = ::open(candidate.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return TempFile(fd, std::move(candidate));
    // EEXIST only means the name is taken; any other open error ends the search and names the
    // candidate's path.
    if (errno == EEXIST) continue;
    return std::unexpected(at_path(IoError::last(), candidate));
  }
  return std::unexpected(
      at_path(IoError::custom(ErrorKind::AlreadyExists, "too many temporary files exist"), base));
}

TempFile::TempFile(TempFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      persisted_(std::exchange(other.persisted_, true)) {}

TempFile::~TempFile() {
  if (fd_ < 0) return;
  if (!persisted_) ::unlink(path_.c_str());  // a failed removal changes nothing for the caller
  ::close(fd_);
}

std::expected<void, IoError> TempFile::persist(const std::filesystem::path& target) {
  // When rename fails, persisted_ stays false, so the destructor still removes the temporary file.
  if (::rename(path_.c_str(), target.c_str()) != 0) return std::unexpected(IoError::last());
  persisted_ = true;
  return {};
}

}  // namespace velkor_provisioning::platform::files
