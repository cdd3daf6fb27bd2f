/*
 * Makes the test CAs by running the openssl command line in a fresh temporary directory and
 * reading back what it wrote. make_ca creates a self-signed EC P-256 certificate marked as a CA,
 * converts it to DER and extracts the public key, then returns PEM, DER and both key texts. The
 * directory is removed when make_ca returns. test_ca builds both CAs together on its first call
 * and keeps them in a function-local static.
 */
#include "test_certificates.hpp"

#include <stdlib.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace velkor_config::testing {

namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void run(const std::string& command) {
  // Error output is discarded, and any nonzero exit status throws with the command text.
  if (std::system((command + " 2>/dev/null").c_str()) != 0) {
    throw std::runtime_error("failed: " + command);
  }
}

class TemporaryDirectory {
 public:
  TemporaryDirectory() {
    const char* base = std::getenv("TMPDIR");
    // mkdtemp replaces the trailing XXXXXX in place, so after the call pattern holds the created
    // directory's path.
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/velkor-config-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TemporaryDirectory() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  // Copying is deleted so only one object ever removes the directory.
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

TestCa make_ca(const std::string& common_name) {
  const TemporaryDirectory dir;
  const std::string key = (dir.path() / "key.pem").string();
  const std::string cert = (dir.path() / "cert.pem").string();
  const std::string der = (dir.path() / "cert.der").string();
  const std::string pub = (dir.path() / "pub.pem").string();
  // The common name is placed inside single quotes in a shell command. -nodes leaves the private
  // key unencrypted so later reads need no passphrase.
  run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj '/CN=" +
      common_name + "' -addext basicConstraints=critical,CA:TRUE -keyout " + key + " -out " + cert);
  run("openssl x509 -in " + cert + " -outform DER -out " + der);
  run("openssl pkey -in " + key + " -pubout -out " + pub);
  const std::string der_bytes = read_file(der);
  return TestCa{read_file(cert), std::vector<std::uint8_t>(der_bytes.begin(), der_bytes.end()),
                read_file(key), read_file(pub)};
}

}  // namespace

const TestCa& test_ca(int index) {
  // Both CAs are made on the first call, whichever index it asks for. A failed openssl run throws
  // out of that first initialization.
  static const std::array<TestCa, 2> cas = {make_ca("Test CA one"), make_ca("Test CA two")};
  // at() throws std::out_of_range for any index other than 0 or 1.
  return cas.at(static_cast<std::size_t>(index));
}

}  // namespace velkor_config::testing
