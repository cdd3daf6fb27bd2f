#pragma once

#include <expected>
#include <filesystem>
#include <random>
#include <string>

#include "support/os.hpp"

namespace velkor_provisioning::platform::files {

// Where the six random characters of a temporary file's name come from.
class NameSource {
 public:
  virtual ~NameSource() = default;
  // Seeds the generator from the kernel's random source.
  virtual std::expected<void, support::os::IoError> reseed() = 0;
  // Six ASCII letters or digits.
  virtual std::string draw() = 0;
};

// Draws each character uniformly from the 62 ASCII letters and digits.
class RandomNames final : public NameSource {
 public:
  std::expected<void, support::os::IoError> reseed() override;
  std::string draw() override;

 private:
  std::mt19937_64 generator_;
};

// A temporary file that is removed again unless it was renamed to its target; the descriptor is
// closed in any case when the value goes.
class TempFile {
 public:
  static constexpr std::string_view kPrefix = ".velkor-";
  static constexpr int kMaxAttempts = 65536;

  // Creates kPrefix and six drawn characters in `dir` (joined to the working directory when
  // relative) exclusively, for reading and writing, with mode 0600. A name that exists already is
  // drawn again; the source is seeded before the first attempt and again before the fourth.
  static std::expected<TempFile, support::os::IoError> create_in(const std::filesystem::path& dir,
                                                                 NameSource& names);

  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&&) = delete;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile();

  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }

  // Renames the file over `target`; afterwards it is no longer removed.
  std::expected<void, support::os::IoError> persist(const std::filesystem::path& target);

 private:
  TempFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}

  int fd_;
  std::filesystem::path path_;
  bool persisted_ = false;
};

}  // namespace velkor_provisioning::platform::files
