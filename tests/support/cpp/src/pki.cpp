/*
 * Builds the test PKI once per process and hands out paths and texts from it. Made creates two CAs
 * and four server leaves issued by the first. Pki::get copies the paths of the "leaf" and "named"
 * entries, and test_ca reads each CA's files into memory.
 */
#include "test_support/pki.hpp"

#include <array>
#include <map>
#include <stdexcept>

#include "test_support/certificates.hpp"

namespace test_support {
namespace {

struct Made {
  // Declared before ca and other_ca, whose initializers call it, so it is constructed first.
  Certificates maker;
  Certificate ca = maker.ca("ca");
  Certificate other_ca = maker.ca("other-ca");
  // std::less<> lets find take a string_view without building a string.
  std::map<std::string, PkiLeaf, std::less<>> leaves;

  Made() {
    add_leaf("leaf", "DNS:adapter.test,DNS:localhost,IP:127.0.0.1,IP:::1", "serverAuth");
    add_leaf("named", "DNS:adapter.test", "serverAuth");
    add_leaf("client-auth", "DNS:adapter.test", "clientAuth");
    add_leaf("no-eku", "DNS:adapter.test", "");
  }

  // `usage` is the extended key usage; empty leaves the extension out.
  void add_leaf(const std::string& name, const std::string& names, const std::string& usage) {
    std::vector<std::string> extensions = {"subjectAltName=" + names, "basicConstraints=CA:FALSE"};
    if (!usage.empty()) extensions.push_back("extendedKeyUsage=" + usage);
    const Certificate leaf = maker.issued(name, ca, extensions);
    // The chain is the leaf followed by the CA that issued it.
    leaves.emplace(name, PkiLeaf{leaf.pem, leaf.key, maker.chain({leaf, ca})});
  }
};

const Made& made() {
  // A function-local static is built on first use only, and thread-safely.
  static const Made certificates;
  return certificates;
}

TestCa texts_of(const Certificate& ca) {
  return {read_file(ca.pem), ca.der, read_file(ca.key), public_key_pem(ca.key)};
}

}  // namespace

const PkiLeaf& Pki::leaf(std::string_view name) const {
  const auto& leaves = made().leaves;
  const auto found = leaves.find(name);
  if (found == leaves.end()) throw std::out_of_range("no leaf " + std::string(name));
  return found->second;
}

const Pki& Pki::get() {
  static const Pki pki = [] {
    const auto& m = made();
    Pki p;
    p.ca = m.ca.pem;
    p.other_ca = m.other_ca.pem;
    p.chain = p.leaf("leaf").chain;
    p.key = p.leaf("leaf").key;
    p.named_chain = p.leaf("named").chain;
    p.named_key = p.leaf("named").key;
    return p;
  }();
  return pki;
}

const TestCa& test_ca(int index) {
  static const std::array<TestCa, 2> cas = {texts_of(made().ca), texts_of(made().other_ca)};
  // Index 0 is ca and 1 is other_ca; any other index throws std::out_of_range.
  return cas.at(static_cast<std::size_t>(index));
}

}  // namespace test_support
