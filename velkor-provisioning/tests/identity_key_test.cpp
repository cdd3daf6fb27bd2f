/*
 * Tests that generate writes a 32-byte seed with mode 0440 at a path whose parent directories the
 * test never creates, and returns the public key that ProbeIdentity::load later derives from that
 * seed. A second call replaces the seed and leaves no temporary files. A child process with a zero
 * file-size limit shows that a failed write reports its error and keeps the old seed.
 */
#include "velkor_provisioning/platform/identity_key.hpp"

#include <sys/resource.h>

#include <csignal>

#include "test_support.hpp"

namespace velkor_provisioning::platform::identity_key {
namespace {

using velkor::identity::ProbeIdentity;
using velkor_provisioning::testing::in_child;
using velkor_provisioning::testing::mode_of;
using velkor_provisioning::testing::read_file;
using velkor_provisioning::testing::temp_files_in;
using velkor_provisioning::testing::TempDir;

TEST(GenerateIdentityKey, WritesASeedWhosePublicKeyIsReturned) {
  const TempDir dir;
  const auto path = dir / "var/lib/probe/probe-identity.key";

  const auto first = generate(path);
  ASSERT_TRUE(first.has_value()) << first.error().message();
  EXPECT_EQ(std::filesystem::file_size(path), 32U);
  EXPECT_EQ(mode_of(path), 0440U);
  const auto loaded = ProbeIdentity::load(path);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->public_key(), *first);

  // A second key replaces the first.
  const std::string first_seed = read_file(path);
  const auto second = generate(path);
  ASSERT_TRUE(second.has_value());
  EXPECT_NE(*second, *first);
  EXPECT_NE(read_file(path), first_seed);
  EXPECT_EQ(ProbeIdentity::load(path)->public_key(), *second);
  EXPECT_TRUE(temp_files_in(path.parent_path()).empty());
}

TEST(GenerateIdentityKey, AFailedWriteKeepsTheOldKey) {
  const TempDir dir;
  const auto path = dir / "probe-identity.key";
  const auto old = generate(path);
  ASSERT_TRUE(old.has_value());
  const std::string old_seed = read_file(path);

  const std::string report = in_child([&] {
    // Without this, SIGXFSZ would kill the child when the write goes past the limit; ignored, the
    // write instead fails with EFBIG, which is reported as "File too large".
    std::signal(SIGXFSZ, SIG_IGN);
    // A limit of zero bytes makes any write into a file fail, so generate fails at its temporary
    // file.
    const struct rlimit limit = {0, 0};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const auto result = generate(path);
    return result ? std::string("written") : result.error().message();
  });
  EXPECT_TRUE(report.starts_with("write temp file for " + path.string() + ": File too large"))
      << report;
  // The failed attempt leaves the key at the path byte for byte as it was.
  EXPECT_EQ(read_file(path), old_seed);
  EXPECT_TRUE(temp_files_in(dir.path()).empty());
}

}  // namespace
}  // namespace velkor_provisioning::platform::identity_key
