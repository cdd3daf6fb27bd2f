#include "test_support/private_etc.hpp"

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "test_support/process.hpp"

namespace test_support {

std::string in_private_etc(const std::function<void()>& setup,
                           const std::function<std::string()>& body) {
  return in_child([&] {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", "/etc", "tmpfs", 0, "mode=0755") != 0) {
      return std::string("no private /etc: ") + std::strerror(errno) + "\n";
    }
    setup();
    return body();
  });
}

void write_etc_file(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path) << text;
}

}  // namespace test_support
