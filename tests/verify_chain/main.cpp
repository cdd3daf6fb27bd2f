// verify_chain CHAIN ANCHORS NAME [TIME]: the connection test's verdict on a chain, without a
// handshake, for finding out why an adapter's certificate is refused. CHAIN holds the
// certificates as the adapter presents them (its own first), ANCHORS the trusted CAs; both are
// PEM files, or a single DER certificate. TIME is UTC, "2026-12-17T08:00:00Z", and defaults to
// now. Prints "accepted", or "refused: " and the reason; exits 0, 1, or 2 for wrong arguments.

#include <gnutls/gnutls.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "velkor/tls.hpp"
#include "velkor/tls/server_name.hpp"
#include "velkor/tls/verifier.hpp"

namespace {

using velkor::tls::Der;

constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kEnd = "-----END CERTIFICATE-----";

std::optional<std::string> read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every CERTIFICATE block's bytes, decoded but not parsed, so that a certificate that cannot be
// read still reaches the verifier; a file without blocks is one DER certificate.
std::optional<std::vector<Der>> certificates_of(const std::string& text) {
  if (text.find(kBegin) == std::string::npos)
    return std::vector<Der>{Der(text.begin(), text.end())};
  std::vector<Der> certificates;
  for (std::size_t at = text.find(kBegin); at != std::string::npos; at = text.find(kBegin, at)) {
    const std::size_t end = text.find(kEnd, at);
    if (end == std::string::npos) return std::nullopt;
    const std::string block = text.substr(at, end + kEnd.size() - at);
    const gnutls_datum_t pem{reinterpret_cast<unsigned char*>(const_cast<char*>(block.data())),
                             static_cast<unsigned>(block.size())};
    gnutls_datum_t der{};
    if (gnutls_pem_base64_decode2("CERTIFICATE", &pem, &der) < 0) return std::nullopt;
    certificates.emplace_back(der.data, der.data + der.size);
    gnutls_free(der.data);
    at = end + kEnd.size();
  }
  return certificates;
}

std::optional<std::chrono::sys_seconds> time_of(const char* text) {
  std::tm parts{};
  const char* rest = ::strptime(text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  if (rest == nullptr || *rest != '\0') return std::nullopt;
  return std::chrono::sys_seconds(std::chrono::seconds(::timegm(&parts)));
}

int usage(const std::string& problem) {
  std::fprintf(stderr, "verify_chain: %s\nusage: verify_chain CHAIN ANCHORS NAME [TIME]\n",
               problem.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) return usage("wrong number of arguments");
  std::vector<Der> files[2];
  for (int i = 0; i < 2; ++i) {
    const auto text = read_file(argv[1 + i]);
    if (!text) return usage(std::string("cannot read ") + argv[1 + i]);
    auto certificates = certificates_of(*text);
    if (!certificates) return usage(std::string("malformed PEM in ") + argv[1 + i]);
    files[i] = std::move(*certificates);
  }
  velkor::tls::RootStore anchors;
  for (const auto& der : files[1]) {
    if (auto added = anchors.add(der); !added) {
      return usage(std::string("an anchor cannot serve as one: ") + added.error().message());
    }
  }
  const auto name = velkor::tls::ServerName::parse(argv[3]);
  if (!name) return usage(name.error().message());
  auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  if (argc == 5) {
    const auto given = time_of(argv[4]);
    if (!given) return usage(std::string("not a time like 2026-12-17T08:00:00Z: ") + argv[4]);
    now = *given;
  }
  const auto verdict = velkor::tls::verify_server_chain(files[0], anchors, *name, now);
  if (verdict) {
    std::puts("accepted");
    return 0;
  }
  std::printf("refused: %s\n", verdict.error().message().c_str());
  return 1;
}
