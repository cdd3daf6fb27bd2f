#include "support/os.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace support::os {
namespace {

TEST(IoError, ShowsTheSystemDescriptionAndNumber) {
  const IoError denied = IoError::from_errno(EACCES);
  EXPECT_EQ(denied.message(), "Permission denied (os error 13)");
  EXPECT_EQ(denied.kind(), ErrorKind::PermissionDenied);
  EXPECT_EQ(IoError::from_errno(EPERM).kind(), ErrorKind::PermissionDenied);
  EXPECT_EQ(IoError::from_errno(ENOENT).kind(), ErrorKind::NotFound);

  const IoError suffixed = denied.with_suffix(" at path \"/x\"");
  EXPECT_EQ(suffixed.message(), "Permission denied (os error 13) at path \"/x\"");
  EXPECT_EQ(suffixed.raw_os_error(), EACCES);
  EXPECT_EQ(suffixed.kind(), ErrorKind::PermissionDenied);
}

TEST(Random, FillsTheWholeBuffer) {
  std::array<std::uint8_t, 64> first{}, second{};
  ASSERT_TRUE(fill_random(first).has_value());
  ASSERT_TRUE(fill_random(second).has_value());
  EXPECT_NE(first, second);
}

}  // namespace
}  // namespace support::os
