#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "support/error.hpp"
#include "support/os.hpp"

// Atomic file writing: a temporary file in the target's directory, synchronised, handed to the
// probe service's group, given its mode and renamed over the target.
namespace velkor_provisioning::platform::files {

// The system account under which the probe service runs.
inline constexpr std::string_view kServiceUser = "hollvik_ostrelprobe";

// The step of a temporary file that failed.
enum class TempFileStep { Create, Write, Rename };

// "create temp file in", "write temp file for" or "rename temp file to".
std::string_view to_string(TempFileStep step);

// The cases of Error.
struct ErrorCases {
  struct CreateDir {
    std::filesystem::path path;  // the directory whose creation failed
    support::os::IoError error;
  };
  struct TempFile {
    std::filesystem::path path;  // the target
    support::os::IoError error;
    TempFileStep step;
  };
  // Not raised by write_atomic: the kernel gave no random bytes for a new identity key.
  struct NoRandom {
    support::os::IoError error;
  };
  using Kind = std::variant<CreateDir, TempFile, NoRandom>;
};

class Error : public support::error::Cases<ErrorCases> {
 public:
  using Cases::Cases;

  std::string message() const;
  std::string debug() const;

  // The I/O error of the failed file operation, whose kind callers inspect; null for NoRandom,
  // which is no file operation.
  const support::os::IoError* io_error() const;
  // Whether the file operation was refused for want of permission.
  bool permission_denied() const;
};

// Replaces the file at `path` with exactly `contents` and the permission bits `mode`, creating
// missing parent directories; a reader sees the old file or the new one, never a part. Blocking.
std::expected<void, Error> write_atomic(const std::filesystem::path& path,
                                        std::span<const std::uint8_t> contents, mode_t mode);

inline std::expected<void, Error> write_atomic(const std::filesystem::path& path,
                                               std::string_view contents, mode_t mode) {
  return write_atomic(path,
                      std::span<const std::uint8_t>(
                          reinterpret_cast<const std::uint8_t*>(contents.data()), contents.size()),
                      mode);
}

// Logs a failed write at debug level and gives its text for the caller's error.
std::string write_error(const std::filesystem::path& path, const Error& error);

}  // namespace velkor_provisioning::platform::files
