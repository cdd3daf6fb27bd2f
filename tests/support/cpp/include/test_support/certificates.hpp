#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support/files.hpp"

// Certificates of particular shapes, made at test time with openssl (certtool for an expired
// one): EC P-256 keys unless told otherwise, valid for two days.
namespace test_support {

struct Certificate {
  std::vector<std::uint8_t> der;
  std::filesystem::path pem;  // the certificate as the tool wrote it
  std::filesystem::path key;  // its private key, PEM
};

enum class KeyType { EcP256, Rsa2048 };

// Makes certificates in a directory of its own, removed with it. Extensions are written as in an
// openssl extension section ("subjectAltName=DNS:a.example"); without any, the certificate has
// none at all.
class Certificates {
 public:
  // Self-signed, a CA (critical basicConstraints) allowed to sign certificates.
  Certificate ca(const std::string& common_name);
  Certificate self_signed(const std::string& common_name,
                          const std::vector<std::string>& extensions);
  // RSA is there for the TLS 1.2 key exchanges that only an RSA server can choose.
  Certificate issued(const std::string& common_name, const Certificate& issuer,
                     const std::vector<std::string>& extensions, KeyType key = KeyType::EcP256);
  // Self-signed, not a CA, valid only during 2019, for one DNS name.
  Certificate expired(const std::string& common_name, const std::string& dns_name);
  // The certificates' PEM texts in order, as one file for a peer.
  std::filesystem::path chain(const std::vector<Certificate>& certificates);
  // DER bytes as a PEM file, written without parsing them: the way to serve a certificate that
  // openssl refuses to read.
  std::filesystem::path pem_file(const std::vector<std::uint8_t>& der);

 private:
  std::filesystem::path next_path(const std::string& suffix);

  TempDir dir_;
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
