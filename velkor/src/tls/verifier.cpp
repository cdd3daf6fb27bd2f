#include "velkor/tls/verifier.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <optional>

#include "support/text.hpp"
#include "tls/anchor.hpp"
#include "tls/signature.hpp"
#include "tls/subject_name.hpp"
#include "tls/x509.hpp"

namespace velkor::tls {
namespace {

constexpr std::string_view kServerAuth = "1.3.6.1.5.5.7.3.1";
// keyUsage, subjectAltName, basicConstraints, nameConstraints, cRLDistributionPoints and
// extKeyUsage: the extensions a web-PKI verifier reads; any other must not be critical.
constexpr std::array<std::string_view, 6> kUnderstoodExtensions = {
    "2.5.29.15", "2.5.29.17", "2.5.29.19", "2.5.29.30", "2.5.29.31", "2.5.29.37"};
// Bounds on the work a hostile chain can cause: certificates that name one another can offer
// a number of candidate paths that grows with the power of the chain's depth.
constexpr std::size_t kMaxSignatureChecks = 100;
constexpr std::size_t kMaxPathSteps = 200'000;

using std::chrono::sys_seconds;

std::string utc_text(sys_seconds time) {
  const std::time_t t = time.time_since_epoch().count();
  std::tm parts{};
  if (::gmtime_r(&t, &parts) == nullptr) return fmt::format("{} seconds after 1970", t);
  std::array<char, 32> text{};
  std::strftime(text.data(), text.size(), "%Y-%m-%d %H:%M:%S UTC", &parts);
  return text.data();
}

std::string library_text(int code) {
  return gnutls_strerror(code);
}

// A presented certificate, read once for every path it may be part of.
struct Node {
  std::span<const std::uint8_t> der;
  x509::Certificate certificate;
  x509::PublicKey key;
  std::optional<x509::NameConstraints> name_constraints;
  std::vector<std::uint8_t> subject;
  std::vector<std::uint8_t> issuer;
  std::vector<std::uint8_t> key_der;
  std::string subject_text;

  PathCertificate at(std::size_t depth) const { return {depth, subject_text}; }
};

std::expected<Node, int> read(std::span<const std::uint8_t> der) {
  auto certificate = x509::import(der);
  if (!certificate) return std::unexpected(certificate.error());
  auto key = x509::public_key(certificate->get());
  if (!key) return std::unexpected(key.error());
  auto constraints = x509::name_constraints(certificate->get());
  if (!constraints) return std::unexpected(constraints.error());
  Node node{der, std::move(*certificate), std::move(*key), std::move(*constraints), {}, {}, {}, {}};
  gnutls_x509_crt_t raw = node.certificate.get();
  node.subject = x509::raw_subject(raw);
  node.issuer = x509::raw_issuer(raw);
  node.subject_text = x509::subject_text(raw);
  gnutls_datum_t exported{};
  if (gnutls_pubkey_export2(node.key.get(), GNUTLS_X509_FMT_DER, &exported) == 0) {
    node.key_der.assign(exported.data, exported.data + exported.size);
    gnutls_free(exported.data);
  }
  return node;
}

std::string issuer_text(const Node& node) {
  gnutls_datum_t dn{};
  if (gnutls_x509_crt_get_issuer_dn3(node.certificate.get(), &dn, 0) < 0) {
    return "an unreadable issuer";
  }
  std::string text(reinterpret_cast<const char*>(dn.data), dn.size);
  gnutls_free(dn.data);
  return text;
}

// The first critical extension not understood, if any.
std::optional<std::string> unknown_critical_extension(gnutls_x509_crt_t certificate) {
  for (unsigned index = 0;; ++index) {
    std::array<char, 256> oid{};
    std::size_t size = oid.size();
    unsigned critical = 0;
    const int rc =
        gnutls_x509_crt_get_extension_info(certificate, index, oid.data(), &size, &critical);
    if (rc == GNUTLS_E_REQUESTED_DATA_NOT_AVAILABLE) return std::nullopt;
    if (rc == GNUTLS_E_SHORT_MEMORY_BUFFER) {
      if (critical != 0) return "(an OID longer than 255 characters)";
      continue;
    }
    if (rc < 0) return "(an unreadable extension)";
    const std::string_view name(oid.data());
    if (critical != 0 && std::find(kUnderstoodExtensions.begin(), kUnderstoodExtensions.end(),
                                   name) == kUnderstoodExtensions.end()) {
      return std::string(name);
    }
  }
}

// Absent, or present with id-kp-serverAuth itself among its purposes.
bool allows_server_auth(gnutls_x509_crt_t certificate) {
  for (unsigned index = 0;; ++index) {
    std::array<char, 256> oid{};
    std::size_t size = oid.size();
    const int rc =
        gnutls_x509_crt_get_key_purpose_oid(certificate, index, oid.data(), &size, nullptr);
    if (rc == GNUTLS_E_REQUESTED_DATA_NOT_AVAILABLE) return index == 0;
    if (rc == GNUTLS_E_SHORT_MEMORY_BUFFER) continue;
    if (rc < 0) return false;
    if (std::string_view(oid.data()) == kServerAuth) return true;
  }
}

// What every certificate of the path but the anchor shows first, whatever its place: version
// 3, no critical extension not understood, validity at the time. Its place's basic constraints
// and then its purposes follow.
std::expected<void, ChainRefusal> check_common(const Node& node, std::size_t depth,
                                               sys_seconds now) {
  gnutls_x509_crt_t certificate = node.certificate.get();
  if (const int version = gnutls_x509_crt_get_version(certificate); version != 3) {
    return std::unexpected(ChainRefusal::NotVersion3{node.at(depth), version});
  }
  if (auto oid = unknown_critical_extension(certificate)) {
    return std::unexpected(ChainRefusal::UnknownCriticalExtension{node.at(depth), *oid});
  }
  const sys_seconds not_before{
      std::chrono::seconds(gnutls_x509_crt_get_activation_time(certificate))};
  const sys_seconds not_after{
      std::chrono::seconds(gnutls_x509_crt_get_expiration_time(certificate))};
  if (now < not_before)
    return std::unexpected(ChainRefusal::NotYetValid{node.at(depth), not_before});
  if (now > not_after) return std::unexpected(ChainRefusal::Expired{node.at(depth), not_after});
  return {};
}

struct BasicConstraints {
  bool ca = false;
  int path_len = -1;  // none
};

BasicConstraints basic_constraints(gnutls_x509_crt_t certificate) {
  unsigned critical = 0;
  unsigned ca = 0;
  int path_len = -1;
  const int rc = gnutls_x509_crt_get_basic_constraints(certificate, &critical, &ca, &path_len);
  if (rc < 0) return {};
  return {ca != 0, path_len};
}

std::expected<void, ChainRefusal> check_end_entity(const Node& node, sys_seconds now) {
  if (auto common = check_common(node, 0, now); !common) return common;
  if (basic_constraints(node.certificate.get()).ca) {
    return std::unexpected(ChainRefusal::CaAsServerCertificate{});
  }
  if (!allows_server_auth(node.certificate.get())) {
    return std::unexpected(ChainRefusal::NoServerAuth{node.at(0)});
  }
  return {};
}

// `depth` is also one more than the number of intermediates below it.
std::expected<void, ChainRefusal> check_intermediate(const Node& node, std::size_t depth,
                                                     sys_seconds now) {
  if (auto common = check_common(node, depth, now); !common) return common;
  const auto constraints = basic_constraints(node.certificate.get());
  if (!constraints.ca) return std::unexpected(ChainRefusal::IssuerNotCa{node.at(depth)});
  const std::size_t below = depth - 1;
  if (constraints.path_len >= 0 && below > static_cast<std::size_t>(constraints.path_len)) {
    return std::unexpected(
        ChainRefusal::PathLengthExceeded{node.at(depth), constraints.path_len, below});
  }
  if (!allows_server_auth(node.certificate.get())) {
    return std::unexpected(ChainRefusal::NoServerAuth{node.at(depth)});
  }
  return {};
}

std::string anchor_owner(const detail::Anchor& anchor) {
  return fmt::format("the trust anchor ({})", anchor.subject_text);
}

// A refusal and whether it ends the search, rather than only this candidate path.
struct Failure {
  ChainRefusal refusal;
  bool ends_search = false;
};

// The depth-first search for a path from the server's certificate to an anchor, trying anchors
// before presented certificates at each step, as web-PKI verifiers do.
class PathSearch {
 public:
  PathSearch(const std::vector<Node>& presented, const RootStore& anchors, sys_seconds now)
      : presented_(presented), anchors_(anchors), now_(now) {}

  std::expected<void, Failure> from(const Node& end_entity) {
    path_ = {&end_entity};
    return extend();
  }

 private:
  std::expected<void, Failure> extend() {
    const Node& current = *path_.back();
    const std::size_t depth = path_.size() - 1;
    std::optional<ChainRefusal> best;
    const auto note = [&best](ChainRefusal refusal) {
      if (!best || best->is<ChainRefusal::UnknownIssuer>()) best = std::move(refusal);
    };

    for (const auto& anchor : anchors_.anchors()) {
      if (anchor.subject != current.issuer) continue;
      auto checked = check_path(anchor);
      if (checked || checked.error().ends_search) return checked;
      note(std::move(checked.error().refusal));
    }

    for (const auto& candidate : presented_) {
      if (candidate.subject != current.issuer || on_path(candidate)) continue;
      if (depth + 1 > kMaxIntermediates) {
        return std::unexpected(Failure{ChainRefusal::TooManyIntermediates{}, true});
      }
      if (++steps_ > kMaxPathSteps) {
        return std::unexpected(Failure{ChainRefusal::TooManyPaths{}, true});
      }
      if (auto checked = check_intermediate(candidate, depth + 1, now_); !checked) {
        note(std::move(checked.error()));
        continue;
      }
      path_.push_back(&candidate);
      auto extended = extend();
      path_.pop_back();
      if (extended || extended.error().ends_search) return extended;
      note(std::move(extended.error().refusal));
    }

    if (best) return std::unexpected(Failure{std::move(*best)});
    return std::unexpected(
        Failure{ChainRefusal::UnknownIssuer{current.at(depth), issuer_text(current)}});
  }

  // A CA cross-signed in both directions would otherwise lead round in a circle.
  bool on_path(const Node& candidate) const {
    return std::any_of(path_.begin(), path_.end(), [&candidate](const Node* node) {
      return node->subject == candidate.subject && node->key_der == candidate.key_der;
    });
  }

  // The signatures from the anchor down, then the name constraints of every CA over what lies
  // below it.
  std::expected<void, Failure> check_path(const detail::Anchor& anchor) {
    gnutls_pubkey_t signer = anchor.key.get();
    std::string signer_name = anchor_owner(anchor);
    for (std::size_t depth = path_.size(); depth-- > 0;) {
      const Node& node = *path_[depth];
      if (++signature_checks_ > kMaxSignatureChecks) {
        return std::unexpected(Failure{ChainRefusal::TooManyPaths{}, true});
      }
      if (!signature::key_accepted(signer)) {
        return std::unexpected(
            Failure{ChainRefusal::UnacceptedKey{signer_name, signature::describe_key(signer)}});
      }
      switch (signature::verify(signer, node.certificate.get(), node.der)) {
        case signature::Outcome::Verified:
          break;
        case signature::Outcome::UnacceptedAlgorithm:
          return std::unexpected(Failure{ChainRefusal::UnacceptedSignatureAlgorithm{
              node.at(depth), signature::algorithm_name(node.certificate.get())}});
        case signature::Outcome::BadSignature:
          return std::unexpected(Failure{ChainRefusal::BadSignature{node.at(depth)}});
      }
      signer = node.key.get();
      signer_name = node.at(depth).describe();
    }

    std::vector<std::pair<gnutls_x509_name_constraints_t, std::string>> constraints;
    if (anchor.name_constraints) {
      constraints.emplace_back(anchor.name_constraints->get(), anchor_owner(anchor));
    }
    for (std::size_t depth = path_.size(); depth-- > 0;) {
      const Node& node = *path_[depth];
      for (const auto& [constraint, owner] : constraints) {
        if (!subject_name::permitted_by(constraint, node.certificate.get())) {
          return std::unexpected(
              Failure{ChainRefusal::NameConstraintViolated{node.at(depth), owner}});
        }
      }
      if (node.name_constraints) {
        constraints.emplace_back(node.name_constraints->get(), node.at(depth).describe());
      }
    }
    return {};
  }

  const std::vector<Node>& presented_;
  const RootStore& anchors_;
  sys_seconds now_;
  std::vector<const Node*> path_;
  std::size_t signature_checks_ = 0;
  std::size_t steps_ = 0;
};

std::string count_text(std::size_t count, std::string_view one, std::string_view many) {
  return fmt::format("{} {}", count, count == 1 ? one : many);
}

}  // namespace

std::string PathCertificate::describe() const {
  if (depth == 0) return "the adapter's certificate";
  return fmt::format("intermediate certificate {} ({})", depth, subject);
}

std::string ChainRefusal::message() const {
  return std::visit(
      [](const auto& c) -> std::string {
        using Case = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<Case, NoCertificate>) {
          return "the adapter presented no certificate";
        } else if constexpr (std::is_same_v<Case, Unreadable>) {
          if (c.position == 0) return "the adapter's certificate cannot be read: " + c.error;
          return fmt::format("certificate {} of the presented chain cannot be read: {}",
                             c.position + 1, c.error);
        } else if constexpr (std::is_same_v<Case, NotVersion3>) {
          return fmt::format(
              "{} is an X.509 version {} certificate; only version 3 certificates are accepted",
              c.certificate.describe(), c.version);
        } else if constexpr (std::is_same_v<Case, CaAsServerCertificate>) {
          return "the adapter's certificate is a CA certificate (basicConstraints CA:TRUE), "
                 "which cannot serve as a server's own certificate";
        } else if constexpr (std::is_same_v<Case, IssuerNotCa>) {
          return fmt::format(
              "{} issued a certificate of the chain but is not a CA certificate (it lacks "
              "basicConstraints CA:TRUE)",
              c.certificate.describe());
        } else if constexpr (std::is_same_v<Case, PathLengthExceeded>) {
          return fmt::format("{} allows {} below it (pathLenConstraint) but has {}",
                             c.certificate.describe(),
                             count_text(static_cast<std::size_t>(c.path_len),
                                        "intermediate certificate", "intermediate certificates"),
                             c.below);
        } else if constexpr (std::is_same_v<Case, NoServerAuth>) {
          return fmt::format(
              "{} has an extended key usage without TLS server authentication (id-kp-serverAuth; "
              "anyExtendedKeyUsage does not count)",
              c.certificate.describe());
        } else if constexpr (std::is_same_v<Case, NotYetValid>) {
          return fmt::format("{} is not valid before {}", c.certificate.describe(),
                             utc_text(c.not_before));
        } else if constexpr (std::is_same_v<Case, Expired>) {
          return fmt::format("{} expired at {}", c.certificate.describe(), utc_text(c.not_after));
        } else if constexpr (std::is_same_v<Case, UnknownCriticalExtension>) {
          return fmt::format("{} has a critical extension that is not understood (OID {})",
                             c.certificate.describe(), c.oid);
        } else if constexpr (std::is_same_v<Case, TooManyIntermediates>) {
          return fmt::format(
              "the chain needs more than {} intermediate certificates between the adapter's "
              "certificate and a trust anchor",
              kMaxIntermediates);
        } else if constexpr (std::is_same_v<Case, UnknownIssuer>) {
          return fmt::format(
              "the certificate issuer is unknown: {} was issued by {}, which is not a trusted CA",
              c.certificate.describe(), c.issuer);
        } else if constexpr (std::is_same_v<Case, UnacceptedKey>) {
          return fmt::format(
              "{} has a key that is not accepted ({}); accepted are RSA keys of 2048 to 8192 bits, "
              "ECDSA P-256 or P-384 and Ed25519",
              c.owner, c.key);
        } else if constexpr (std::is_same_v<Case, UnacceptedSignatureAlgorithm>) {
          return fmt::format(
              "{} is signed with {}, which is not accepted; accepted are RSA PKCS#1 v1.5 or PSS "
              "with SHA-256, SHA-384 or SHA-512, ECDSA with SHA-256 or SHA-384, and Ed25519",
              c.certificate.describe(), c.algorithm);
        } else if constexpr (std::is_same_v<Case, BadSignature>) {
          return fmt::format("the signature of {} does not verify with its issuer's key",
                             c.certificate.describe());
        } else if constexpr (std::is_same_v<Case, NameConstraintViolated>) {
          return fmt::format("{} has a name outside the name constraints of {}",
                             c.certificate.describe(), c.constrained_by);
        } else if constexpr (std::is_same_v<Case, NotValidForName>) {
          const std::string name = support::text::quoted(c.name);
          if (c.names.empty()) {
            return fmt::format(
                "the adapter's certificate is not valid for {}: its subjectAltName holds no "
                "name of that kind (the common name does not count)",
                name);
          }
          constexpr std::size_t kShown = 8;
          std::string shown;
          for (std::size_t i = 0; i < std::min(c.names.size(), kShown); ++i) {
            shown += (i > 0 ? ", " : "") + support::text::quoted(c.names[i]);
          }
          if (c.names.size() > kShown)
            shown += fmt::format(" and {} more", c.names.size() - kShown);
          return fmt::format(
              "the adapter's certificate is not valid for {}: its subjectAltName "
              "names {}",
              name, shown);
        } else {
          static_assert(std::is_same_v<Case, TooManyPaths>);
          return "the adapter presented more candidate issuers than a verifier tries";
        }
      },
      kind());
}

std::expected<void, ChainRefusal> verify_server_chain(std::span<const Der> presented,
                                                      const RootStore& anchors,
                                                      const ServerName& name, sys_seconds now) {
  if (presented.empty()) return std::unexpected(ChainRefusal::NoCertificate{});
  auto end_entity = read(presented[0]);
  if (!end_entity) {
    return std::unexpected(ChainRefusal::Unreadable{0, library_text(end_entity.error())});
  }
  if (auto checked = check_end_entity(*end_entity, now); !checked) return checked;

  std::vector<Node> others;
  std::optional<ChainRefusal> unreadable;
  for (std::size_t position = 1; position < presented.size(); ++position) {
    auto node = read(presented[position]);
    if (node) {
      others.push_back(std::move(*node));
    } else if (!unreadable) {
      unreadable = ChainRefusal::Unreadable{position, library_text(node.error())};
    }
  }

  PathSearch search(others, anchors, now);
  if (auto path = search.from(*end_entity); !path) {
    // A certificate that could not be read may have been the missing issuer.
    if (unreadable && path.error().refusal.is<ChainRefusal::UnknownIssuer>()) {
      return std::unexpected(std::move(*unreadable));
    }
    return std::unexpected(std::move(path.error().refusal));
  }
  gnutls_x509_crt_t certificate = end_entity->certificate.get();
  if (!subject_name::is_valid_for(certificate, name)) {
    return std::unexpected(
        ChainRefusal::NotValidForName{name.text(), subject_name::names_of_kind(certificate, name)});
  }
  // The server's own key signs the handshake.
  if (!signature::key_accepted(end_entity->key.get())) {
    return std::unexpected(
        ChainRefusal::UnacceptedKey{PathCertificate{0, end_entity->subject_text}.describe(),
                                    signature::describe_key(end_entity->key.get())});
  }
  return {};
}

}  // namespace velkor::tls
