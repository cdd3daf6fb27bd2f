/*
 * Checks which owner and group write_atomic gives the file it writes. Each case runs in a child
 * whose private mount namespace shows a per-case passwd file and a shared group file as the user
 * database. A root writer gives the file the service user's primary group. A missing service user,
 * or a writer that may not change the group, keeps the writer's ownership and logs a DEBUG line. A
 * user entry that will not fit the lookup's largest buffer fails the write itself. The test also
 * checks that no case leaves a temp file behind.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cstring>

#include "test_support/files.hpp"
#include "test_support/log_capture.hpp"
#include "test_support/private_etc.hpp"
#include "test_support/process.hpp"
#include "velkor_provisioning/platform/files.hpp"

namespace velkor_provisioning::platform::files {
namespace {

using test_support::in_child;
using test_support::LogCapture;
using test_support::temp_files_in;
using test_support::TempDir;
using test_support::write_file;

// Runs `body` in a child whose private mount namespace shows the given files as /etc/passwd and
// /etc/group; the machine's user database stays as it is.
std::string with_user_database(const std::filesystem::path& passwd,
                               const std::filesystem::path& group,
                               const std::function<std::string()>& body) {
  // In a child, so the mount namespace and both bind mounts end with it.
  return in_child([&] {
    if (auto made = test_support::make_mounts_private({"/etc/passwd", "/etc/group"}); !made) {
      return made.error() + "\n";
    }
    // Bind-mounting over the two files changes what user lookups see in this namespace only.
    if (::mount(passwd.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(group.c_str(), "/etc/group", nullptr, MS_BIND, nullptr) != 0) {
      return fmt::format("no bind mount over the user database: {}\n", std::strerror(errno));
    }
    return body();
  });
}

// The GECOS field's length sets the size of the passwd entry, which the buffer cases rely on.
std::string service_user_line(std::size_t gecos_length) {
  // Gid 4343 is the service group in the shared group file, so "group=4343" shows that the group
  // was taken from this user.
  return fmt::format("hollvik_ostrelprobe:x:4242:4343:{}:/nonexistent:/usr/sbin/nologin\n",
                     std::string(gecos_length, 'g'));
}

TEST(ServiceGroup, GroupFollowsTheServiceUserInTheUserDatabase) {
  if (const auto reason = test_support::why_no_private_etc()) GTEST_SKIP() << *reason;
  struct Case {
    std::string name;
    std::optional<std::size_t> service_user_gecos;  // none: no such user
    bool unprivileged_writer;
    std::string expected;  // {path} stands for the target
  };
  const Case cases[] = {
      {"root writer", 8, false, "written owner=0 group=4343 mode=640\n"},
      {"no service user", std::nullopt, false,
       "written owner=0 group=0 mode=640\n"
       "DEBUG velkor_provisioning::platform::files: no service user; keeping the writer's group "
       "user=hollvik_ostrelprobe path={path}\n"},
      {"writer outside the group", 8, true,
       "written owner=65534 group=65534 mode=640\n"
       "DEBUG velkor_provisioning::platform::files: keeping the writer's ownership "
       "error=Operation not permitted (os error 1) path={path}\n"},
      // Larger than the first buffers: the lookup doubles its buffer until the entry fits.
      {"long user entry", 200'000, false, "written owner=0 group=4343 mode=640\n"},
      // Does not fit into 1 MiB: the lookup fails and so does the write.
      {"user entry beyond 1 MiB", 1'100'000, false,
       "write temp file for {path}: Numerical result out of range (os error 34)\n"},
  };

  // Opened to 0755 below so the unprivileged writer can reach the case folders.
  const TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  const std::string base =
      "root:x:0:0:root:/root:/bin/sh\n"
      "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n";
  // One group file serves all cases. Only the passwd file varies.
  write_file(dir / "group", "root:x:0:\nnogroup:x:65534:\nhollvik_ostrelprobe:x:4343:\n");

  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    // One passwd file per case, so the service user's presence and entry length differ from case
    // to case.
    const auto passwd = dir / fmt::format("passwd-{}", i);
    write_file(passwd,
               base + (c.service_user_gecos ? service_user_line(*c.service_user_gecos) : ""));
    const auto folder = dir / fmt::format("case-{}", i);
    // Each folder is then made 0777, so the unprivileged writer can create its temp file there.
    std::filesystem::create_directory(folder);
    ::chmod(folder.c_str(), 0777);
    const auto target = folder / "probe.toml";

    const std::string report = with_user_database(passwd, dir / "group", [&] {
      // The switch to uid/gid 65534 matches the "writer outside the group" case's expected owner.
      if (c.unprivileged_writer && !test_support::become_unprivileged()) {
        return std::string("no user switch");
      }
      const LogCapture events;
      const auto result = write_atomic(target, std::string_view("id = 1\n"), 0640);
      std::string out;
      if (result) {
        struct stat status {};
        ::stat(target.c_str(), &status);
        out = fmt::format("written owner={} group={} mode={:o}\n", status.st_uid, status.st_gid,
                          status.st_mode & 07777);
      } else {
        out = result.error().message() + "\n";
      }
      // Captured log lines follow the result, so the expected text includes any DEBUG line.
      for (const auto& line : events.lines())
        out += line + "\n";
      return out;
    });
    std::string expected = c.expected;
    // Only the first "{path}" is replaced, and each expected text holds at most one.
    if (const auto at = expected.find("{path}"); at != std::string::npos) {
      expected.replace(at, 6, target.string());
    }
    EXPECT_EQ(report, expected) << c.name;
    // Even a failed write, such as the lookup beyond 1 MiB, must leave no temp file in the folder.
    EXPECT_TRUE(temp_files_in(folder).empty()) << c.name;
  }
}

}  // namespace
}  // namespace velkor_provisioning::platform::files
