/*
 * Test helpers that make certificates by running the openssl and certtool command-line tools
 * through a shell and reading back the files they write. A single counter numbers every file
 * written under the object's directory, so the keys, requests, extension sections and PEMs of one
 * object never collide. The same counter also seeds the serial of issued certificates. Other
 * helpers turn these files into chains, hand-edited DER, fingerprints and CRLF text for tests. Any
 * command that exits non-zero throws with its combined output.
 */
#include "certificates.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace velkor_provisioning::testing {

namespace {

// The command's standard output and error; a failure ends the test with them.
std::string run(const std::string& command) {
  // Standard error is folded into the output, so a failure message shows both streams.
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run: " + command);
  std::string output;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    output.append(buffer, n);
  // pclose returns the command's exit status, and any non-zero status throws with everything the
  // command printed.
  if (::pclose(pipe) != 0) throw std::runtime_error("failed: " + command + "\n" + output);
  return output;
}

std::vector<std::uint8_t> der_of(const std::filesystem::path& pem) {
  // The DER file sits next to the PEM, with ".der" appended to the PEM's name.
  const auto der = pem.string() + ".der";
  run("openssl x509 -in " + pem.string() + " -outform DER -out " + der);
  const std::string bytes = read_file(der);
  return {bytes.begin(), bytes.end()};
}

}  // namespace

std::filesystem::path Certificates::next_path(const std::string& suffix) {
  // made_ is incremented before use, so the first name is "c1" plus the suffix, then "c2", and so
  // on.
  return dir_ / ("c" + std::to_string(++made_) + suffix);
}

Certificate Certificates::self_signed(const std::string& common_name,
                                      const std::vector<std::string>& extensions) {
  // A default Certificate has an empty pem path, which issued treats as a request for
  // self-signing.
  Certificate issuer_of_itself;
  return issued(common_name, issuer_of_itself, extensions);
}

Certificate Certificates::issued(const std::string& common_name, const Certificate& issuer,
                                 const std::vector<std::string>& extensions) {
  Certificate made;
  made.key = next_path(".key");
  made.pem = next_path(".pem");
  const auto request = next_path(".csr");
  const auto section = next_path(".cnf");
  {
    // The extensions go under a section named ext, which the signing command selects with
    // -extensions ext.
    std::ofstream out(section);
    out << "[ext]\n";
    for (const auto& extension : extensions)
      out << extension << "\n";
  }
  // Makes a new P-256 EC key with no passphrase and a request whose subject is just the CN, placed
  // inside single quotes in the command.
  run("openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj '/CN=" +
      common_name + "' -keyout " + made.key.string() + " -out " + request.string());
  // An empty issuer PEM means self-signed with the new key. Otherwise the issuer's certificate and
  // key sign it, with serial 1000 plus the counter: after the four next_path calls above, the
  // first certificate made gets serial 1004.
  const std::string signer = issuer.pem.empty() ? " -signkey " + made.key.string()
                                                : " -CA " + issuer.pem.string() + " -CAkey " +
                                                      issuer.key.string() + " -set_serial " +
                                                      std::to_string(1000 + made_);
  // The certificate is valid for two days.
  run("openssl x509 -req -days 2 -in " + request.string() + signer + " -extfile " +
      section.string() + " -extensions ext -out " + made.pem.string());
  made.der = der_of(made.pem);
  return made;
}

Certificate Certificates::expired(const std::string& common_name, const std::string& dns_name) {
  Certificate made;
  made.key = next_path(".key");
  made.pem = next_path(".pem");
  // A certtool template whose activation and expiration dates both lie in the past, so the
  // certificate is already expired when it is made.
  const auto templ = next_path(".tmpl");
  std::ofstream(templ) << "cn = \"" << common_name << "\"\ndns_name = \"" << dns_name
                       << "\"\nactivation_date = \"2019-01-01 00:00:00\"\n"
                       << "expiration_date = \"2020-01-01 00:00:00\"\nsigning_key\n"
                       << "tls_www_server\n";
  run("certtool --generate-privkey --key-type ecdsa --outfile " + made.key.string());
  run("certtool --generate-self-signed --load-privkey " + made.key.string() + " --template " +
      templ.string() + " --outfile " + made.pem.string());
  made.der = der_of(made.pem);
  return made;
}

// Concatenates the PEM files in the order given.
std::filesystem::path Certificates::chain(const std::vector<Certificate>& certificates) {
  const auto path = next_path(".chain.pem");
  std::ofstream out(path);
  for (const auto& certificate : certificates)
    out << read_file(certificate.pem);
  return path;
}

// Wraps raw DER bytes as PEM, with openssl's base64 between the BEGIN and END lines. This lets
// tests feed edited DER, such as the output of renaming_extension, to code that reads PEM.
std::filesystem::path Certificates::pem_file(const std::vector<std::uint8_t>& der) {
  const auto der_path = next_path(".der");
  std::ofstream(der_path, std::ios::binary)
      .write(reinterpret_cast<const char*>(der.data()), static_cast<std::streamsize>(der.size()));
  const auto path = next_path(".pem");
  std::ofstream(path) << "-----BEGIN CERTIFICATE-----\n"
                      << run("openssl base64 -in " + der_path.string())
                      << "-----END CERTIFICATE-----\n";
  return path;
}

// Overwrites a single byte at offset 4 of the first match, so no DER length changes. It throws
// when the pattern is absent.
std::vector<std::uint8_t> renaming_extension(std::vector<std::uint8_t> der, std::uint8_t last_arc) {
  // The DER of the OID 2.5.29.99: tag, length, and the arcs 2.5 (0x55), 29, 99.
  const std::vector<std::uint8_t> oid = {0x06, 0x03, 0x55, 0x1d, 0x63};
  const auto at = std::search(der.begin(), der.end(), oid.begin(), oid.end());
  if (at == der.end()) throw std::runtime_error("no extension 2.5.29.99 to rename");
  *(at + 4) = last_arc;
  return der;
}

std::string openssl_fingerprint(const std::filesystem::path& pem) {
  // The output has the form label=fingerprint. The code keeps the text after the first '=' and
  // strips trailing line ends.
  std::string line = run("openssl x509 -in " + pem.string() + " -noout -fingerprint -sha256");
  line = line.substr(line.find('=') + 1);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
    line.pop_back();
  return line;
}

// Inserts '\r' before each '\n', so "a\nb" becomes "a\r\nb".
std::string with_crlf(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

}  // namespace velkor_provisioning::testing
