/*
 * Finds and reads the operating system's CA certificates. system_roots reads the first bundle file
 * that exists from a fixed list, plus each listed directory that exists, through load_certs. It
 * logs every collected error as a warning and adds each decoded certificate to a RootStore,
 * ignoring those that add rejects. load_dir reads only hashed-link names, in sorted order.
 * parse_pem cuts out each BEGIN to END block and decodes it with GnuTLS. The caller sees a failure
 * only as NoSystemRoots, when nothing usable remains.
 */
#include "tls/native.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <system_error>

#include "support/log.hpp"
#include "support/os.hpp"
#include "support/text.hpp"

namespace velkor::tls {
namespace native {
namespace {

constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kEnd = "-----END CERTIFICATE-----";

std::string failure(const std::filesystem::path& path, std::string_view reason) {
  return fmt::format("could not load certificates from {}: {}", support::text::display(path),
                     reason);
}

bool is_hashed_link_name(const std::string& name) {
  // Example: "5ed36f99.0" passes, with length 10, '.' at index 8, eight hex digits, then digits.
  // The length floor of 10 guarantees at least one digit after the dot; "ca.pem" fails.
  if (name.size() < 10 || name[8] != '.') return false;
  const auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  return std::all_of(name.begin(), name.begin() + 8, hex) &&
         std::all_of(name.begin() + 9, name.end(), digit);
}

void append(LoadResult& into, LoadResult&& from) {
  for (auto& cert : from.certs)
    into.certs.push_back(std::move(cert));
  for (auto& error : from.errors)
    into.errors.push_back(std::move(error));
}

void load_file(const std::filesystem::path& path, LoadResult& result) {
  auto text = support::os::read_file(path);
  if (!text) {
    result.errors.push_back(failure(path, text.error().message()));
    return;
  }
  append(result, parse_pem(*text, support::text::display(path)));
}

void load_dir(const std::filesystem::path& dir, LoadResult& result) {
  std::error_code ec;
  std::vector<std::filesystem::path> files;
  // Iteration stops at the first error, including a failure to open the directory.
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (is_hashed_link_name(it->path().filename().string())) files.push_back(it->path());
  }
  // On an error, the names collected so far are discarded, and none of the directory is read.
  if (ec) {
    result.errors.push_back(failure(dir, support::os::os_error_text(ec.value())));
    return;
  }
  // Sorting makes the load order independent of the order the directory returns.
  std::sort(files.begin(), files.end());
  for (const auto& file : files)
    load_file(file, result);
}

}  // namespace

LoadResult parse_pem(std::string_view text, std::string_view source) {
  LoadResult result;
  std::size_t at = 0;
  // Text outside the blocks, such as comments between certificates, is ignored.
  while ((at = text.find(kBegin, at)) != std::string_view::npos) {
    const std::size_t stop = text.find(kEnd, at);
    // A block with no end line stops the scan, and blocks already decoded are kept.
    if (stop == std::string_view::npos) {
      result.errors.push_back(fmt::format("could not load certificates from {}: {}", source,
                                          "a certificate block has no end line"));
      break;
    }
    // The block is copied because gnutls_datum_t takes a non-const pointer.
    std::string block(text.substr(at, stop + kEnd.size() - at));
    const gnutls_datum_t in{reinterpret_cast<unsigned char*>(block.data()),
                            static_cast<unsigned>(block.size())};
    gnutls_datum_t out{};
    if (int rc = gnutls_pem_base64_decode2("CERTIFICATE", &in, &out); rc < 0) {
      result.errors.push_back(
          fmt::format("could not load certificates from {}: {}", source, gnutls_strerror(rc)));
    } else {
      result.certs.emplace_back(out.data, out.data + out.size);
      gnutls_free(out.data);
    }
    at = stop + kEnd.size();
  }
  return result;
}

LoadResult load_certs(const std::optional<std::filesystem::path>& file,
                      const std::optional<std::filesystem::path>& dir) {
  LoadResult result;
  if (file) load_file(*file, result);
  if (dir) load_dir(*dir, result);
  return result;
}

}  // namespace native

namespace {

constexpr std::array<const char*, 6> kBundleFiles = {
    "/etc/ssl/certs/ca-certificates.crt",
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
    "/etc/pki/tls/certs/ca-bundle.crt",
    "/etc/ssl/ca-bundle.pem",
    "/etc/pki/tls/cacert.pem",
    "/etc/ssl/cert.pem",
};

constexpr std::array<const char*, 3> kDirectories = {
    "/etc/ssl/certs",
    "/etc/pki/tls/certs",
    "/etc/security/certificates",
};

bool has_metadata(const char* path) {
  struct stat info {};
  return ::stat(path, &info) == 0;
}

}  // namespace

std::expected<RootStore, Error> system_roots() {
  std::vector<native::LoadResult> results;
  std::optional<std::filesystem::path> bundle;
  for (const char* path : kBundleFiles) {
    // Only the first bundle that exists is read, even if it then fails to load. stat follows
    // symbolic links, so a dangling link counts as absent.
    if (has_metadata(path)) {
      bundle = path;
      break;
    }
  }
  // With no bundle found, load_certs returns an empty result, and the directories still load.
  results.push_back(native::load_certs(bundle, std::nullopt));
  for (const char* dir : kDirectories) {
    if (has_metadata(dir)) results.push_back(native::load_certs(std::nullopt, dir));
  }

  RootStore store;
  for (const auto& result : results) {
    for (const auto& error : result.errors) {
      support::log::warn("velkor::tls::native",
                         fmt::format("skipping an unreadable system root certificate: {}", error));
    }
    // A certificate that cannot serve as an anchor is left out silently.
    for (const auto& der : result.certs)
      (void)store.add(der);
  }
  // Read errors alone never fail this call; only a store left empty does.
  if (store.empty()) return std::unexpected(Error::NoSystemRoots{});
  return store;
}

}  // namespace velkor::tls
