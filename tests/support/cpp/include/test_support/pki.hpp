#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// Certificates made once per test process, in a temporary directory that goes with the process:
// a CA and the leaves it issued, and a second, unrelated CA. The leaves, by name:
//   leaf         adapter.test, localhost, 127.0.0.1 and ::1; extended key usage serverAuth
//   named        adapter.test only; serverAuth
//   client-auth  adapter.test only; clientAuth only
//   no-eku       adapter.test only; no extended key usage extension
namespace test_support {

struct PkiLeaf {
  std::filesystem::path certificate;  // PEM
  std::filesystem::path key;
  std::filesystem::path chain;  // the leaf and the CA, PEM
};

struct Pki {
  std::filesystem::path ca;           // CA certificate, PEM
  std::filesystem::path other_ca;     // a CA that issued nothing here
  std::filesystem::path chain;        // leaf (names and addresses) and CA, PEM
  std::filesystem::path key;          // its key
  std::filesystem::path named_chain;  // leaf for adapter.test only, and CA
  std::filesystem::path named_key;

  // One of the leaves listed above; throws for another name.
  const PkiLeaf& leaf(std::string_view name) const;

  static const Pki& get();
};

// A CA of the PKI as a parser meets it: 0 is Pki's CA, 1 the other one.
struct TestCa {
  std::string pem;                // as openssl writes it: LF line ends, 64 columns
  std::vector<std::uint8_t> der;  // the same certificate
  std::string private_key_pem;
  std::string public_key_pem;
};

const TestCa& test_ca(int index);

}  // namespace test_support
