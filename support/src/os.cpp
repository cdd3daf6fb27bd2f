/*
 * Wraps POSIX calls so that each returns std::expected with an IoError. errno is mapped to an
 * ErrorKind, and the error text combines the system description with the number. Reads, writes,
 * opens and getrandom retry on EINTR, and write_all and fill_random loop until their buffer is
 * fully handled. read_file stops once content would exceed kMaxFileSize.
 * open_closed_standard_streams puts /dev/null on any closed descriptor 0 to 2.
 */
#include "support/os.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/text.hpp"

namespace support::os {

// Any errno not listed maps to Other. InvalidData, UnexpectedEof and WriteZero arise only through
// IoError::custom.
ErrorKind kind_of_errno(int number) {
  switch (number) {
    case ENOENT:
      return ErrorKind::NotFound;
    case EACCES:
    case EPERM:
      return ErrorKind::PermissionDenied;
    case EEXIST:
      return ErrorKind::AlreadyExists;
    case EINTR:
      return ErrorKind::Interrupted;
    case EINVAL:
      return ErrorKind::InvalidInput;
    case ETIMEDOUT:
      return ErrorKind::TimedOut;
    case EAGAIN:
      return ErrorKind::WouldBlock;
    case ECONNREFUSED:
      return ErrorKind::ConnectionRefused;
    default:
      return ErrorKind::Other;
  }
}

std::string_view name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::NotFound:
      return "NotFound";
    case ErrorKind::PermissionDenied:
      return "PermissionDenied";
    case ErrorKind::AlreadyExists:
      return "AlreadyExists";
    case ErrorKind::Interrupted:
      return "Interrupted";
    case ErrorKind::InvalidInput:
      return "InvalidInput";
    case ErrorKind::InvalidData:
      return "InvalidData";
    case ErrorKind::UnexpectedEof:
      return "UnexpectedEof";
    case ErrorKind::WriteZero:
      return "WriteZero";
    case ErrorKind::TimedOut:
      return "TimedOut";
    case ErrorKind::WouldBlock:
      return "WouldBlock";
    case ErrorKind::ConnectionRefused:
      return "ConnectionRefused";
    case ErrorKind::Other:
      return "Other";
  }
  // This is reached only for a value outside the enumeration.
  return "Other";
}

std::string os_error_text(int number) {
  char buffer[256];
  // GNU strerror_r may return a static text instead of filling the buffer.
  const char* description = strerror_r(number, buffer, sizeof buffer);
  // The text reads as the description followed by "(os error N)".
  return fmt::format("{} (os error {})", description, number);
}

IoError IoError::from_errno(int number) {
  return IoError(kind_of_errno(number), number, os_error_text(number));
}

IoError IoError::last() {
  // errno is read here, so this must be called straight after the failing call, before anything
  // else can change errno.
  return from_errno(errno);
}

IoError IoError::custom(ErrorKind kind, std::string text) {
  return IoError(kind, std::nullopt, std::move(text));
}

IoError IoError::with_suffix(std::string_view suffix) const {
  return IoError(kind_, number_, text_ + std::string(suffix));
}

std::string IoError::debug() const {
  return fmt::format("IoError {{ kind: {}, message: {} }}", name(kind_), text::quoted(text_));
}

FileDescriptor::~FileDescriptor() {
  // A negative descriptor means none is held. The result of close is ignored.
  if (fd_ >= 0) ::close(fd_);
}

IoError file_too_large() {
  return IoError::custom(
      ErrorKind::InvalidData,
      fmt::format("the file is larger than {} MiB, the most that is read of one file",
                  kMaxFileSize / (1024 * 1024)));
}

std::expected<std::string, IoError> read_file(const std::filesystem::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(IoError::last());
  // The descriptor is closed on every return path below, including errors.
  const FileDescriptor file(fd);

  std::string content;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::last());
    }
    if (n == 0) return content;
    // The limit is checked before appending, so content never exceeds kMaxFileSize. A file of
    // exactly that size is still read.
    if (content.size() + static_cast<std::size_t>(n) > kMaxFileSize) {
      return std::unexpected(file_too_large());
    }
    content.append(buffer, static_cast<std::size_t>(n));
  }
}

std::expected<void, IoError> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // write may accept only part of the buffer. The remainder is sent again after remove_prefix.
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::last());
    }
    // Retrying would spin on a descriptor that takes nothing.
    if (n == 0) {
      return std::unexpected(IoError::custom(ErrorKind::WriteZero, "failed to write whole buffer"));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<void, IoError> write_all(int fd, std::span<const std::uint8_t> bytes) {
  return write_all(fd, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

bool is_terminal(int fd) {
  return ::isatty(fd) == 1;
}

std::expected<void, IoError> open_closed_standard_streams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    // Only failure with EBADF means the descriptor is closed. An open descriptor, or a failure
    // with any other errno, is left alone.
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free number is this one, since the lower ones are open by now.
    const int opened = ::open("/dev/null", O_RDWR);
    if (opened < 0) return std::unexpected(IoError::last());
    // If a different descriptor came back, it is closed so it does not stay open, and the call
    // fails.
    if (opened != fd) {
      ::close(opened);
      return std::unexpected(IoError::custom(ErrorKind::Other, "standard stream not reopened"));
    }
  }
  return {};
}

std::expected<void, IoError> fill_random(std::span<std::uint8_t> buffer) {
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    // With flags 0, getrandom may return fewer bytes than asked. The loop requests the rest until
    // the buffer is full.
    const ssize_t n = ::getrandom(buffer.data() + filled, buffer.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::last());
    }
    filled += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace support::os
