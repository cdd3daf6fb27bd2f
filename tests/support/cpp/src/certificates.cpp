#include "test_support/certificates.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include "test_support/process.hpp"

namespace test_support {
namespace {

std::vector<std::uint8_t> der_of(const std::filesystem::path& pem) {
  const std::string bytes = output_of({"openssl", "x509", "-in", pem.string(), "-outform", "DER"});
  return {bytes.begin(), bytes.end()};
}

}  // namespace

std::filesystem::path Certificates::next_path(const std::string& suffix) {
  // One format rather than string additions, which g++ 12 at -O2 takes for overlapping copies.
  return dir_ / fmt::format("c{}{}", ++made_, suffix);
}

Certificate Certificates::ca(const std::string& common_name) {
  return self_signed(common_name,
                     {"basicConstraints=critical,CA:TRUE", "keyUsage=critical,keyCertSign"});
}

Certificate Certificates::self_signed(const std::string& common_name,
                                      const std::vector<std::string>& extensions) {
  const Certificate issuer_of_itself;
  return issued(common_name, issuer_of_itself, extensions);
}

Certificate Certificates::issued(const std::string& common_name, const Certificate& issuer,
                                 const std::vector<std::string>& extensions, KeyType key) {
  Certificate made;
  made.key = next_path(".key");
  made.pem = next_path(".pem");
  const auto request = next_path(".csr");
  const auto section = next_path(".cnf");
  {
    std::ofstream out(section);
    out << "[ext]\n";
    for (const auto& extension : extensions)
      out << extension << "\n";
  }
  std::vector<std::string> request_command = {"openssl", "req", "-new", "-newkey"};
  if (key == KeyType::Rsa2048) {
    request_command.insert(request_command.end(), {"rsa:2048"});
  } else {
    request_command.insert(request_command.end(), {"ec", "-pkeyopt", "ec_paramgen_curve:P-256"});
  }
  request_command.insert(request_command.end(), {"-nodes", "-subj", "/CN=" + common_name, "-keyout",
                                                 made.key.string(), "-out", request.string()});
  output_of(request_command);
  std::vector<std::string> sign = {
      "openssl", "x509",           "-req",           "-days",          "2",
      "-in",     request.string(), "-extfile",       section.string(), "-extensions",
      "ext",     "-out",           made.pem.string()};
  if (issuer.pem.empty()) {
    sign.insert(sign.end(), {"-signkey", made.key.string()});
  } else {
    sign.insert(sign.end(), {"-CA", issuer.pem.string(), "-CAkey", issuer.key.string(),
                             "-set_serial", std::to_string(1000 + made_)});
  }
  output_of(sign);
  made.der = der_of(made.pem);
  return made;
}

Certificate Certificates::expired(const std::string& common_name, const std::string& dns_name) {
  Certificate made;
  made.key = next_path(".key");
  made.pem = next_path(".pem");
  const auto templ = next_path(".tmpl");
  std::ofstream(templ) << "cn = \"" << common_name << "\"\ndns_name = \"" << dns_name
                       << "\"\nactivation_date = \"2019-01-01 00:00:00\"\n"
                       << "expiration_date = \"2020-01-01 00:00:00\"\nsigning_key\n"
                       << "tls_www_server\n";
  output_of(
      {"certtool", "--generate-privkey", "--key-type", "ecdsa", "--outfile", made.key.string()});
  output_of({"certtool", "--generate-self-signed", "--load-privkey", made.key.string(),
             "--template", templ.string(), "--outfile", made.pem.string()});
  made.der = der_of(made.pem);
  return made;
}

std::filesystem::path Certificates::chain(const std::vector<Certificate>& certificates) {
  const auto path = next_path(".chain.pem");
  std::ofstream out(path);
  for (const auto& certificate : certificates)
    out << read_file(certificate.pem);
  return path;
}

std::filesystem::path Certificates::pem_file(const std::vector<std::uint8_t>& der) {
  const auto der_path = next_path(".der");
  write_file(der_path, std::string(der.begin(), der.end()));
  const auto path = next_path(".pem");
  write_file(path, "-----BEGIN CERTIFICATE-----\n" +
                       output_of({"openssl", "base64", "-in", der_path.string()}) +
                       "-----END CERTIFICATE-----\n");
  return path;
}

std::vector<std::uint8_t> renaming_extension(std::vector<std::uint8_t> der, std::uint8_t last_arc) {
  // The DER of the OID 2.5.29.99: tag, length, and the arcs 2.5 (0x55), 29, 99.
  const std::vector<std::uint8_t> oid = {0x06, 0x03, 0x55, 0x1d, 0x63};
  const auto at = std::search(der.begin(), der.end(), oid.begin(), oid.end());
  if (at == der.end()) throw std::runtime_error("no extension 2.5.29.99 to rename");
  *(at + 4) = last_arc;
  return der;
}

std::string openssl_fingerprint(const std::filesystem::path& pem) {
  std::string line =
      output_of({"openssl", "x509", "-in", pem.string(), "-noout", "-fingerprint", "-sha256"});
  line = line.substr(line.find('=') + 1);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
    line.pop_back();
  return line;
}

std::string public_key_pem(const std::filesystem::path& key) {
  return output_of({"openssl", "pkey", "-in", key.string(), "-pubout"});
}

std::string with_crlf(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

}  // namespace test_support
