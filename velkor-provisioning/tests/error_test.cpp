/*
 * Tests the text forms of ProvisioningError: the user message of each case, the wrapping of a
 * cause by ExistingConfigUnusable and how that prints as a chain, and the debug form that names a
 * case and its fields. Expected strings are written out in full, so any change of wording or
 * punctuation fails here.
 */
#include "velkor_provisioning/error.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/error.hpp"

namespace velkor_provisioning {
namespace {

using E = ProvisioningError;
using velkor_config::ConfigErrors;
using velkor_config::ConfigProblem;
using velkor_config::tls::ParseCaPemError;

// Every 3.x migration error ends with this text, after a newline.
constexpr std::string_view kMigrationHint =
    "Provision without migrating: `marlisk provision --address <Quarn host>`; to keep the probe in "
    "Quarn, copy the `id:` value from that file and add `--id <id>`";

// This advice is appended on its own line to ExistingConfigUnusable's message.
constexpr std::string_view kReprovisionAdvice =
    "Its settings cannot be kept. Fix the file, or re-provision with `--force`: a new "
    "configuration and key, so Quarn needs the new access token (`--id` keeps the probe id)";

// The two problems make the ConfigErrors message span more than one line, which the wrapping test
// relies on.
const ConfigErrors kProblems({ConfigProblem(ConfigProblem::NilId{}),
                              ConfigProblem(ConfigProblem::Missing{"transport.address"})});
const ParseCaPemError kNoCertificate(ParseCaPemError::NoCertificate{});

// Each case is checked three ways: message() must equal the expected text, fmt formatting must
// give the same text, and source() must be null because none of these cases wraps a cause.
TEST(ProvisioningError, ShowsTheMessageOfEachCase) {
  struct Case {
    E error;
    std::string expected;
  };
  const std::string invalid_path = "/etc/hollvik/ostrelprobe/quarn-probe.toml";
  // The cases show that ServerNameMismatch lists DNS names in the order given, not sorted, and
  // that an empty list reads "names no DNS names". The permission_denied flag of ConfigNotWritten
  // and IdentityFailed never shows in the message.
  const Case cases[] = {
      {E(E::ConfigMissing{"/etc/p.toml"}), "there is no configuration at /etc/p.toml"},
      {E(E::ConfigUnreadable{"/etc/p.toml", "Is a directory (os error 21)"}),
       "could not read the configuration at /etc/p.toml: Is a directory (os error 21)"},
      {E(E::ConfigInvalid{invalid_path, kProblems}), invalid_path + ": " + kProblems.message()},
      {E(E::ConfigNotWritten{"/etc/p.toml", "create /etc: denied", true}),
       "could not write the configuration to /etc/p.toml: create /etc: denied"},
      {E(E::NoWellKnownPath{}), "this platform has no well-known configuration location"},
      {E(E::AdapterUnreachable{"[fd00::1]:23563",
                               "certificate fetch timed out after 15s - no response from this "
                               "address"}),
       "could not reach the adapter at [fd00::1]:23563: certificate fetch timed out after 15s - no "
       "response from this address"},
      {E(E::ThumbprintMismatch{"ab01", "cd02"}),
       "the certificate thumbprint does not match: expected ab01, got cd02"},
      {E(E::CaPemAndThumbprint{}), "give either a CA PEM file or a CA thumbprint, not both"},
      {E(E::CaPemUnreadable{"ca.pem", "No such file or directory (os error 2)"}),
       "could not read the CA certificate ca.pem: No such file or directory (os error 2)"},
      {E(E::CaPemInvalid{"ca.pem", kNoCertificate}), "ca.pem: " + kNoCertificate.message()},
      {E(E::AnchorNotCa{}),
       "the adapter presents no CA certificate to pin: its chain ends in a server certificate. "
       "Configure the adapter to send its CA, or pass the CA with --ca-pem-path"},
      {E(E::InvalidFetchedCa{kNoCertificate}),
       "the fetched CA certificate is unusable: " + kNoCertificate.message()},
      {E(E::ServerNameMismatch{"quarn.example", {}}),
       "the adapter certificate is not valid for quarn.example; it names no DNS names. Set the "
       "server name to the one Quarn's certificate was issued for"},
      {E(E::ServerNameMismatch{"quarn.example", {"b.example", "a.example"}}),
       "the adapter certificate is not valid for quarn.example; it names b.example, a.example. "
       "Set the server name to the one Quarn's certificate was issued for"},
      {E(E::EmptyName{}), "the probe name must not be empty"},
      {E(E::NilProbeId{}), "the probe id must not be the nil UUID"},
      {E(E::IdAndMigrateFrom{}),
       "give either a probe id or a 3.x configuration to migrate it from, not both"},
      {E(E::NoAddress{}),
       "there is no usable configuration to keep the address from: give it with `--address "
       "<Quarn host>`"},
      {E(E::LegacyUnreadable{"/etc/config.yaml", "Permission denied (os error 13)"}),
       fmt::format("could not read the 3.x configuration /etc/config.yaml: Permission denied (os "
                   "error 13)\n{}",
                   kMigrationHint)},
      {E(E::LegacyNoProbeId{"/etc/config.yaml"}),
       fmt::format("the 3.x configuration /etc/config.yaml has no valid probe id\n{}",
                   kMigrationHint)},
      {E(E::NoIdentity{"/var/lib/k.key"}), "no probe identity exists at /var/lib/k.key"},
      {E(E::IdentityFailed{IdentityOperation::Read, "/var/lib/k.key",
                           "signing-key file /var/lib/k.key must be exactly 32 bytes, found 33",
                           false}),
       "could not read the probe identity at /var/lib/k.key: signing-key file /var/lib/k.key must "
       "be exactly 32 bytes, found 33"},
      {E(E::IdentityFailed{IdentityOperation::Generate, "/var/lib/k.key",
                           "create temp file in /var/lib/k.key: Permission denied (os error 13)",
                           true}),
       "could not generate the probe identity at /var/lib/k.key: create temp file in "
       "/var/lib/k.key: Permission denied (os error 13)"},
      {E(E::ServiceControl{"unit not found"}), "the service operation failed: unit not found"},
      {E(E::Unsupported{"service control"}), "service control is not supported on this platform"},
      // Paths that are not UTF-8 are shown with U+FFFD in place of the bad bytes.
      {E(E::NoIdentity{"/var/\xfe\xff.key"}), "no probe identity exists at /var/\uFFFD\uFFFD.key"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.message(), c.expected) << c.error.debug();
    EXPECT_EQ(fmt::format("{}", c.error), c.expected);
    EXPECT_EQ(c.error.source(), nullptr) << c.error.debug();
  }
}

// The wrapper's message is the cause's full message followed by the advice on a new line, and
// source() returns the cause itself.
TEST(ProvisioningError, ExistingConfigUnusableWrapsItsCause) {
  const std::string path = "/etc/hollvik/ostrelprobe/quarn-probe.toml";
  const E error(E::ExistingConfigUnusable(E(E::ConfigInvalid{path, kProblems})));

  // Guards that the cause really spans lines, so the expected text proves the advice comes after
  // the whole multi-line message.
  ASSERT_TRUE(kProblems.message().find('\n') != std::string::npos);
  EXPECT_EQ(error.message(),
            fmt::format("{}: {}\n{}", path, kProblems.message(), kReprovisionAdvice));
  ASSERT_NE(error.source(), nullptr);
  EXPECT_TRUE(std::holds_alternative<E::ConfigInvalid>(error.source()->kind()));
  EXPECT_EQ(error.source()->message(), path + ": " + kProblems.message());

  // A copy owns its own cause, and the printed chain shows the cause's text a second time.
  const E copy = error;
  // Different source pointers show that copying duplicates the cause rather than sharing it.
  ASSERT_NE(copy.source(), error.source());
  EXPECT_EQ(copy.message(), error.message());
  const support::error::Chain chain(copy);
  // The chain has two links, the wrapper and its cause, and display joins them with ": ". The
  // cause's text therefore appears twice: inside the wrapper's message and again as the second
  // link.
  ASSERT_EQ(chain.links().size(), 2U);
  EXPECT_EQ(chain.display(), error.message() + ": " + path + ": " + kProblems.message());
}

// The debug form gives a bare name for a case without fields and braces with field names for
// struct cases. Strings are quoted with inner quotes escaped, lists are in brackets, a nested
// cause is spelled out, and a single unnamed field is in parentheses.
TEST(ProvisioningError, DebugFormNamesTheCaseAndItsFields) {
  struct Case {
    E error;
    std::string expected;
  };
  const Case cases[] = {
      {E(E::NoWellKnownPath{}), "NoWellKnownPath"},
      {E(E::NoIdentity{"/k \"1\""}), "NoIdentity { path: \"/k \\\"1\\\"\" }"},
      {E(E::IdentityFailed{IdentityOperation::Generate, "/k", "m", true}),
       "IdentityFailed { operation: Generate, path: \"/k\", message: \"m\", permission_denied: "
       "true }"},
      {E(E::ServerNameMismatch{"n", {"a", "b"}}),
       "ServerNameMismatch { name: \"n\", dns_names: [\"a\", \"b\"] }"},
      {E(E::ExistingConfigUnusable(E(E::ConfigMissing{"/c"}))),
       "ExistingConfigUnusable { source: ConfigMissing { path: \"/c\" } }"},
      {E(E::InvalidFetchedCa{kNoCertificate}), "InvalidFetchedCa(" + kNoCertificate.debug() + ")"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.error.debug(), c.expected);
  // to_string gives the lower-case word used in messages; debug gives the case name.
  EXPECT_EQ(to_string(IdentityOperation::Read), "read");
  EXPECT_EQ(debug(IdentityOperation::Read), "Read");
}

}  // namespace
}  // namespace velkor_provisioning
