/*
 * Decides whether a server's presented chain leads to a trusted anchor and is valid for the
 * server's name. Each presented certificate is read once into a Node, with its
 * position-independent flaws found at that time. The end entity is read and checked in place
 * first, and any refusal there is returned directly. Other certificates that cannot be read are
 * set aside, and only the first such refusal is kept. A depth-first PathSearch then tries
 * candidate paths, sharing one work budget across all of them, and ranks the refusals of failed
 * paths. Only after a path is found are the subjectAltName and the end entity's own key checked.
 */
#include "velkor/tls/verifier.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <optional>
#include <unordered_map>

#include "support/text.hpp"
#include "tls/anchor.hpp"
#include "tls/der.hpp"
#include "tls/extensions.hpp"
#include "tls/signature.hpp"
#include "tls/subject_name.hpp"
#include "tls/x509.hpp"

namespace velkor::tls {
namespace {

using std::chrono::sys_seconds;

// The bounds of web-PKI verifiers on the work a hostile chain can cause: certificates that name
// one another offer a number of candidate paths that grows with the power of the depth.
constexpr std::size_t kMaxSignatureChecks = 100;
// Signature checks and path steps are counted over the whole search, not per path. Going past
// either bound ends the search with TooManyPaths.
constexpr std::size_t kMaxPathSteps = 200'000;
// Given to check_constraints as a budget it decrements, shared by every path the search checks.
constexpr std::size_t kMaxNameComparisons = 250'000;

// Renders a time for refusal messages. If gmtime_r cannot break the count down, the text falls
// back to the raw number of seconds.
std::string utc_text(sys_seconds time) {
  const std::time_t t = time.time_since_epoch().count();
  std::tm parts{};
  if (::gmtime_r(&t, &parts) == nullptr) return fmt::format("{} seconds after 1970", t);
  std::array<char, 32> text{};
  // A four-digit year gives 23 characters, which fit the 32-byte buffer with its terminating NUL.
  std::strftime(text.data(), text.size(), "%Y-%m-%d %H:%M:%S UTC", &parts);
  return text.data();
}

// What may be wrong with a certificate whatever its place in a path, found once when it is read.
enum class Flaw {
  None,
  NotVersion3,
  SignatureAlgorithmMismatch,
  UnknownCriticalExtension,
  MalformedExtension,
  NotYetValid,
  Expired,
  // Last in flaw_of's order, so any other flaw is reported in its place. refusal_in_place looks at
  // it only after the basic constraints.
  NoServerAuth,
};

// A presented certificate, read once for every path it may be part of.
struct Node {
  der::Bytes der;
  der::CertificateParts parts;
  x509::Certificate certificate;
  x509::PublicKey key;
  extensions::Extensions extensions;
  std::string subject_text;
  std::string issuer_text;
  int version = 0;
  sys_seconds not_before;
  sys_seconds not_after;
  // Set by read right after construction, from flaw_of and the verification time.
  Flaw flaw = Flaw::None;

  // The depth is the node's place in the current path, which need not be its position in the
  // presented list.
  PathCertificate at(std::size_t depth) const { return {depth, subject_text}; }
  // The key that verifies a certificate this node issued, one step below it on a path.
  signature::Key signer() const { return {key.get(), parts.key_algorithm}; }
};

// Returns only the first flaw in a fixed order. For example, a version 1 certificate that has also
// expired yields NotVersion3.
Flaw flaw_of(const Node& node, sys_seconds now) {
  if (node.version != 3) return Flaw::NotVersion3;
  if (!der::equal(node.parts.inner_signature_algorithm, node.parts.signature_algorithm)) {
    return Flaw::SignatureAlgorithmMismatch;
  }
  if (node.extensions.unknown_critical) return Flaw::UnknownCriticalExtension;
  if (node.extensions.malformed) return Flaw::MalformedExtension;
  // Both bounds are inclusive: a time equal to not_before or not_after passes.
  if (now < node.not_before) return Flaw::NotYetValid;
  if (now > node.not_after) return Flaw::Expired;
  // Only a server_auth equal to false is a flaw here.
  if (node.extensions.server_auth == false) return Flaw::NoServerAuth;
  return Flaw::None;
}

// The presented certificate at `position`, or why it cannot be read.
std::expected<Node, ChainRefusal> read(der::Bytes der, std::size_t position, sys_seconds now) {
  // Turns a GnuTLS error code into Unreadable, carrying the position and the library's text for
  // the code.
  const auto unreadable = [position](int code) {
    return std::unexpected(ChainRefusal::Unreadable{position, gnutls_strerror(code)});
  };
  // Both GnuTLS and the der parser must accept the bytes. The parser's parts are what signatures
  // and names are later compared on.
  auto certificate = x509::import(der);
  if (!certificate) return unreadable(certificate.error());
  const auto parts = der::certificate_parts(der);
  if (!parts) return unreadable(GNUTLS_E_ASN1_DER_ERROR);
  // The size bound is applied before the public key is extracted.
  if (parts->signed_part.size() > der::kMaxSignedPart) {
    return std::unexpected(ChainRefusal::TooLarge{position, parts->signed_part.size()});
  }
  auto key = x509::public_key(certificate->get());
  if (!key) return unreadable(key.error());
  gnutls_x509_crt_t raw = certificate->get();
  // The aggregate initializer follows the field order of Node. The flaw is filled in afterwards
  // because flaw_of reads the other fields.
  Node node{der,
            *parts,
            std::move(*certificate),
            std::move(*key),
            extensions::read(raw),
            x509::subject_text(raw),
            x509::issuer_text(raw),
            gnutls_x509_crt_get_version(raw),
            sys_seconds(std::chrono::seconds(gnutls_x509_crt_get_activation_time(raw))),
            sys_seconds(std::chrono::seconds(gnutls_x509_crt_get_expiration_time(raw))),
            Flaw::None};
  node.flaw = flaw_of(node, now);
  return node;
}

// Maps a stored flaw to its refusal. Both None and NoServerAuth fall through to NoServerAuth, so
// callers must have seen a flaw first, as refusal_in_place does.
ChainRefusal refusal_of(const Node& node, std::size_t depth) {
  const PathCertificate certificate = node.at(depth);
  switch (node.flaw) {
    case Flaw::NotVersion3:
      return ChainRefusal::NotVersion3{certificate, node.version};
    case Flaw::SignatureAlgorithmMismatch:
      return ChainRefusal::SignatureAlgorithmMismatch{certificate};
    case Flaw::UnknownCriticalExtension:
      return ChainRefusal::UnknownCriticalExtension{certificate, *node.extensions.unknown_critical};
    case Flaw::MalformedExtension:
      return ChainRefusal::MalformedExtension{certificate.describe(), *node.extensions.malformed};
    case Flaw::NotYetValid:
      return ChainRefusal::NotYetValid{certificate, node.not_before};
    case Flaw::Expired:
      return ChainRefusal::Expired{certificate, node.not_after};
    case Flaw::NoServerAuth:
    case Flaw::None:
      break;
  }
  return ChainRefusal::NoServerAuth{certificate};
}

// The checks of a certificate in its place: its own flaws first, then its basic constraints
// (`depth` is one more than the number of intermediates below it), then its purposes.
std::optional<ChainRefusal> refusal_in_place(const Node& node, std::size_t depth) {
  // Every flaw except NoServerAuth is reported before the basic constraints.
  if (node.flaw != Flaw::None && node.flaw != Flaw::NoServerAuth) return refusal_of(node, depth);
  const auto& constraints = node.extensions.basic_constraints;
  // A certificate without basicConstraints counts as not a CA.
  const bool ca = constraints && constraints->ca;
  if (depth == 0 && ca) return ChainRefusal::CaAsServerCertificate{};
  // Past this line, a node at depth above 0 has basicConstraints with CA set, so dereferencing
  // constraints below is sound.
  if (depth > 0 && !ca) return ChainRefusal::IssuerNotCa{node.at(depth)};
  // The number of intermediates below this CA. For example, at depth 3 the intermediates at depths
  // 1 and 2 give below = 2, which a pathLen of 1 refuses.
  const std::size_t below = depth == 0 ? 0 : depth - 1;
  if (depth > 0 && constraints->path_len && below > *constraints->path_len) {
    return ChainRefusal::PathLengthExceeded{node.at(depth), *constraints->path_len, below};
  }
  if (node.flaw == Flaw::NoServerAuth) return refusal_of(node, depth);
  return std::nullopt;
}

// How much a refusal says about what is wrong, as web-PKI verifiers rank them when every
// candidate path failed; the highest is reported.
int rank(const ChainRefusal& refusal) {
  // A higher number says more. Kinds not listed, such as UnknownIssuer, rank 0. For example,
  // Expired at 290 outranks UnknownIssuer. When ranks are equal, the refusal noted first is kept,
  // since note replaces only on a strictly greater rank.
  return std::visit(
      [](const auto& c) {
        using Case = std::decay_t<decltype(c)>;
        using R = ChainRefusal;
        if constexpr (std::is_same_v<Case, R::NotYetValid> || std::is_same_v<Case, R::Expired>) {
          return 290;
        } else if constexpr (std::is_same_v<Case, R::BadSignature>) {
          return 260;
        } else if constexpr (std::is_same_v<Case, R::SignatureAlgorithmMismatch>) {
          return 250;
        } else if constexpr (std::is_same_v<Case, R::NoServerAuth>) {
          return 240;
        } else if constexpr (std::is_same_v<Case, R::NameConstraintViolated>) {
          return 230;
        } else if constexpr (std::is_same_v<Case, R::PathLengthExceeded>) {
          return 220;
        } else if constexpr (std::is_same_v<Case, R::CaAsServerCertificate> ||
                             std::is_same_v<Case, R::IssuerNotCa>) {
          return 210;
        } else if constexpr (std::is_same_v<Case, R::UnacceptedKey> ||
                             std::is_same_v<Case, R::SignatureAlgorithmForOtherKey>) {
          return 150;
        } else if constexpr (std::is_same_v<Case, R::UnacceptedSignatureAlgorithm>) {
          return 140;
        } else if constexpr (std::is_same_v<Case, R::UnknownCriticalExtension> ||
                             std::is_same_v<Case, R::NotVersion3>) {
          return 130;
        } else if constexpr (std::is_same_v<Case, R::TooManyIntermediates>) {
          return 61;
        } else if constexpr (std::is_same_v<Case, R::MalformedExtension>) {
          return 40;
        } else if constexpr (std::is_same_v<Case, R::Unreadable> ||
                             std::is_same_v<Case, R::TooLarge>) {
          return 10;
        } else {
          return 0;
        }
      },
      refusal.kind());
}

std::string anchor_owner(const detail::Anchor& anchor) {
  return fmt::format("the trust anchor ({})", anchor.subject_text);
}

// A refusal and whether it ends the search, rather than only this candidate path.
struct Failure {
  ChainRefusal refusal;
  // Set only by too_much_work. Every other failure ends just the candidate path it arose in.
  bool ends_search = false;
};

std::unexpected<Failure> too_much_work() {
  return std::unexpected(Failure{ChainRefusal::TooManyPaths{}, true});
}

// The depth-first search for a path from the server's certificate to an anchor, trying anchors
// before presented certificates at each step, as web-PKI verifiers do.
class PathSearch {
 public:
  // The search keeps references and keys issuers_ by Node address, so both containers must outlive
  // it and stay unchanged while it runs.
  PathSearch(const std::vector<Node>& presented, const RootStore& anchors)
      : presented_(presented), anchors_(anchors) {}

  // The end entity is not among the presented nodes, so its own issuers are listed separately.
  // path_ starts with it at depth 0.
  std::expected<void, Failure> from(const Node& end_entity) {
    // Each certificate's candidate issuers among the presented ones, found once: a hostile chain
    // makes the search visit the same certificates again and again.
    for (const auto& node : presented_)
      issuers_.emplace(&node, issuers_by_name(node));
    issuers_.emplace(&end_entity, issuers_by_name(end_entity));
    path_ = {&end_entity};
    return extend();
  }

 private:
  std::expected<void, Failure> extend() {
    // depth is the current node's index in path_, where 0 is the end entity.
    const Node& current = *path_.back();
    const std::size_t depth = path_.size() - 1;
    std::optional<ChainRefusal> best;
    const auto note = [&best](ChainRefusal refusal) {
      if (!best || rank(refusal) > rank(*best)) best = std::move(refusal);
    };

    for (const auto& anchor : anchors_.anchors()) {
      // An anchor is a candidate only when its subject DER equals the current issuer DER byte for
      // byte.
      if (!der::equal(anchor.parts.subject, current.parts.issuer)) continue;
      auto checked = check_path(anchor);
      // The first successful path wins, and a failure that ends the search is passed straight up.
      if (checked || checked.error().ends_search) return checked;
      note(std::move(checked.error().refusal));
    }

    // Every node that reaches here came from presented_ or was the end entity, so at() finds an
    // entry.
    for (const Node* issuer : issuers_.at(&current)) {
      const Node& candidate = *issuer;
      if (on_path(candidate)) continue;
      // Counted before the depth and in-place checks, so even a refused candidate costs a step.
      if (++steps_ > kMaxPathSteps) return too_much_work();
      // The candidate would become intermediate number depth + 1, counting upward from the end
      // entity.
      if (depth + 1 > kMaxIntermediates) {
        note(ChainRefusal::TooManyIntermediates{});
        continue;
      }
      // A candidate is checked in place before the search descends, so its flaws refuse it without
      // deeper work.
      if (auto refused = refusal_in_place(candidate, depth + 1)) {
        note(std::move(*refused));
        continue;
      }
      // The push and pop around the recursion keep path_ equal to the path being tried.
      path_.push_back(&candidate);
      auto extended = extend();
      path_.pop_back();
      if (extended || extended.error().ends_search) return extended;
      note(std::move(extended.error().refusal));
    }

    // UnknownIssuer is reported only when no candidate left a refusal: none was named as issuer,
    // or each one was already on the path.
    if (best) return std::unexpected(Failure{std::move(*best)});
    return std::unexpected(
        Failure{ChainRefusal::UnknownIssuer{current.at(depth), current.issuer_text}});
  }

  // Matches on subject name alone, so several certificates with the same subject are all kept as
  // candidates.
  std::vector<const Node*> issuers_by_name(const Node& node) const {
    std::vector<const Node*> issuers;
    for (const auto& candidate : presented_) {
      if (der::equal(candidate.parts.subject, node.parts.issuer)) issuers.push_back(&candidate);
    }
    return issuers;
  }

  // A CA cross-signed in both directions would otherwise lead round in a circle.
  bool on_path(const Node& candidate) const {
    // Same subject and same key count as the same CA even across different certificates, which
    // stops a pair of cross-signed certificates from being chained repeatedly.
    return std::any_of(path_.begin(), path_.end(), [&candidate](const Node* node) {
      return der::equal(node->parts.subject, candidate.parts.subject) &&
             der::equal(node->parts.key, candidate.parts.key);
    });
  }

  // The signatures from the anchor down, then the name constraints of every CA over what lies
  // below it.
  std::expected<void, Failure> check_path(const detail::Anchor& anchor) {
    // The anchor signs the top of the path. After each verification the verified node becomes the
    // signer of the node below it.
    signature::Key signer{anchor.key.get(), anchor.parts.key_algorithm};
    std::string signer_name = anchor_owner(anchor);
    // Runs depth from path_.size() - 1 down to 0, so the top of the path is checked first.
    for (std::size_t depth = path_.size(); depth-- > 0;) {
      const Node& node = *path_[depth];
      if (++signature_checks_ > kMaxSignatureChecks) return too_much_work();
      // The signer's key is judged before each use. The end entity's key signs nothing here, so
      // verify_server_chain checks it separately.
      if (!signature::key_accepted(signer)) {
        return std::unexpected(
            Failure{ChainRefusal::UnacceptedKey{signer_name, signature::describe_key(signer)}});
      }
      switch (signature::verify(signer, node.parts)) {
        case signature::Outcome::Verified:
          break;
        case signature::Outcome::UnacceptedAlgorithm:
          return std::unexpected(Failure{ChainRefusal::UnacceptedSignatureAlgorithm{
              node.at(depth), signature::algorithm_name(node.certificate.get(), node.parts)}});
        case signature::Outcome::AlgorithmForOtherKey:
          return std::unexpected(Failure{ChainRefusal::SignatureAlgorithmForOtherKey{
              node.at(depth), signature::algorithm_name(node.certificate.get(), node.parts),
              signature::describe_key(signer)}});
        case signature::Outcome::BadSignature:
          return std::unexpected(Failure{ChainRefusal::BadSignature{node.at(depth)}});
      }
      signer = node.signer();
      signer_name = node.at(depth).describe();
    }

    // Holds the constraints of the anchor and of every CA above the node being checked, each
    // paired with the text naming its owner.
    std::vector<std::pair<der::Bytes, std::string>> constraints;
    if (anchor.name_constraints) {
      constraints.emplace_back(*anchor.name_constraints, anchor_owner(anchor));
    }
    for (std::size_t depth = path_.size(); depth-- > 0;) {
      const Node& node = *path_[depth];
      for (const auto& [constraint, owner] : constraints) {
        using subject_name::Constrained;
        switch (subject_name::check_constraints(constraint, node.extensions.subject_alt_name,
                                                name_comparisons_left_)) {
          case Constrained::Permitted:
            break;
          case Constrained::Violated:
            return std::unexpected(
                Failure{ChainRefusal::NameConstraintViolated{node.at(depth), owner}});
          case Constrained::MalformedName:
            return std::unexpected(Failure{
                ChainRefusal::MalformedExtension{node.at(depth).describe(), "subjectAltName"}});
          case Constrained::MalformedConstraint:
            return std::unexpected(
                Failure{ChainRefusal::MalformedExtension{owner, "nameConstraints"}});
          case Constrained::TooMuchWork:
            return too_much_work();
        }
      }
      // A CA's own constraints are added only after its names have been checked, so they apply to
      // the nodes below it and not to itself.
      if (node.extensions.name_constraints) {
        constraints.emplace_back(*node.extensions.name_constraints, node.at(depth).describe());
      }
    }
    return {};
  }

  const std::vector<Node>& presented_;
  const RootStore& anchors_;
  // Filled once by from: each node's candidate issuers among the presented certificates.
  std::unordered_map<const Node*, std::vector<const Node*>> issuers_;
  std::vector<const Node*> path_;
  std::size_t signature_checks_ = 0;
  std::size_t steps_ = 0;
  std::size_t name_comparisons_left_ = kMaxNameComparisons;
};

// For example, a count of 1 gives "1 intermediate certificate".
std::string count_text(std::size_t count, std::string_view one, std::string_view many) {
  return fmt::format("{} {}", count, count == 1 ? one : many);
}

}  // namespace

// Depth 0 names the end entity without its subject. Deeper certificates carry their subject.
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
          // position is zero-based and is shown one-based, so position 2 reads as "certificate 3".
          // A later position reaches here only through first_unreadable.
          if (c.position == 0) return "the adapter's certificate cannot be read: " + c.error;
          return fmt::format(
              "no trusted CA issued the chain, and certificate {} of the presented chain, which "
              "might have led to one, cannot be read: {}",
              c.position + 1, c.error);
        } else if constexpr (std::is_same_v<Case, TooLarge>) {
          const std::string which =
              c.position == 0
                  ? std::string("the adapter's certificate")
                  : fmt::format("certificate {} of the presented chain", c.position + 1);
          return fmt::format(
              "{} has a signed part of {} bytes, more than the {} that web-PKI verifiers read",
              which, c.size, der::kMaxSignedPart);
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
          // path_len is cast to std::size_t for count_text so that a count of 1 gets the singular.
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
        } else if constexpr (std::is_same_v<Case, MalformedExtension>) {
          return fmt::format("{} has a malformed {} extension", c.owner, c.extension);
        } else if constexpr (std::is_same_v<Case, SignatureAlgorithmMismatch>) {
          return fmt::format(
              "{} names one signature algorithm inside its signed part and another outside it",
              c.certificate.describe());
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
        } else if constexpr (std::is_same_v<Case, SignatureAlgorithmForOtherKey>) {
          return fmt::format("{} is signed with {}, which its issuer's key ({}) cannot make",
                             c.certificate.describe(), c.algorithm, c.key);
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
          // At most eight names are shown. For example, 11 names print eight quoted names and then
          // "and 3 more".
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
          // Every other kind must be handled by an earlier branch, or this fails to compile.
          static_assert(std::is_same_v<Case, TooManyPaths>);
          return "the adapter's chain asks for more work than a verifier does (more candidate "
                 "paths, signatures or name comparisons than its bounds allow)";
        }
      },
      kind());
}

// The steps run in order: end entity, the other certificates, path search, name, then the end
// entity's key. The first refusal met is returned.
std::expected<void, ChainRefusal> verify_server_chain(std::span<const Der> presented,
                                                      const RootStore& anchors,
                                                      const ServerName& name, sys_seconds now) {
  if (presented.empty()) return std::unexpected(ChainRefusal::NoCertificate{});
  auto end_entity = read(presented[0], 0, now);
  if (!end_entity) return std::unexpected(std::move(end_entity.error()));
  // The end entity is checked at depth 0 before the other certificates are read, so its refusal
  // comes first.
  if (auto refused = refusal_in_place(*end_entity, 0)) return std::unexpected(std::move(*refused));

  std::vector<Node> others;
  std::optional<ChainRefusal> first_unreadable;
  // An unreadable certificate does not stop the reading, and only the first refusal is kept.
  for (std::size_t position = 1; position < presented.size(); ++position) {
    auto node = read(presented[position], position, now);
    if (node) {
      others.push_back(std::move(*node));
    } else if (!first_unreadable) {
      first_unreadable = std::move(node.error());
    }
  }

  PathSearch search(others, anchors);
  if (auto path = search.from(*end_entity); !path) {
    // A certificate that could not be read may have been the missing issuer.
    if (first_unreadable && rank(path.error().refusal) < rank(*first_unreadable)) {
      return std::unexpected(std::move(*first_unreadable));
    }
    return std::unexpected(std::move(path.error().refusal));
  }
  const auto& alt_names = end_entity->extensions.subject_alt_name;
  const auto valid = subject_name::is_valid_for(alt_names, name);
  // No value means the subjectAltName entries are not DER. describe gives the end entity's wording
  // whatever subject is passed.
  if (!valid) {
    return std::unexpected(
        ChainRefusal::MalformedExtension{PathCertificate{0, {}}.describe(), "subjectAltName"});
  }
  if (!*valid) {
    // The message lists the entries of the name's own kind, taken from the same subjectAltName.
    return std::unexpected(
        ChainRefusal::NotValidForName{name.text(), subject_name::names_of_kind(alt_names, name)});
  }
  // The server's own key signs the handshake.
  if (!signature::key_accepted(end_entity->signer())) {
    return std::unexpected(
        ChainRefusal::UnacceptedKey{PathCertificate{0, end_entity->subject_text}.describe(),
                                    signature::describe_key(end_entity->signer())});
  }
  return {};
}

}  // namespace velkor::tls
