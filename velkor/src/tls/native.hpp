#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "velkor/tls.hpp"

// The loader of the operating system's CA certificates.
namespace velkor::tls::native {

struct LoadResult {
  std::vector<Der> certs;
  std::vector<std::string> errors;  // one text per unreadable file or malformed certificate
};

// The PEM certificates of the bundle file and of the directory, when given. Of a directory only
// the files named as OpenSSL's hashed links are read (eight hexadecimal digits, '.', a number),
// so that the same certificate is not read again from its other names there.
LoadResult load_certs(const std::optional<std::filesystem::path>& file,
                      const std::optional<std::filesystem::path>& dir);

// The DER certificates of every CERTIFICATE block of PEM text, and the errors of the blocks that
// cannot be decoded, named after the source.
LoadResult parse_pem(std::string_view text, std::string_view source);

}  // namespace velkor::tls::native
