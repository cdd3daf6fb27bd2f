/*
 * Drives verify_server_chain through a table of chains built on the fly. Each row pairs a chain
 * with the anchors, server name and time to check it against, and with the expected outcome:
 * acceptance, or a refusal of a given kind, optionally blaming a given depth. Certificates come
 * from a test_support::Certificates factory whose issue() takes a subject, a shape and an optional
 * issuer. The loop at the end checks each result against its Expected and, once per refusal kind
 * seen, checks that the message reads well. A second test checks the wording of refusals built
 * directly.
 */
#include "velkor/tls/verifier.hpp"

#include <cxxabi.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <typeinfo>
#include <vector>

#include "test_support/certificates.hpp"

namespace velkor::tls {
namespace {

// Demangles the type name and keeps only what follows the last colon, so R::Expired prints as
// Expired. If demangling fails the raw name is used, and if there is no colon, npos + 1 wraps to 0
// and the whole string is kept.
std::string kind_name(const std::type_info& type) {
  int status = 0;
  const std::unique_ptr<char, decltype(&std::free)> name(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
  const std::string full = name ? name.get() : type.name();
  return full.substr(full.rfind(':') + 1);
}

// Names the alternative a refusal holds by visiting its variant.
std::string kind_name(const ChainRefusal& refusal) {
  return std::visit([](const auto& kind) { return kind_name(typeid(kind)); }, refusal.kind());
}

// What a case expects: acceptance, or a refusal of one of `Kinds` (two only where the rules
// leave the choice open), blaming the certificate at `depth` when given.
struct Expected {
  // A null matches marks a case that expects acceptance, which the test loop checks first.
  bool (*matches)(const ChainRefusal&) = nullptr;  // none: accepted
  std::string kinds = "accepted";
  std::optional<std::size_t> depth = std::nullopt;
};

Expected accepted() {
  return {};
}

// Joins the kind names with " or " for failure output, so refused<A, B>() gives kinds "A or B". It
// matches any refusal that holds one of the listed alternatives.
template <class... Kinds>
Expected refused(std::optional<std::size_t> depth = std::nullopt) {
  std::string kinds;
  ((kinds += (kinds.empty() ? "" : " or ") + kind_name(typeid(Kinds))), ...);
  return {[](const ChainRefusal& refusal) { return (refusal.is<Kinds>() || ...); }, kinds, depth};
}

// The depth of the certificate a refusal blames, when it blames one.
std::optional<std::size_t> blamed_depth(const ChainRefusal& refusal) {
  return std::visit(
      [](const auto& kind) -> std::optional<std::size_t> {
        // Only alternatives whose certificate member carries a depth blame one; for the rest the
        // result is empty, which fails the check when a depth is expected.
        if constexpr (requires { kind.certificate.depth; }) return kind.certificate.depth;
        return std::nullopt;
      },
      refusal.kind());
}

// A message that says nothing, or leaves out the certificate it blames, reads badly.
void expect_readable(const ChainRefusal& refusal) {
  const std::string message = refusal.message();
  EXPECT_FALSE(message.empty());
  std::visit(
      [&](const auto& kind) {
        // Checked only for kinds that carry a certificate; the message must contain its
        // description, such as "the adapter's certificate" at depth 0.
        if constexpr (requires { kind.certificate.describe(); }) {
          EXPECT_NE(message.find(kind.certificate.describe()), std::string::npos) << message;
        }
      },
      refusal.kind());
}

// One row of the table: the certificates the server presents, in its order, the anchors loaded
// into the root store, and the name and time to verify against.
struct ChainCase {
  std::string label;
  std::vector<Der> presented;
  std::vector<Der> anchors;
  Expected expected;
  // Must parse as a ServerName, since the loop calls value() on the parse result.
  std::string name = "adapter.test";
  std::optional<std::chrono::sys_seconds> at = std::nullopt;  // the time of the test otherwise
};

TEST(VerifyServerChain, TrustsWhatTheWebPkiTrusts) {
  using namespace std::chrono;
  using test_support::Certificate;
  using test_support::Key;
  using test_support::Validity;
  using R = ChainRefusal;
  // Whole seconds, the type that ChainCase::at and the verifier take.
  const auto now = floor<seconds>(system_clock::now());
  test_support::Certificates make;
  // The extensions every CA here shares unless a case varies them.
  const std::vector<std::string> ca = {"basicConstraints=critical,CA:TRUE",
                                       "keyUsage=critical,keyCertSign,cRLSign"};
  // Appends to a copy, so the shared lists stay unchanged.
  const auto with = [](std::vector<std::string> lines, std::vector<std::string> more) {
    lines.insert(lines.end(), more.begin(), more.end());
    return lines;
  };
  const std::string san = "subjectAltName=DNS:adapter.test";
  const std::vector<std::string> server = {san, "extendedKeyUsage=serverAuth"};
  // Spans whole years from 1 January to 1 January; years(2030, 2031), for example, is the lifetime
  // the boundary cases probe at either end.
  const auto years = [](int from, int to) {
    return Validity{sys_days{year{from} / January / 1}, sys_days{year{to} / January / 1}};
  };
  // Wide enough for the cases that pick their own time.
  const auto root = make.issue("Test Root", {.extensions = ca, .validity = years(2020, 2049)});
  // Every leaf is named adapter.test, the default server name of a ChainCase.
  const auto leaf = [&](std::vector<std::string> extensions, const Certificate& issuer) {
    return make.issue("adapter.test", {.extensions = extensions}, issuer);
  };
  // Each under a name of its own: one named as its issuer would be self-issued, which path
  // lengths do not count.
  int intermediates = 0;
  const auto intermediate = [&](std::vector<std::string> extensions, const Certificate& issuer) {
    return make.issue(fmt::format("Intermediate {}", ++intermediates), {.extensions = extensions},
                      issuer);
  };

  // The server's certificate under `issuer`, and `issuer` itself.
  const auto via = [&](const Certificate& issuer) {
    return std::vector<Der>{leaf(server, issuer).der, issuer.der};
  };
  // The leaf alone, for cases whose issuer is itself the anchor and so needs no presenting.
  const auto under = [&](const Certificate& issuer) {
    return std::vector<Der>{leaf(server, issuer).der};
  };

  // A leaf directly under the root and one under a single intermediate, reused by many cases.
  const auto plain = leaf(server, root);
  const auto inter = intermediate(ca, root);
  const auto via_inter = leaf(server, inter);

  // What `openssl req -x509` makes, given a name.
  const auto self_ca =
      make.issue("adapter.test",
                 {.extensions = {"subjectKeyIdentifier=hash", "authorityKeyIdentifier=keyid:always",
                                 "basicConstraints=critical,CA:TRUE", san}});
  // A self-issued end-entity certificate: with CA:FALSE it may stand as its own anchor and is
  // expected to be accepted, unlike self_ca.
  const auto self_server =
      make.issue("adapter.test", {.extensions = {"basicConstraints=critical,CA:FALSE", san}});

  const auto client_inter = intermediate(with(ca, {"extendedKeyUsage=clientAuth"}), root);
  const auto server_inter = intermediate(with(ca, {"extendedKeyUsage=serverAuth"}), root);
  // Two ways an intermediate can fail to be a CA, stating CA:FALSE or having no basicConstraints
  // at all; both are expected as IssuerNotCa at depth 1.
  const auto not_ca_inter = intermediate({"basicConstraints=CA:FALSE"}, root);
  const auto unconstrained_inter = intermediate({"keyUsage=critical,keyCertSign"}, root);
  // A version 1 certificate has no extensions, so it cannot state that it is a CA.
  const auto v1_inter = make.issue("Version 1 Intermediate", {.version = 1}, root);

  const auto rsa_root = make.issue(
      "RSA Root", {.key = Key::rsa(2048), .extensions = ca, .validity = years(2020, 2049)});
  // Of these roots, the RSA 1024, P-192 and DSA keys are expected to be refused, while RSA 2048,
  // P-384 and Ed25519 are accepted.
  const auto weak_root = make.issue("Weak Root", {.key = Key::rsa(1024), .extensions = ca});
  const auto p384_root =
      make.issue("P-384 Root", {.key = Key::ec(384), .digest = "sha384", .extensions = ca});
  const auto ed_root = make.issue("Ed25519 Root", {.key = Key::ed25519(), .extensions = ca});
  const auto p192_root = make.issue("P-192 Root", {.key = Key::ec(192), .extensions = ca});
  const auto dsa_root = make.issue("DSA Root", {.key = Key::dsa(2048), .extensions = ca});
  // The shape passed in chooses the key or digest, and the server extensions are forced on top, so
  // the signature cases differ only in what the shape names.
  const auto issued_with = [&](test_support::Shape shape, const Certificate& issuer) {
    shape.extensions = server;
    return make.issue("adapter.test", shape, issuer).der;
  };

  // Six intermediates, root first, and a seventh under them.
  std::vector<Certificate> tower = {intermediate(ca, root)};
  // tower[0] is under the root and each later one is under the one before, so a leaf under
  // tower[5] sits below six intermediates and a leaf under tower[6] below seven.
  while (tower.size() < 7)
    tower.push_back(intermediate(ca, tower.back()));
  // under_six is the deepest leaf allowed; under_seven, one layer deeper, is expected as
  // TooManyIntermediates.
  const auto under_six = leaf(server, tower[5]);
  const auto under_seven = leaf(server, tower[6]);

  const auto pathlen0 = intermediate(
      {"basicConstraints=critical,CA:TRUE,pathlen:0", "keyUsage=critical,keyCertSign"}, root);
  // Issued by pathlen0, so a leaf below it puts two intermediates under a CA that allows none; the
  // refusal blames pathlen0 at depth 2.
  const auto below_pathlen0 = intermediate(ca, pathlen0);

  // The leading dot permits only names below adapter.test: a.adapter.test passes and other.test
  // does not.
  const std::string constrained = "nameConstraints=critical,permitted;DNS:.adapter.test";
  const auto nc_root = make.issue("Constrained Root", {.extensions = with(ca, {constrained})});
  const auto nc_inter = intermediate(with(ca, {constrained}), root);
  const auto named = [&](const std::string& names, const Certificate& issuer) {
    return make.issue("adapter.test",
                      {.extensions = {"subjectAltName=" + names, "extendedKeyUsage=serverAuth"}},
                      issuer);
  };

  // Dated wholly in the past and used only as an anchor, whose validity is expected to be ignored,
  // so its leaf is accepted.
  const auto expired_root =
      make.issue("Expired Root", {.extensions = ca, .validity = years(2000, 2010)});
  const auto expired_inter =
      make.issue("Expired Intermediate", {.extensions = ca, .validity = years(2020, 2021)}, root);
  const auto not_ca_root =
      make.issue("Not-CA Root", {.extensions = {"basicConstraints=critical,CA:FALSE"}});
  // As an anchor, version 1 with no extensions is still expected to be accepted.
  const auto v1_root = make.issue("Version 1 Root", {.version = 1});
  const auto client_root = make.issue(
      "Client Root",
      {.extensions = {"basicConstraints=critical,CA:TRUE", "keyUsage=critical,digitalSignature",
                      "extendedKeyUsage=clientAuth"}});
  // A copy of the root with one bit of its signature flipped, so its self-signature fails while
  // its subject and key still match.
  auto broken_root = root.der;
  broken_root.back() ^= 0x01;  // the last byte of its signature
  const auto other_root = make.issue("Other Root", {.extensions = ca});
  // Same subject as the root but a fresh key, so a leaf it signs names the root as issuer yet
  // fails signature verification.
  const auto impostor = make.issue("Test Root", {.extensions = ca});

  const auto expired =
      make.issue("adapter.test", {.extensions = server, .validity = years(2020, 2021)}, root);
  // Valid from a day after now, so it is not yet valid at the default time of now.
  const auto not_yet_valid =
      make.issue("adapter.test",
                 {.extensions = server, .validity = Validity{now + days(1), now + days(2)}}, root);
  const auto lifetime = years(2030, 2031);
  // Checked at pinned times around lifetime's bounds, such as not_before minus one second, so both
  // bounds are tested to the second.
  const auto dated = make.issue("adapter.test", {.extensions = server, .validity = lifetime}, root);

  const auto wildcard = named("DNS:*.adapter.test", root);
  const auto addresses = named("IP:127.0.0.1,IP:::1", root);

  // The usual anchor set: the root alone.
  const std::vector<Der> by_root = {root.der};
  // Bytes that do not parse as a certificate, expected as Unreadable.
  const std::vector<Der> garbage = {{0x30, 0x03, 0x01, 0x02, 0x03}};

  // Name constraints of the kinds GnuTLS's own check reads otherwise.
  const auto nc_excluded_www =
      intermediate(with(ca, {"nameConstraints=critical,excluded;DNS:www.evil.test"}), root);
  // Permits only an IPv4 range, so an IPv6 address below it is expected to violate the constraint.
  const auto nc_v4_only =
      intermediate(with(ca, {"nameConstraints=critical,permitted;IP:10.0.0.0/255.0.0.0"}), root);
  const auto nc_email =
      intermediate(with(ca, {"nameConstraints=critical,permitted;email:adapter.test"}), root);
  const auto nc_uri =
      intermediate(with(ca, {"nameConstraints=critical,permitted;URI:.other.test"}), root);
  // Basic constraints GnuTLS reads as none at all.
  const auto pathlen_256 = intermediate(
      {"basicConstraints=critical,CA:TRUE,pathlen:256", "keyUsage=critical,keyCertSign"}, root);
  const auto pathlen_negative = intermediate(
      {"basicConstraints=critical,DER:30:06:01:01:ff:02:01:ff", "keyUsage=critical,keyCertSign"},
      root);
  const auto below_negative = intermediate(ca, pathlen_negative);
  // A dead end seven deep under a CA that is no anchor, sharing the real issuer's name, and
  // presented first.
  std::vector<Certificate> dead = {intermediate(ca, other_root)};
  while (dead.size() < 6)
    dead.push_back(intermediate(ca, dead.back()));
  // Both are named Shared Issuer, so the issuer name of a leaf under real_issuer also matches the
  // decoy, which leads up the dead chain.
  const auto decoy = make.issue("Shared Issuer", {.extensions = ca}, dead.back());
  const auto real_issuer = make.issue("Shared Issuer", {.extensions = ca}, root);
  // Six layers of eight CAs, each layer's all of one name and issued by the layer above, with
  // no anchor on top: more candidate paths than any verifier tries.
  std::vector<Der> maze;
  Certificate above = other_root;
  // Each layer holds eight CAs of one name, all signed by the first CA of the layer above, so each
  // CA matches the issuer name of every CA in the layer below. Six layers give 8^6 = 262144
  // name-matching paths, none ending at an anchor.
  for (int layer = 6; layer > 0; --layer) {
    std::vector<Certificate> cas;
    for (int i = 0; i < 8; ++i)
      cas.push_back(make.issue(fmt::format("Layer {}", layer), {.extensions = ca}, above));
    for (const auto& made : cas)
      maze.push_back(made.der);
    above = cas.front();
  }
  // The leaf goes first, because the first certificate presented is taken as the server's own.
  maze.insert(maze.begin(), leaf(server, above).der);

  // Depths count from the leaf at 0 up the built path, so the intermediate above the leaf is 1 and
  // pathlen0 with an intermediate below it is 2. A case with no depth, such as seven intermediates
  // or a weak key, accepts the refusal whichever certificate it blames. Two kinds are allowed only
  // where either check may fire first, as for the P-192 and DSA roots. A case that gives a name or
  // time overrides adapter.test or now.
  const std::vector<ChainCase> cases = {
      // The server's own certificate.
      {"self-signed CA as its own anchor",
       {self_ca.der},
       {self_ca.der},
       refused<R::CaAsServerCertificate>()},
      {"self-signed non-CA as its own anchor", {self_server.der}, {self_server.der}, accepted()},
      {"leaf asserting CA",
       {leaf(with(server, {"basicConstraints=critical,CA:TRUE"}), root).der},
       by_root,
       refused<R::CaAsServerCertificate>()},
      {"leaf with serverAuth", {plain.der}, by_root, accepted()},
      {"leaf with clientAuth and serverAuth",
       {leaf({san, "extendedKeyUsage=clientAuth,serverAuth"}, root).der},
       by_root,
       accepted()},
      {"leaf without extended key usage", {leaf({san}, root).der}, by_root, accepted()},
      {"leaf with anyExtendedKeyUsage only",
       {leaf({san, "extendedKeyUsage=anyExtendedKeyUsage"}, root).der},
       by_root,
       refused<R::NoServerAuth>(0)},
      {"leaf with clientAuth only",
       {leaf({san, "extendedKeyUsage=clientAuth"}, root).der},
       by_root,
       refused<R::NoServerAuth>(0)},
      {"leaf with keyEncipherment as its only key usage",
       {leaf(with(server, {"keyUsage=critical,keyEncipherment"}), root).der},
       by_root,
       accepted()},
      {"leaf with an unknown critical extension",
       {leaf(with(server, {"1.2.3.4=critical,ASN1:NULL"}), root).der},
       by_root,
       refused<R::UnknownCriticalExtension>(0)},
      {"leaf with an unknown extension, not critical",
       {leaf(with(server, {"1.2.3.4=ASN1:NULL"}), root).der},
       by_root,
       accepted()},
      {"leaf with every understood extension critical",
       {leaf({"keyUsage=critical,digitalSignature", "subjectAltName=critical,DNS:adapter.test",
              "basicConstraints=critical,CA:FALSE",
              "nameConstraints=critical,permitted;DNS:adapter.test",
              "crlDistributionPoints=critical,URI:http://crl.adapter.test/crl",
              "extendedKeyUsage=critical,serverAuth"},
             root)
            .der},
       by_root,
       accepted()},
      {"version 1 leaf",
       {make.issue("adapter.test", {.version = 1}, root).der},
       by_root,
       refused<R::NotVersion3>(0)},

      // Intermediates.
      {"intermediate", {via_inter.der, inter.der}, by_root, accepted()},
      {"intermediate with serverAuth", via(server_inter), by_root, accepted()},
      {"intermediate with clientAuth only", via(client_inter), by_root,
       refused<R::NoServerAuth>(1)},
      {"intermediate asserting CA:FALSE", via(not_ca_inter), by_root, refused<R::IssuerNotCa>(1)},
      {"intermediate without basicConstraints", via(unconstrained_inter), by_root,
       refused<R::IssuerNotCa>(1)},
      {"version 1 intermediate", via(v1_inter), by_root, refused<R::NotVersion3>(1)},
      {"pathlen 0 with the leaf below", via(pathlen0), by_root, accepted()},
      {"pathlen 0 with an intermediate below",
       {leaf(server, below_pathlen0).der, below_pathlen0.der, pathlen0.der},
       by_root,
       refused<R::PathLengthExceeded>(2)},
      {"six intermediates, out of order",
       {under_six.der, tower[2].der, tower[0].der, tower[5].der, tower[1].der, tower[4].der,
        tower[3].der},
       by_root,
       accepted()},
      {"six intermediates and the anchor presented too",
       {under_six.der, tower[5].der, tower[4].der, tower[3].der, tower[2].der, tower[1].der,
        tower[0].der, root.der},
       by_root,
       accepted()},
      {"seven intermediates",
       {under_seven.der, tower[6].der, tower[5].der, tower[4].der, tower[3].der, tower[2].der,
        tower[1].der, tower[0].der},
       by_root,
       refused<R::TooManyIntermediates>()},
      {"an unneeded certificate among them",
       {via_inter.der, other_root.der, inter.der},
       by_root,
       accepted()},
      {"the anchor presented too", {via_inter.der, inter.der, root.der}, by_root, accepted()},

      // Validity: the leaf's and the intermediates', never the anchor's.
      {"expired leaf", {expired.der}, by_root, refused<R::Expired>(0)},
      {"leaf not yet valid", {not_yet_valid.der}, by_root, refused<R::NotYetValid>(0)},
      {"leaf at its first second",
       {dated.der},
       by_root,
       accepted(),
       "adapter.test",
       lifetime.not_before},
      {"leaf a second before it",
       {dated.der},
       by_root,
       refused<R::NotYetValid>(0),
       "adapter.test",
       lifetime.not_before - seconds(1)},
      {"leaf at its last second",
       {dated.der},
       by_root,
       accepted(),
       "adapter.test",
       lifetime.not_after},
      {"leaf a second after it",
       {dated.der},
       by_root,
       refused<R::Expired>(0),
       "adapter.test",
       lifetime.not_after + seconds(1)},
      {"expired intermediate", via(expired_inter), by_root, refused<R::Expired>(1)},
      {"expired root", under(expired_root), {expired_root.der}, accepted()},

      // Anchors: subject, key and name constraints only.
      {"root asserting CA:FALSE", under(not_ca_root), {not_ca_root.der}, accepted()},
      {"version 1 root", under(v1_root), {v1_root.der}, accepted()},
      {"root for clientAuth and digitalSignature only",
       under(client_root),
       {client_root.der},
       accepted()},
      {"root whose self-signature does not verify", {plain.der}, {broken_root}, accepted()},
      {"intermediate as the anchor", {via_inter.der}, {inter.der}, accepted()},

      // Keys and signatures.
      {"RSA 2048 leaf",
       {make.issue("adapter.test", {.key = Key::rsa(2048), .extensions = server}, root).der},
       by_root,
       accepted()},
      {"RSA 1024 leaf",
       {make.issue("adapter.test", {.key = Key::rsa(1024), .extensions = server}, root).der},
       by_root,
       refused<R::UnacceptedKey>()},
      {"RSA 1024 root", under(weak_root), {weak_root.der}, refused<R::UnacceptedKey>()},
      {"RSA PKCS#1 SHA-256", {issued_with({}, rsa_root)}, {rsa_root.der}, accepted()},
      {"RSA PKCS#1 SHA-512",
       {issued_with({.digest = "sha512"}, rsa_root)},
       {rsa_root.der},
       accepted()},
      {"RSA-PSS SHA-256", {issued_with({.pss = true}, rsa_root)}, {rsa_root.der}, accepted()},
      {"RSA PKCS#1 SHA-1",
       {issued_with({.digest = "sha1"}, rsa_root)},
       {rsa_root.der},
       refused<R::UnacceptedSignatureAlgorithm>(0)},
      {"ECDSA P-256 SHA-384", {issued_with({.digest = "sha384"}, root)}, by_root, accepted()},
      {"ECDSA P-384 leaf and root",
       {issued_with({.key = Key::ec(384), .digest = "sha384"}, p384_root)},
       {p384_root.der},
       accepted()},
      {"Ed25519 leaf and root",
       {issued_with({.key = Key::ed25519()}, ed_root)},
       {ed_root.der},
       accepted()},
      {"P-192 root",
       {issued_with({}, p192_root)},
       {p192_root.der},
       refused<R::UnacceptedKey, R::UnacceptedSignatureAlgorithm>()},
      {"DSA root",
       {issued_with({}, dsa_root)},
       {dsa_root.der},
       refused<R::UnacceptedKey, R::UnacceptedSignatureAlgorithm>()},

      // Issuers.
      {"leaf of another CA", under(other_root), by_root, refused<R::UnknownIssuer>(0)},
      {"leaf signed by another key under the root's name", under(impostor), by_root,
       refused<R::BadSignature>(0)},

      // Name constraints of the anchor and of an intermediate.
      {"permitted name under a constrained root",
       {named("DNS:a.adapter.test", nc_root).der},
       {nc_root.der},
       accepted(),
       "a.adapter.test"},
      {"other name under a constrained root",
       {named("DNS:other.test", nc_root).der},
       {nc_root.der},
       refused<R::NameConstraintViolated>(0),
       "other.test"},
      {"other name under a constrained intermediate",
       {named("DNS:other.test", nc_inter).der, nc_inter.der},
       by_root,
       refused<R::NameConstraintViolated>(0),
       "other.test"},

      // Names: subjectAltName only.
      {"name the leaf lacks", {plain.der}, by_root, refused<R::NotValidForName>(), "other.test"},
      {"common name only",
       {leaf({"extendedKeyUsage=serverAuth"}, root).der},
       by_root,
       refused<R::NotValidForName>()},
      {"other case", {named("DNS:Adapter.Test", root).der}, by_root, accepted(), "adapter.TEST"},
      {"server name with a final dot", {plain.der}, by_root, accepted(), "adapter.test."},
      {"wildcard, one label", {wildcard.der}, by_root, accepted(), "x.adapter.test"},
      {"wildcard, two labels",
       {wildcard.der},
       by_root,
       refused<R::NotValidForName>(),
       "a.b.adapter.test"},
      {"wildcard, no label",
       {wildcard.der},
       by_root,
       refused<R::NotValidForName>(),
       "adapter.test"},
      {"wildcard over two labels",
       {named("DNS:*.test", root).der},
       by_root,
       refused<R::NotValidForName>(),
       "a.test"},
      {"wildcard within a label",
       {named("DNS:x*.adapter.test", root).der},
       by_root,
       refused<R::NotValidForName>(),
       "xy.adapter.test"},
      {"IPv4 address", {addresses.der}, by_root, accepted(), "127.0.0.1"},
      {"IPv6 address", {addresses.der}, by_root, accepted(), "::1"},
      {"other address", {addresses.der}, by_root, refused<R::NotValidForName>(), "127.0.0.2"},
      {"address only as a DNS name",
       {named("DNS:127.0.0.1", root).der},
       by_root,
       refused<R::NotValidForName>(),
       "127.0.0.1"},

      // Each name against each constraint of its own kind, as web-PKI verifiers compare them.
      {"wildcard covering an excluded name",
       {named("DNS:*.evil.test", nc_excluded_www).der, nc_excluded_www.der},
       by_root,
       refused<R::NameConstraintViolated>(0),
       "www.evil.test"},
      {"IPv6 address under an IPv4-only permitted subtree",
       {named("IP:2001:db8::1", nc_v4_only).der, nc_v4_only.der},
       by_root,
       refused<R::NameConstraintViolated>(0),
       "2001:db8::1"},
      {"email address under an email constraint, a kind not supported",
       {named("DNS:adapter.test,email:ops@adapter.test", nc_email).der, nc_email.der},
       by_root,
       refused<R::NameConstraintViolated>(0)},
      {"URI under a URI constraint, which is ignored",
       {named("DNS:adapter.test,URI:https://adapter.test/", nc_uri).der, nc_uri.der},
       by_root,
       accepted()},

      // Extensions whose values are not what their kinds must be.
      {"leaf asserting CA with a path length beyond any integer GnuTLS reads",
       {leaf(with(server, {"basicConstraints=critical,CA:TRUE,pathlen:4294967296"}), root).der},
       by_root,
       refused<R::MalformedExtension>()},
      {"path length above 255", via(pathlen_256), by_root, refused<R::MalformedExtension>()},
      {"negative path length",
       {leaf(server, below_negative).der, below_negative.der, pathlen_negative.der},
       by_root,
       refused<R::MalformedExtension>()},
      {"extended key usage without any purpose",
       {leaf({san, "extendedKeyUsage=DER:30:00"}, root).der},
       by_root,
       refused<R::MalformedExtension>()},

      // A path too deep is one candidate among others.
      {"a dead end deeper than six before the real issuer",
       {leaf(server, real_issuer).der, decoy.der, dead[5].der, dead[4].der, dead[3].der,
        dead[2].der, dead[1].der, dead[0].der, real_issuer.der},
       by_root,
       accepted()},

      {"more candidate paths than a verifier tries", maze, by_root, refused<R::TooManyPaths>()},

      // What cannot be a chain.
      {"no certificate", {}, by_root, refused<R::NoCertificate>()},
      {"garbage", garbage, by_root, refused<R::Unreadable>()},
  };
  // Variant indices already checked for readability, so expect_readable runs once per alternative
  // rather than once per case.
  std::set<std::size_t> read_kinds;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh store for each case, so anchors never carry over from one case into the next.
    RootStore anchors;
    for (const auto& anchor : c.anchors)
      ASSERT_TRUE(anchors.add(anchor).has_value());
    const auto result = verify_server_chain(c.presented, anchors, ServerName::parse(c.name).value(),
                                            c.at.value_or(now));
    if (c.expected.matches == nullptr) {
      // gtest streams this message only when the expectation fails, so error() is read only when
      // there is a refusal.
      EXPECT_TRUE(result.has_value())
          << kind_name(result.error()) << ": " << result.error().message();
      continue;
    }
    // Accepted where a refusal was expected; there is no refusal to inspect, so the remaining
    // checks are skipped.
    if (result.has_value()) {
      ADD_FAILURE() << "accepted; expected " << c.expected.kinds;
      continue;
    }
    const auto& refusal = result.error();
    EXPECT_TRUE(c.expected.matches(refusal)) << "expected " << c.expected.kinds << ", got "
                                             << kind_name(refusal) << ": " << refusal.message();
    if (c.expected.depth) {
      EXPECT_EQ(blamed_depth(refusal), c.expected.depth) << refusal.message();
    }
    // insert().second is true only the first time a variant index appears.
    if (read_kinds.insert(refusal.kind().index()).second) expect_readable(refusal);
  }
}

TEST(VerifyServerChain, MessagesNameTheRuleInPlainWords) {
  using namespace std::chrono;
  using R = ChainRefusal;
  // A PathCertificate pairs a depth with a subject. Depth 0 describes itself as the adapter's
  // certificate without the subject, while other depths give both their number and their subject.
  const PathCertificate leaf{0, "CN=adapter.test"};
  const PathCertificate intermediate{1, "CN=Test Intermediate"};
  EXPECT_EQ(leaf.describe(), "the adapter's certificate");
  EXPECT_EQ(intermediate.describe(), "intermediate certificate 1 (CN=Test Intermediate)");

  // Checks that each part appears somewhere in the message rather than pinning the full wording.
  const auto contains = [](const ChainRefusal& refusal, std::vector<std::string> parts) {
    const std::string message = refusal.message();
    for (const auto& part : parts)
      EXPECT_NE(message.find(part), std::string::npos) << part << " in: " << message;
  };
  contains(R::Expired{intermediate, sys_days{2021y / January / 1}},
           {"expired", intermediate.describe()});
  // NotValidForName carries the requested name and the names the certificate holds, and the
  // message must list all of them.
  contains(R::NotValidForName{"adapter.test", {"other.test", "*.example.test"}},
           {"adapter.test", "other.test", "*.example.test"});
  contains(R::UnacceptedKey{"the trust anchor (CN=Weak Root)", "RSA 1024 bits"},
           {"RSA 1024 bits", "CN=Weak Root"});
  contains(R::UnknownCriticalExtension{leaf, "1.2.3.4"}, {"1.2.3.4", "critical"});
}

}  // namespace
}  // namespace velkor::tls
