/*
 * Makes throwaway certificates and keys by running the openssl command line in a temporary
 * directory that has its own minimal configuration. Each issue goes through make, which has `req`
 * write a fresh key and request, then has `ca` sign the request with the certificate's own key or
 * with the issuer's. Every file name comes from one counter, so nothing the instance writes is
 * overwritten. The helpers after the class read or derive what a test compares against: the DER
 * bytes, a fingerprint, a public key, or a PEM file rebuilt from edited DER.
 */
#include "test_support/certificates.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <string_view>

#include "test_support/process.hpp"

namespace test_support {
namespace {

using std::chrono::days;
using std::chrono::sys_seconds;

// Decoded here: `openssl x509 -outform DER` would cost more than making the certificate.
std::vector<std::uint8_t> der_of(const std::filesystem::path& pem) {
  // Only the first certificate is decoded: `find` stops at the first BEGIN line and the first END
  // line.
  const std::string text = read_file(pem);
  const std::string begin = "-----BEGIN CERTIFICATE-----";
  const auto start = text.find(begin);
  const auto end = text.find("-----END CERTIFICATE-----");
  if (start == std::string::npos || end == std::string::npos || end < start) {
    throw std::runtime_error("no certificate in " + pem.string());
  }
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<std::uint8_t> der;
  std::uint32_t bits = 0;
  int count = 0;
  for (const char c :
       std::string_view(text).substr(start + begin.size(), end - start - begin.size())) {
    const auto value = kAlphabet.find(c);
    if (value == std::string_view::npos) continue;  // line ends and '=' padding
    // Each base64 character adds 6 bits, and a byte is taken once 8 or more are held. For example,
    // the first character leaves 6 bits and the second makes 12, so the top 8 are emitted and 4
    // remain. Bits shifted out past 32 are never read, because `bits >> count` with count below 8
    // only looks at the low 14 bits.
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    if ((count += 6) >= 8) {
      count -= 8;
      der.push_back(static_cast<std::uint8_t>(bits >> count));
    }
  }
  // Bits left over at the end, fewer than 8, are padding and are dropped.
  return der;
}

// As `openssl ca -startdate` takes it; the tool writes UTCTime up to 2049, as RFC 5280 asks.
std::string generalized_time(sys_seconds at) {
  const auto day = std::chrono::floor<days>(at);
  const std::chrono::year_month_day date{day};
  const std::chrono::hh_mm_ss time{at - day};
  // Midnight on the first of January 2019 becomes "20190101000000Z": a four-digit year, then two
  // digits each for month, day, hour, minute and second.
  return fmt::format("{:04}{:02}{:02}{:02}{:02}{:02}Z", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                     time.hours().count(), time.minutes().count(), time.seconds().count());
}

Validity default_validity() {
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  // The certificate is valid from one day before the current whole second until two days after it.
  return {now - days(1), now + days(2)};
}

}  // namespace

Certificates::Certificates() : config_(dir_ / "openssl.cnf") {
  // Our own configuration rather than the system's: `req` wants a name section even with
  // -subj, and `ca` a database and a serial file, unused with random serials. The policy keeps
  // the requested common name and nothing else.
  write_file(config_, fmt::format("[req]\n"
                                  "distinguished_name = request_name\n"
                                  "[request_name]\n"
                                  "[ca]\n"
                                  "default_ca = throwaway\n"
                                  "[throwaway]\n"
                                  "database = {0}/index.txt\n"
                                  "serial = {0}/serial\n"
                                  "new_certs_dir = {0}\n"
                                  "policy = throwaway_policy\n"
                                  "unique_subject = no\n"
                                  "[throwaway_policy]\n"
                                  "commonName = supplied\n",
                                  dir_.path().string()));
  // `ca` needs the database file to exist. An empty file is a database with no entries.
  write_file(dir_ / "index.txt", "");
}

std::filesystem::path Certificates::next_path(const std::string& suffix) {
  // One format rather than string additions, which g++ 12 at -O2 takes for overlapping copies.
  return dir_ / fmt::format("c{}{}", ++made_, suffix);
}

Certificate Certificates::issue(const std::string& common_name, const Shape& shape) {
  return make(common_name, shape, nullptr);
}

Certificate Certificates::issue(const std::string& common_name, const Shape& shape,
                                const Certificate& issuer) {
  return make(common_name, shape, &issuer);
}

std::filesystem::path Certificates::new_key(const Key& key, const std::string& common_name,
                                            const std::filesystem::path& request) {
  std::vector<std::string> generate;
  switch (key.algorithm) {
    case Key::Algorithm::Ec:
      // The curve name comes from the bit count: 256 gives "ec_paramgen_curve:P-256".
      generate = {"ec", "-pkeyopt", fmt::format("ec_paramgen_curve:P-{}", key.bits)};
      break;
    case Key::Algorithm::Rsa:
      generate = {fmt::format("rsa:{}", key.bits)};
      break;
    case Key::Algorithm::Dsa: {
      // DSA parameters are generated once for each bit size and kept in the map. A new entry
      // starts with an empty path, which is what triggers generation.
      auto& parameters = dsa_parameters_[key.bits];
      if (parameters.empty()) {
        parameters = next_path(".dsaparam");
        output_of({"openssl", "genpkey", "-genparam", "-algorithm", "DSA", "-pkeyopt",
                   fmt::format("dsa_paramgen_bits:{}", key.bits), "-out", parameters.string()});
      }
      generate = {"dsa:" + parameters.string()};
      break;
    }
    case Key::Algorithm::Ed25519:
      generate = {"ed25519"};
      break;
  }
  const auto path = next_path(".key");
  std::vector<std::string> argv = {"openssl",        "req",  "-config",
                                   config_.string(), "-new", "-newkey"};
  argv.insert(argv.end(), generate.begin(), generate.end());
  // -nodes leaves the key unencrypted, so the later `ca -keyfile` can read it without a
  // passphrase. The same run writes both the key and the request.
  argv.insert(argv.end(), {"-nodes", "-subj", "/CN=" + common_name, "-keyout", path.string(),
                           "-out", request.string()});
  output_of(argv);
  return path;
}

Certificate Certificates::make(const std::string& common_name, const Shape& shape,
                               const Certificate* issuer) {
  // Only versions 1 and 3 are accepted, and a version 1 certificate with extensions throws before
  // any file is written.
  if (shape.version != 1 && shape.version != 3) throw std::invalid_argument("version 1 or 3");
  if (shape.version == 1 && !shape.extensions.empty()) {
    throw std::invalid_argument("a version 1 certificate has no extensions");
  }
  Certificate made;
  const auto request = next_path(".csr");
  made.key = new_key(shape.key, common_name, request);
  made.pem = next_path(".pem");
  const Validity validity = shape.validity.value_or(default_validity());
  // Random serials: the same issuer name recurs across instances, and a serial should not.
  std::vector<std::string> sign = {"openssl",
                                   "ca",
                                   "-batch",
                                   "-config",
                                   config_.string(),
                                   "-notext",
                                   "-rand_serial",
                                   "-in",
                                   request.string(),
                                   "-out",
                                   made.pem.string(),
                                   "-startdate",
                                   generalized_time(validity.not_before),
                                   "-enddate",
                                   generalized_time(validity.not_after),
                                   "-md",
                                   shape.digest};
  if (issuer == nullptr) {
    // Self-signed: the request is signed with the key that was just made for it.
    sign.insert(sign.end(), {"-selfsign", "-keyfile", made.key.string()});
  } else {
    sign.insert(sign.end(), {"-cert", issuer->pem.string(), "-keyfile", issuer->key.string()});
  }
  if (shape.pss) {
    sign.insert(sign.end(),
                {"-sigopt", "rsa_padding_mode:pss", "-sigopt", "rsa_pss_saltlen:digest"});
  }
  // Without an extension section `ca` writes version 1.
  if (shape.version == 3) {
    const auto section = next_path(".ext");
    // `ca` adds key identifiers unless told not to; a line of the caller's own comes later and
    // wins.
    std::string text = "[ext]\nsubjectKeyIdentifier=none\nauthorityKeyIdentifier=none\n";
    // Each extension becomes one line of the [ext] section, in the caller's order.
    for (const auto& extension : shape.extensions)
      text += extension + "\n";
    write_file(section, text);
    sign.insert(sign.end(), {"-extfile", section.string(), "-extensions", "ext"});
  }
  output_of(sign);
  // The DER is taken from the PEM that `ca` wrote (with -notext it holds only the certificate), so
  // both forms describe the same certificate.
  made.der = der_of(made.pem);
  return made;
}

Certificate Certificates::ca(const std::string& common_name) {
  // The CA flag and key usage are both marked critical. The certificate is self-signed with
  // whatever the default Shape gives for everything else.
  return self_signed(common_name,
                     {"basicConstraints=critical,CA:TRUE", "keyUsage=critical,keyCertSign"});
}

Certificate Certificates::self_signed(const std::string& common_name,
                                      const std::vector<std::string>& extensions) {
  return issue(common_name, {.extensions = extensions});
}

Certificate Certificates::issued(const std::string& common_name, const Certificate& issuer,
                                 const std::vector<std::string>& extensions) {
  return issue(common_name, {.extensions = extensions}, issuer);
}

Certificate Certificates::expired(const std::string& common_name, const std::string& dns_name) {
  using namespace std::chrono;
  // These dates are fixed, so not_after is 20200101000000Z and the certificate has expired against
  // any current clock.
  const Validity during_2019 = {sys_days{2019y / January / 1}, sys_days{2020y / January / 1}};
  return issue(
      common_name,
      {.extensions = {"basicConstraints=critical,CA:FALSE", "keyUsage=critical,digitalSignature",
                      "extendedKeyUsage=serverAuth", "subjectAltName=DNS:" + dns_name},
       .validity = during_2019});
}

std::filesystem::path Certificates::chain(const std::vector<Certificate>& certificates) {
  // The PEM texts are concatenated in the order given, for example leaf and then CA. The stream is
  // closed when `out` goes out of scope, before the caller reads the file.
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
  // The DER goes through `openssl base64` and is wrapped in the certificate armour, which lets
  // bytes edited with renaming_extension be read back as PEM.
  write_file(path, "-----BEGIN CERTIFICATE-----\n" +
                       output_of({"openssl", "base64", "-in", der_path.string()}) +
                       "-----END CERTIFICATE-----\n");
  return path;
}

std::vector<std::uint8_t> renaming_extension(std::vector<std::uint8_t> der, std::uint8_t last_arc) {
  // The DER of the OID 2.5.29.99: tag, length, and the arcs 2.5 (0x55), 29, 99.
  const std::vector<std::uint8_t> oid = {0x06, 0x03, 0x55, 0x1d, 0x63};
  // Only the first match is changed. The tag and length bytes stay the same, so the encoding keeps
  // its size.
  const auto at = std::search(der.begin(), der.end(), oid.begin(), oid.end());
  if (at == der.end()) throw std::runtime_error("no extension 2.5.29.99 to rename");
  *(at + 4) = last_arc;
  return der;
}

std::string openssl_fingerprint(const std::filesystem::path& pem) {
  std::string line =
      output_of({"openssl", "x509", "-in", pem.string(), "-noout", "-fingerprint", "-sha256"});
  // The output has the form "name=AB:CD:...". Everything after the first '=' is kept. If there is
  // no '=', npos + 1 is 0 and the whole line is kept.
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
    // A "\n" becomes "\r\n": "a\nb\n" gives "a\r\nb\r\n". A line that already ends in "\r\n" gets
    // "\r\r\n".
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

}  // namespace test_support
