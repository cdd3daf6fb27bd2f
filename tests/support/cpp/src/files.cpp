/*
 * Gives tests a scratch directory and whole-file helpers. TempDir creates a uniquely named folder
 * under the system temporary directory and removes it, with everything in it, when it goes out of
 * scope. The free functions read and write files as raw bytes, report a file's permission bits,
 * and list the entries of a directory whose names begin with ".velkor-".
 */
#include "test_support/files.hpp"

#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace test_support {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "marlisk-test-XXXXXX").string();
  // mkdtemp fills in the trailing XXXXXX in place, which is why the pattern is a mutable string
  // and path_ is taken from it afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // Directories that a test made read-only must be writable again to be emptied.
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Errors land in ec rather than being thrown, since a destructor must not throw; only
    // directories get their mode changed.
    if (it->is_directory(ec)) ::chmod(it->path().c_str(), 0700);
  }
  std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  // A file that cannot be opened yields an empty string rather than an error.
  out << in.rdbuf();
  return out.str();
}

void write_file(const std::filesystem::path& path, std::string_view contents) {
  std::ofstream(path, std::ios::binary) << contents;
}

mode_t mode_of(const std::filesystem::path& path) {
  struct stat status {};
  // (mode_t)-1 marks a path that cannot be stat'ed; otherwise the 07777 mask keeps the permission,
  // setuid, setgid and sticky bits and drops the file type.
  if (::stat(path.c_str(), &status) != 0) return static_cast<mode_t>(-1);
  return status.st_mode & 07777;
}

std::vector<std::string> temp_files_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".velkor-")) names.push_back(name);
  }
  return names;
}

}  // namespace test_support
