#pragma once

#include <filesystem>
#include <string>

// Certificates made once per test process with openssl, in a temporary directory that goes
// with the process: a CA and the leaves it issued, and a second, unrelated CA. Each leaf is in
// the directory as NAME.crt, NAME.key and NAME.chain.pem (leaf and CA):
//   leaf         adapter.test, localhost, 127.0.0.1 and ::1; extended key usage serverAuth
//   named        adapter.test only; serverAuth
//   client-auth  adapter.test only; clientAuth only
//   no-eku       adapter.test only; no extended key usage extension
namespace velkor::testing {

struct Pki {
  std::filesystem::path dir;
  std::filesystem::path ca;           // CA certificate, PEM
  std::filesystem::path other_ca;     // a CA that issued nothing here
  std::filesystem::path chain;        // leaf (names and addresses) and CA, PEM
  std::filesystem::path key;          // its key
  std::filesystem::path named_chain;  // leaf for adapter.test only, and CA
  std::filesystem::path named_key;

  static const Pki& get();
};

std::string read_text(const std::filesystem::path& path);

}  // namespace velkor::testing
