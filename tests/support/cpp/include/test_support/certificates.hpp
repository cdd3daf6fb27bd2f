#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "test_support/files.hpp"

// Certificates of any shape a verifier may meet, made at test time with the openssl command line
// rather than the TLS library under test.
namespace test_support {

struct Certificate {
  std::vector<std::uint8_t> der;
  std::filesystem::path pem;  // the certificate as the tool wrote it
  std::filesystem::path key;  // its private key, PEM
};

// A certificate's key.
struct Key {
  enum class Algorithm { Ec, Rsa, Dsa, Ed25519 };
  Algorithm algorithm = Algorithm::Ec;
  int bits = 256;  // EC: the NIST curve P-192, P-256 or P-384; RSA and DSA: the modulus

  static Key ec(int curve_bits) { return {Algorithm::Ec, curve_bits}; }
  static Key rsa(int bits) { return {Algorithm::Rsa, bits}; }
  static Key dsa(int bits) { return {Algorithm::Dsa, bits}; }
  static Key ed25519() { return {Algorithm::Ed25519, 0}; }
};

struct Validity {
  std::chrono::sys_seconds not_before{};
  std::chrono::sys_seconds not_after{};
};

// How a certificate is made. The defaults: an EC P-256 key, signed with SHA-256, version 3
// without extensions, valid from a day before it is made until two days after.
struct Shape {
  Key key = Key::ec(256);
  // The digest of the issuer's signature (sha256, sha384, sha512, sha1); an Ed25519 issuer has
  // none and ignores it.
  std::string digest = "sha256";
  // An RSA issuer signs with RSASSA-PSS: MGF1 and a salt as long as the digest, as the web PKI
  // expects, rather than openssl's longest salt.
  bool pss = false;
  int version = 3;  // 1 takes no extensions
  // Lines of an openssl extension section ("subjectAltName=DNS:a.example",
  // "1.2.3.4=critical,ASN1:NULL"), in the certificate's order; nothing else is added.
  std::vector<std::string> extensions = {};
  std::optional<Validity> validity = std::nullopt;
};

// Makes certificates in a directory of its own, removed with it. Not for use by two threads.
class Certificates {
 public:
  Certificates();

  Certificate issue(const std::string& common_name, const Shape& shape);  // self-signed
  Certificate issue(const std::string& common_name, const Shape& shape, const Certificate& issuer);

  // Self-signed, a CA (critical basicConstraints) allowed to sign certificates.
  Certificate ca(const std::string& common_name);
  Certificate self_signed(const std::string& common_name,
                          const std::vector<std::string>& extensions);
  Certificate issued(const std::string& common_name, const Certificate& issuer,
                     const std::vector<std::string>& extensions);
  // Self-signed, a server's certificate for one DNS name, valid only during 2019.
  Certificate expired(const std::string& common_name, const std::string& dns_name);
  // The certificates' PEM texts in order, as one file for a peer.
  std::filesystem::path chain(const std::vector<Certificate>& certificates);
  // DER bytes as a PEM file, written without parsing them: the way to serve a certificate that
  // openssl refuses to read.
  std::filesystem::path pem_file(const std::vector<std::uint8_t>& der);

 private:
  Certificate make(const std::string& common_name, const Shape& shape, const Certificate* issuer);
  std::filesystem::path new_key(const Key& key, const std::string& common_name,
                                const std::filesystem::path& request);
  std::filesystem::path next_path(const std::string& suffix);

  TempDir dir_;
  std::filesystem::path config_;
  std::map<int, std::filesystem::path> dsa_parameters_;  // by size: slow to make, so made once
  int made_ = 0;
};

// The certificate with the extension of OID 2.5.29.99 renamed to 2.5.29.<last_arc>: the way to
// repeat an extension, which openssl refuses to write. The signature no longer matches.
std::vector<std::uint8_t> renaming_extension(std::vector<std::uint8_t> der, std::uint8_t last_arc);

// openssl's SHA-256 fingerprint of a PEM certificate, "AB:CD:...".
std::string openssl_fingerprint(const std::filesystem::path& pem);

// The public key of a PEM private key, as openssl writes it.
std::string public_key_pem(const std::filesystem::path& key);

// The text with every LF preceded by CR.
std::string with_crlf(const std::string& text);

}  // namespace test_support
