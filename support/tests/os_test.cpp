/*
 * Tests the operating-system helpers. An IoError built from an errno value shows the system's
 * description followed by "(os error N)", maps the number to an ErrorKind, and keeps it through
 * with_suffix. write_all writes text and byte buffers in full through a descriptor and returns an
 * IoError on failure, and fill_random fills a byte buffer. Files live in a temporary directory,
 * and descriptors are held by FileDescriptor.
 */
#include "support/os.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "test_support/files.hpp"

namespace support::os {
namespace {

TEST(IoError, ShowsTheSystemDescriptionAndNumber) {
  const IoError denied = IoError::from_errno(EACCES);
  EXPECT_EQ(denied.message(), "Permission denied (os error 13)");
  EXPECT_EQ(denied.kind(), ErrorKind::PermissionDenied);
  // EPERM and EACCES both map to PermissionDenied.
  EXPECT_EQ(IoError::from_errno(EPERM).kind(), ErrorKind::PermissionDenied);
  EXPECT_EQ(IoError::from_errno(ENOENT).kind(), ErrorKind::NotFound);

  // The suffix only extends the message; the raw number and the kind stay.
  const IoError suffixed = denied.with_suffix(" at path \"/x\"");
  EXPECT_EQ(suffixed.message(), "Permission denied (os error 13) at path \"/x\"");
  EXPECT_EQ(suffixed.raw_os_error(), EACCES);
  EXPECT_EQ(suffixed.kind(), ErrorKind::PermissionDenied);
}

TEST(WriteAll, WritesEveryByteOfTextAndOfBytes) {
  const test_support::TempDir dir;
  const auto name = dir / "written";
  const FileDescriptor file(::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_GE(file.get(), 0);
  const std::string text(100000, 't');
  // The bytes include zero, 0xff and a lone 0x80, so they must be written unchanged rather than
  // treated as text.
  const std::vector<std::uint8_t> bytes{0, 0xff, '\n', 0x80};
  // Both writes finish before the file is read back, and their results follow each other in the
  // file.
  const bool text_written = write_all(file.get(), text).has_value();
  const bool bytes_written = write_all(file.get(), bytes).has_value();
  const auto content = read_file(name);
  EXPECT_TRUE(text_written);
  EXPECT_TRUE(bytes_written);
  ASSERT_TRUE(content.has_value());
  // The explicit length keeps the embedded zero byte, which would otherwise end the literal.
  EXPECT_EQ(*content, text + std::string("\0\xff\n\x80", 4));
}

TEST(WriteAll, ReportsTheSystemError) {
  // Every write to /dev/full fails with ENOSPC, which gives a known system error.
  const FileDescriptor full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  ASSERT_GE(full.get(), 0);
  const auto no_space = write_all(full.get(), "x");
  ASSERT_FALSE(no_space.has_value());
  EXPECT_EQ(no_space.error().message(), "No space left on device (os error 28)");

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  ::close(fds[1]);
  // Both ends are closed, so fds[1] names no open descriptor and the write fails with EBADF.
  const auto closed = write_all(fds[1], "x");
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(closed.error().raw_os_error(), EBADF);
  EXPECT_TRUE(write_all(fds[1], "").has_value()) << "nothing to write touches no descriptor";
}

TEST(Random, FillsTheWholeBuffer) {
  std::array<std::uint8_t, 64> first{}, second{};
  ASSERT_TRUE(fill_random(first).has_value());
  ASSERT_TRUE(fill_random(second).has_value());
  // Two independent 64-byte fills come out equal only with negligible chance.
  EXPECT_NE(first, second);
}

}  // namespace
}  // namespace support::os
