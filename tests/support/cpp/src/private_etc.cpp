#include "test_support/private_etc.hpp"

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "test_support/process.hpp"

namespace test_support {

namespace {

bool make_private(const std::filesystem::path& mount_point) {
  return ::mount(nullptr, mount_point.c_str(), nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// A tmpfs over /etc, in a child that has made its mounts private.
std::expected<void, std::string> mount_empty_etc() {
  if (auto made = make_mounts_private({"/etc"}); !made) return made;
  if (::mount("tmpfs", "/etc", "tmpfs", 0, "mode=0755") != 0) {
    return std::unexpected(std::string("cannot mount a tmpfs over /etc: ") + std::strerror(errno));
  }
  return {};
}

}  // namespace

std::expected<void, std::string> make_mounts_private(std::initializer_list<const char*> paths) {
  if (::unshare(CLONE_NEWNS) != 0) {
    return std::unexpected(std::string("no mount namespace of its own: ") + std::strerror(errno));
  }
  // A new namespace shares its mounts' propagation with the old one until they are made private.
  if (make_private("/")) return {};
  const std::string root_refused = std::strerror(errno);
  // A root that is no mount point (a chroot into a plain folder) cannot be named to make its
  // mount private. What is mounted over a path propagates only through the mount that holds it,
  // so the nearest mount point at or above each path does as well.
  for (const std::filesystem::path path : paths) {
    bool held = false;
    for (auto at = path; !held && at != at.root_path(); at = at.parent_path())
      held = make_private(at);
    if (!held) {
      return std::unexpected("no private mounts: / is no mount point (" + root_refused +
                             "), and neither is " + path.string() + " nor a folder between them");
    }
  }
  return {};
}

std::optional<std::string> why_no_private_etc() {
  const std::string reason = in_child([] {
    const auto mounted = mount_empty_etc();
    return mounted ? std::string() : mounted.error();
  });
  if (reason.empty()) return std::nullopt;
  return reason;
}

std::string in_private_etc(const std::function<void()>& setup,
                           const std::function<std::string()>& body) {
  return in_child([&] {
    if (auto mounted = mount_empty_etc(); !mounted) return mounted.error() + "\n";
    setup();
    return body();
  });
}

void write_etc_file(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path) << text;
}

}  // namespace test_support
