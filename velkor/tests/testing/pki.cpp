/*
 * Builds a small certificate tree once per process with the openssl command line, in a fresh
 * temporary directory, and hands tests the paths they need. Pki::get fills a function-local static
 * on its first call, so every later call gets the same files. A second static removes the
 * directory at exit unless VELKOR_TEST_KEEP_PKI is set. make_leaf signs with ca.key and ca.pem, so
 * the CA named "ca" must exist before any leaf is made.
 */
#include "testing/pki.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace velkor::testing {
namespace {

void run(const std::string& command) {
  // Output is discarded, and any nonzero status from the shell becomes an exception naming the
  // command, so a failing openssl call fails the first get().
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
    throw std::runtime_error("failed: " + command);
  }
}

std::filesystem::path make_temp_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "velkor-pki-XXXXXX").string();
  // mkdtemp fills in the trailing XXXXXX in place, which is why pattern is passed as writable data
  // and then returned.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

}  // namespace

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

namespace {

void make_ca(const std::filesystem::path& dir, const std::string& name) {
  run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj '/CN=" +
      name + "' -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign" +
      " -keyout " + (dir / (name + ".key")).string() + " -out " + (dir / (name + ".pem")).string());
}

// `usage` is the extended key usage; empty leaves the extension out.
void make_leaf(const std::filesystem::path& dir, const std::string& name, const std::string& san,
               const std::string& usage = "serverAuth") {
  const auto d = dir.string() + "/";
  run("openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj '/CN=" + name +
      "' -keyout " + d + name + ".key -out " + d + name + ".csr");
  {
    std::ofstream ext(d + name + ".ext");
    // Every leaf is marked as not a CA; only the extended key usage line varies.
    ext << "subjectAltName=" << san << "\nbasicConstraints=CA:FALSE\n";
    if (!usage.empty()) ext << "extendedKeyUsage=" << usage << "\n";
  }
  run("openssl x509 -req -in " + d + name + ".csr -CA " + d + "ca.pem -CAkey " + d +
      "ca.key -CAcreateserial -days 2 -extfile " + d + name + ".ext -out " + d + name + ".crt");
  // The chain file holds the leaf followed by the CA, the order a server presents them in.
  std::ofstream(d + name + ".chain.pem") << read_text(d + name + ".crt") << read_text(d + "ca.pem");
}

struct Cleanup {
  std::filesystem::path dir;
  ~Cleanup() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

}  // namespace

const Pki& Pki::get() {
  static const Pki pki = [] {
    Pki p;
    p.dir = make_temp_dir();
    make_ca(p.dir, "ca");
    make_ca(p.dir, "other-ca");
    make_leaf(p.dir, "leaf", "DNS:adapter.test,DNS:localhost,IP:127.0.0.1,IP:::1");
    make_leaf(p.dir, "named", "DNS:adapter.test");
    make_leaf(p.dir, "client-auth", "DNS:adapter.test", "clientAuth");
    make_leaf(p.dir, "no-eku", "DNS:adapter.test", "");
    p.ca = p.dir / "ca.pem";
    p.other_ca = p.dir / "other-ca.pem";
    p.chain = p.dir / "leaf.chain.pem";
    p.key = p.dir / "leaf.key";
    p.named_chain = p.dir / "named.chain.pem";
    p.named_key = p.dir / "named.key";
    return p;
  }();
  // An empty path makes remove_all do nothing, so the files stay. cleanup is constructed after pki
  // and is therefore destroyed before it at exit.
  static const Cleanup cleanup{std::getenv("VELKOR_TEST_KEEP_PKI") ? "" : pki.dir};
  return pki;
}

}  // namespace velkor::testing
