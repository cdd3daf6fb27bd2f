#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

// Operating-system errors as values, whole-file reads and writes, terminal detection and random
// bytes.
namespace support::os {

// The kinds of I/O error that callers distinguish.
enum class ErrorKind {
  NotFound,
  PermissionDenied,
  AlreadyExists,
  Interrupted,
  InvalidInput,
  InvalidData,
  UnexpectedEof,
  WriteZero,
  TimedOut,
  WouldBlock,
  ConnectionRefused,
  Other,
};

class IoError {
 public:
  // The error of a system call: "{description} (os error {number})".
  static IoError from_errno(int number);
  static IoError last();
  // An error of the program's own with a kind and a fixed text.
  static IoError custom(ErrorKind kind, std::string text);

  // The same error with more text after its own (kind and number are kept).
  [[nodiscard]] IoError with_suffix(std::string_view suffix) const;

  ErrorKind kind() const { return kind_; }
  std::optional<int> raw_os_error() const { return number_; }
  const std::string& message() const { return text_; }
  // The developer form: "IoError { kind: NotFound, message: \"...\" }".
  std::string debug() const;

 private:
  IoError(ErrorKind kind, std::optional<int> number, std::string text)
      : kind_(kind), number_(number), text_(std::move(text)) {}

  ErrorKind kind_;
  std::optional<int> number_;
  std::string text_;
};

ErrorKind kind_of_errno(int number);
std::string_view name(ErrorKind kind);

// An open file descriptor, closed when the value goes away.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~FileDescriptor();

  int get() const { return fd_; }

 private:
  int fd_;
};

// "{description} (os error {number})", for example "Permission denied (os error 13)".
std::string os_error_text(int number);

// The most that is read of one file: far above any configuration, key, CA bundle or 3.x file,
// and a bound on what a device or an endless pipe named as a file can make the program hold.
inline constexpr std::size_t kMaxFileSize = 16 * 1024 * 1024;

// The error of a file that holds more than kMaxFileSize bytes.
IoError file_too_large();

// Reads the file from its start to its end, at most kMaxFileSize bytes; a pipe or another stream
// is read until it ends. Blocking.
std::expected<std::string, IoError> read_file(const std::filesystem::path& path);

// Writes every byte, unbuffered, repeating interrupted and partial calls; a call that writes
// nothing is the WriteZero error "failed to write whole buffer". Blocking.
std::expected<void, IoError> write_all(int fd, std::string_view bytes);
std::expected<void, IoError> write_all(int fd, std::span<const std::uint8_t> bytes);

bool is_terminal(int fd);

// Opens /dev/null on standard input, output or error when one of them is closed, so that no file
// the program opens later takes its number and receives what is printed there.
std::expected<void, IoError> open_closed_standard_streams();

// Fills the buffer from the kernel's random source, retrying interrupted and partial calls.
std::expected<void, IoError> fill_random(std::span<std::uint8_t> buffer);

}  // namespace support::os
