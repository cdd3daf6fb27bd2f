/*
 * Drives Platform::provision end to end in temporary directories and checks the two files it
 * produces: the configuration and the probe's identity key. Each test builds a ProvisionRequest
 * from a Site and runs it to completion. It then inspects the result, the error kind through
 * failed_with, and the files left behind. Cases cover contradictions in the request, where the
 * probe id comes from, merging the request into an existing configuration, CA trust, keeping or
 * replacing the key, and the order of writes. Against a local test adapter they also cover
 * thumbprint pinning and connection verification.
 */
#include "velkor_provisioning/provision.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "test_support/certificates.hpp"
#include "test_support/files.hpp"
#include "test_support/log_capture.hpp"
#include "test_support/peer.hpp"
#include "test_support/pki.hpp"
#include "test_support/run.hpp"
#include "test_support/transports.hpp"
#include "velkor_provisioning/platform.hpp"

namespace velkor_provisioning {
namespace {

using platform::Platform;
using test_support::LogCapture;
using test_support::Pki;
using test_support::read_file;
using test_support::run;
using test_support::TempDir;
using test_support::write_file;
using E = ProvisioningError;

// Three distinct ids, so each test can tell whether the request, the configuration or the 3.x file
// supplied the probe id.
constexpr std::string_view kConfiguredId = "7f1d5c3e-2b4a-4c8e-9f00-1a2b3c4d5e6f";
constexpr std::string_view kRequestId = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
constexpr std::string_view kLegacyId = "67e55044-10b1-426f-9247-bb680e5fe0c8";

support::Uuid uuid(std::string_view text) {
  return support::Uuid::parse(text).value();
}

velkor_config::Host host(std::string_view text) {
  return velkor_config::Host::from_str(text).value();
}

// For example, configured("port = 4000\n") gives the id line, a blank line, then
// "[transport]\nport = 4000\n". The expected texts below repeat this layout.
std::string configured(std::string_view transport) {
  return fmt::format("id = \"{}\"\n\n[transport]\n{}", kConfiguredId, transport);
}

// A configuration and a key path in a fresh directory; nothing exists until a test writes it.
struct Site {
  // dir is declared first because config and key are initialised from it.
  TempDir dir;
  // Neither path is created here; write_config and write_key create the parent directories when
  // called.
  std::filesystem::path config = dir / "etc/quarn-probe.toml";
  std::filesystem::path key = dir / "var/probe-identity.key";

  ProvisionRequest request() const {
    ProvisionRequest request;
    request.config_path = config;
    request.secret_path = key;
    return request;
  }
  void write_config(std::string_view text) const {
    std::filesystem::create_directories(config.parent_path());
    write_file(config, text);
  }
  void write_key(std::string_view bytes) const {
    std::filesystem::create_directories(key.parent_path());
    write_file(key, bytes);
  }
  // Parses the configuration as written, so tests can check values rather than layout.
  velkor_config::ConfigFile written() const {
    return velkor_config::ConfigFile::from_str(read_file(config)).value();
  }
};

std::expected<Provisioned, E> provision(ProvisionRequest request) {
  return run(Platform().provision(std::move(request)));
}

// Whether the step failed with the error case `Case`; otherwise what it gave instead.
template <class Case>
::testing::AssertionResult failed_with(const std::expected<Provisioned, E>& result) {
  // A successful provision counts as a failure here, reported as "provisioned". Any other error is
  // reported by its debug text.
  if (result) return ::testing::AssertionFailure() << "provisioned";
  if (result.error().is<Case>()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << result.error().debug();
}
using FailedWith = ::testing::AssertionResult (*)(const std::expected<Provisioned, E>&);

// Every case fails on the request alone. A nil id still conflicts with migrate_from, a nil id on
// its own is rejected, and a name of only whitespace counts as empty, including a tab with a
// no-break space.
TEST(Provision, RequestContradictionsAreFoundBeforeAnythingIsRead) {
  struct Case {
    const char* name;
    std::optional<std::string_view> id;
    bool migrate_from;
    std::optional<std::string> name_text;
    FailedWith failed_with;
  };
  const Case cases[] = {
      {"id and migrate_from", kRequestId, true, std::nullopt, &failed_with<E::IdAndMigrateFrom>},
      {"nil id and migrate_from", "00000000-0000-0000-0000-000000000000", true, std::nullopt,
       &failed_with<E::IdAndMigrateFrom>},
      {"nil id", "00000000-0000-0000-0000-000000000000", false, std::nullopt,
       &failed_with<E::NilProbeId>},
      {"empty name", std::nullopt, false, "", &failed_with<E::EmptyName>},
      {"three blanks", std::nullopt, false, "   ", &failed_with<E::EmptyName>},
      {"tab and no-break space", std::nullopt, false, "\t\u00a0", &failed_with<E::EmptyName>},
  };
  const Site site;
  // A directory at the configuration path cannot be read, and the 3.x file does not exist:
  // reading either would give another error.
  std::filesystem::create_directories(site.config);
  for (const auto& c : cases) {
    auto request = site.request();
    request.address = host("adapter.example");
    if (c.id) request.id = uuid(*c.id);
    if (c.migrate_from) request.migrate_from = site.dir / "missing.yaml";
    // Set names a new value; leaving name unset keeps the configured one, as
    // NameIsKeptSetWithItsBlanksOrRemoved shows.
    if (c.name_text) request.name = Change<std::string>(Change<std::string>::Set{*c.name_text});
    EXPECT_TRUE(c.failed_with(provision(std::move(request)))) << c.name;
  }
  // Checked once after all cases: none of them may have created the key.
  EXPECT_FALSE(std::filesystem::exists(site.key));
}

TEST(Provision, WithoutConfigurationOrAddressFailsBeforeReadingThe3xFile) {
  const Site site;
  // An unreadable 3.x file: reading it would be LegacyUnreadable.
  std::filesystem::create_directories(site.dir / "config.yaml");
  auto request = site.request();
  request.migrate_from = site.dir / "config.yaml";
  const auto result = provision(std::move(request));
  EXPECT_TRUE(failed_with<E::NoAddress>(result));
  EXPECT_FALSE(std::filesystem::exists(site.config));
  EXPECT_FALSE(std::filesystem::exists(site.key));
}

// Precedence, checked case by case. The request's id beats the configuration's, and the
// configuration's beats the 3.x file's. The 3.x file's id is used when no configuration exists,
// and a new one is made when nothing gives an id. A 3.x file without an id fails.
TEST(Provision, ProbeIdIsTheRequestsTheConfiguredThe3xOrANewOne) {
  struct Case {
    const char* name;
    bool configuration;
    std::optional<std::string_view> id;
    std::optional<std::string> legacy;  // the 3.x file's text; migrate_from names it when set
    std::string expected;               // the probe id or "new", unless it fails
    FailedWith failed_with = nullptr;
  };
  // A 3.x YAML file holding kLegacyId; "name: old\n" below is a 3.x file without one.
  const std::string legacy = fmt::format("# 3.x\nid: \"{}\"\n", kLegacyId);
  const Case cases[] = {
      {"request over configuration", true, kRequestId, std::nullopt, std::string(kRequestId)},
      {"configuration over 3.x", true, std::nullopt, legacy, std::string(kConfiguredId)},
      {"3.x without configuration", false, std::nullopt, legacy, std::string(kLegacyId)},
      {"3.x without an id", false, std::nullopt, "name: old\n", "",
       &failed_with<E::LegacyNoProbeId>},
      {"nothing given", false, std::nullopt, std::nullopt, "new"},
  };
  for (const auto& c : cases) {
    const Site site;
    // Only cases without a configuration put the address in the request, since the configured text
    // already carries one.
    if (c.configuration) site.write_config(configured("address = \"adapter.example\"\n"));
    auto request = site.request();
    if (!c.configuration) request.address = host("adapter.example");
    if (c.id) request.id = uuid(*c.id);
    if (c.legacy) {
      // Unreadable in the configured case, so that reading it would fail.
      if (c.configuration) {
        std::filesystem::create_directories(site.dir / "config.yaml");
      } else {
        write_file(site.dir / "config.yaml", *c.legacy);
      }
      request.migrate_from = site.dir / "config.yaml";
    }
    const auto result = provision(std::move(request));
    if (c.failed_with != nullptr) {
      EXPECT_TRUE(c.failed_with(result)) << c.name;
      EXPECT_FALSE(std::filesystem::exists(site.key)) << c.name;
      continue;
    }
    ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error().debug();
    const auto id = site.written().id;
    // The access token begins with the probe id and a colon, which ties the key to the id written.
    EXPECT_TRUE(result->identity.access_token.starts_with(id.to_string() + ":")) << c.name;
    if (c.expected == "new") {
      EXPECT_FALSE(id.is_nil());
      // In a version 4 UUID the high four bits of byte 6 hold the version, so shifting right by 4
      // must give 4.
      EXPECT_EQ(id.bytes()[6] >> 4, 4) << "not a version 4 UUID: " << id.to_string();
      EXPECT_NE(id.to_string(), kConfiguredId);
    } else {
      EXPECT_EQ(id.to_string(), c.expected) << c.name;
    }
  }
}

// Only values that differ from the defaults are written. QUIC and kDefaultPort leave no protocol
// or port line, and naming them over a configured TCP and port 4000 removes those lines. Settings
// the request leaves unnamed, such as auth_per_step_seconds and server_name, are carried over.
TEST(Provision, SettingsTheRequestNamesAreAppliedWithDefaultsLeftOut) {
  struct Case {
    const char* name;
    std::optional<std::string> existing;  // the configuration's [transport] table
    std::function<void(ProvisionRequest&)> change;
    std::string transport;  // the written [transport] table
  };
  const std::string carried =
      "protocol = \"tcp\"\naddress = \"adapter.example\"\nport = 4000\n"
      "server_name = \"quarn.example\"\nauth_per_step_seconds = 7\n";
  const Case cases[] = {
      {"fresh with the default port and protocol", std::nullopt,
       [](ProvisionRequest& r) {
         r.address = host("[fd00::1]");
         r.port = velkor_config::kDefaultPort;
         r.protocol = velkor_config::Protocol::Quic;
       },
       "address = \"[fd00::1]\"\n"},
      {"fresh with tcp and another port", std::nullopt,
       [](ProvisionRequest& r) {
         r.address = host("192.0.2.7");
         r.port = 4001;
         r.protocol = velkor_config::Protocol::Tcp;
       },
       "protocol = \"tcp\"\naddress = \"192.0.2.7\"\nport = 4001\n"},
      {"nothing named keeps everything", carried, [](ProvisionRequest&) {}, carried},
      {"quic and the default port unset the configured ones", carried,
       [](ProvisionRequest& r) {
         r.port = velkor_config::kDefaultPort;
         r.protocol = velkor_config::Protocol::Quic;
       },
       "address = \"adapter.example\"\nserver_name = \"quarn.example\"\n"
       "auth_per_step_seconds = 7\n"},
      {"new address and server name", carried,
       [](ProvisionRequest& r) {
         r.address = host("quarn.example");
         r.server_name = Change<velkor_config::DnsName>(Change<velkor_config::DnsName>::Set{
             velkor_config::DnsName::from_str("other.example").value()});
       },
       "protocol = \"tcp\"\naddress = \"quarn.example\"\nport = 4000\n"
       "server_name = \"other.example\"\nauth_per_step_seconds = 7\n"},
      {"server name removed", carried,
       [](ProvisionRequest& r) {
         r.server_name = Change<velkor_config::DnsName>(Change<velkor_config::DnsName>::Remove{});
       },
       "protocol = \"tcp\"\naddress = \"adapter.example\"\nport = 4000\n"
       "auth_per_step_seconds = 7\n"},
  };
  for (const auto& c : cases) {
    const Site site;
    if (c.existing) site.write_config(configured(*c.existing));
    auto request = site.request();
    c.change(request);
    const auto result = provision(std::move(request));
    ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error().message();
    const std::string text = read_file(site.config);
    // "[transport]\n" is 12 characters, so the substring is the table's body, which is compared
    // whole.
    EXPECT_EQ(text.substr(text.find("[transport]\n") + 12), c.transport) << c.name;
  }
}

// A request that names nothing rewrites the file identically, other tables included. A set name is
// stored verbatim with its surrounding blanks; only an all-blank name is refused. Remove drops the
// name line.
TEST(Provision, NameIsKeptSetWithItsBlanksOrRemoved) {
  const Site site;
  const std::string rest =
      "\n[transport]\naddress = \"adapter.example\"\n\n[vova]\ndir = \"/srv/modules\"\n\n"
      "[logging]\nconsole = \"info\"\n";
  site.write_config(fmt::format("id = \"{}\"\nname = \"north\"\n{}", kConfiguredId, rest));

  ASSERT_TRUE(provision(site.request()).has_value());
  EXPECT_EQ(read_file(site.config),
            fmt::format("id = \"{}\"\nname = \"north\"\n{}", kConfiguredId, rest));

  auto set = site.request();
  set.name = Change<std::string>(Change<std::string>::Set{"  south  "});
  ASSERT_TRUE(provision(std::move(set)).has_value());
  EXPECT_EQ(read_file(site.config),
            fmt::format("id = \"{}\"\nname = \"  south  \"\n{}", kConfiguredId, rest));

  auto remove = site.request();
  remove.name = Change<std::string>(Change<std::string>::Remove{});
  ASSERT_TRUE(provision(std::move(remove)).has_value());
  EXPECT_EQ(read_file(site.config), fmt::format("id = \"{}\"\n{}", kConfiguredId, rest));
}

// An id that is not a UUID makes the configuration unusable. The error's source holds the
// ConfigInvalid cause, and without force neither file changes.
TEST(Provision, UnusableConfigurationWithoutForceIsAnErrorAndNothingIsWritten) {
  const Site site;
  const std::string invalid = "id = \"not a uuid\"\n[transport]\naddress = \"adapter.example\"\n";
  site.write_config(invalid);
  auto request = site.request();
  request.address = host("adapter.example");
  const auto result = provision(std::move(request));
  ASSERT_TRUE(failed_with<E::ExistingConfigUnusable>(result));
  const auto* cause = result.error().source();
  ASSERT_NE(cause, nullptr);
  EXPECT_TRUE(std::holds_alternative<E::ConfigInvalid>(cause->kind())) << cause->debug();
  EXPECT_EQ(read_file(site.config), invalid);
  EXPECT_FALSE(std::filesystem::exists(site.key));
}

// One file lacks an id line and the other is not UTF-8. With force nothing of the old file is
// used, so without an address the request fails with NoAddress. With an address, a warning names
// the path. The written configuration then holds only a new id and the address, dropping the old
// name and port 9.
TEST(Provision, ForceReplacesAnUnusableConfigurationFromTheRequestAlone) {
  for (const std::string_view unusable : {
           std::string_view("name = \"old\"\n[transport]\naddress = \"old.example\"\nport = 9\n"),
           std::string_view("\xff\xfe not UTF-8"),
       }) {
    const Site site;
    site.write_config(unusable);
    const auto old_token = run(Platform().generate_identity(site.key, uuid(kConfiguredId)));
    ASSERT_TRUE(old_token.has_value());

    auto without_address = site.request();
    without_address.force = true;
    EXPECT_TRUE(failed_with<E::NoAddress>(provision(std::move(without_address))));

    auto request = site.request();
    request.force = true;
    request.address = host("adapter.example");
    const LogCapture events;
    const auto result = provision(std::move(request));
    ASSERT_TRUE(result.has_value()) << result.error().message();

    const auto lines = events.lines();
    ASSERT_FALSE(lines.empty());
    // The first log line must be the replacement warning, and it must name the configuration path.
    EXPECT_TRUE(lines.front().starts_with(
        "WARN velkor_provisioning::platform: replacing an unusable config error="))
        << lines.front();
    EXPECT_NE(lines.front().find(site.config.string()), std::string::npos) << lines.front();

    const auto id = site.written().id;
    EXPECT_EQ(
        read_file(site.config),
        fmt::format("id = \"{}\"\n\n[transport]\naddress = \"adapter.example\"\n", id.to_string()));
    EXPECT_TRUE(result->identity_created);
    // Compares the tokens past their first 37 characters, the 36-character UUID and its colon, so
    // the secret parts must differ and not just the ids.
    EXPECT_NE(result->identity.access_token.substr(37), old_token->access_token.substr(37));
  }
}

// The configuration starts with other_ca's PEM. A default CaTrust keeps it and System removes it,
// while Pem or PemPath replace it with the test CA.
TEST(Provision, CaTrustKeepsReplacesOrRemovesTheConfiguredCa) {
  const auto& pki = Pki::get();
  const auto ca = test_support::ca_pem(pki.ca);
  const auto other = test_support::ca_pem(pki.other_ca);
  struct Case {
    const char* name;
    CaTrust trust;
    std::optional<velkor_config::tls::CaPem> expected;
  };
  const Case cases[] = {
      {"keep", CaTrust(), other},
      {"system", CaTrust(CaTrust::System{}), std::nullopt},
      {"pem", CaTrust(CaTrust::Pem{ca}), ca},
      {"pem file", CaTrust(CaTrust::PemPath{pki.ca}), ca},
  };
  for (const auto& c : cases) {
    const Site site;
    auto existing =
        velkor_config::ConfigFile::from_str(configured("address = \"adapter.example\"\n")).value();
    existing.transport.ca_pem = other;
    site.write_config(existing.to_toml().value());
    auto request = site.request();
    request.ca = c.trust;
    const auto result = provision(std::move(request));
    ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error().message();
    EXPECT_EQ(site.written().transport.ca_pem, c.expected) << c.name;
  }
}

// Each file fails when read as the CA: one is missing, one is not UTF-8, and one is text without a
// certificate. Only the start of each message is fixed; for the file without a certificate that is
// just its path and a colon. Neither file is written.
TEST(Provision, UnusablePemFileFailsBeforeAnythingIsWritten) {
  const Site site;
  write_file(site.dir / "empty.pem", "no certificate here\n");
  write_file(site.dir / "binary.pem", "\xff\xfe");
  struct Case {
    std::filesystem::path file;
    std::string message;
  };
  const Case cases[] = {
      {site.dir / "missing.pem",
       fmt::format("could not read the CA certificate {}: No such file or directory (os error 2)",
                   (site.dir / "missing.pem").string())},
      {site.dir / "binary.pem",
       fmt::format("could not read the CA certificate {}: stream did not contain valid UTF-8",
                   (site.dir / "binary.pem").string())},
      {site.dir / "empty.pem", (site.dir / "empty.pem").string() + ": "},
  };
  for (const auto& c : cases) {
    auto request = site.request();
    request.address = host("adapter.example");
    request.ca = CaTrust(CaTrust::PemPath{c.file});
    const auto result = provision(std::move(request));
    ASSERT_FALSE(result.has_value()) << c.file;
    EXPECT_TRUE(result.error().message().starts_with(c.message)) << result.error().message();
    EXPECT_FALSE(std::filesystem::exists(site.config));
    EXPECT_FALSE(std::filesystem::exists(site.key));
  }
}

// A valid file yields exactly the PEM that ca_pem gives for the test CA. Text without a
// certificate is CaPemInvalid, carrying the path and a NoCertificate cause. A directory cannot be
// read at all, which gives CaPemUnreadable.
TEST(ReadCaPem, GivesTheCertificatesOrSaysWhyNot) {
  const TempDir dir;
  const auto ca = read_ca_pem(Pki::get().ca);
  ASSERT_TRUE(ca.has_value()) << ca.error().message();
  EXPECT_EQ(*ca, test_support::ca_pem(Pki::get().ca));

  write_file(dir / "none.pem", "no certificate here\n");
  const auto none = read_ca_pem(dir / "none.pem");
  ASSERT_FALSE(none.has_value());
  const auto* invalid = std::get_if<E::CaPemInvalid>(&none.error().kind());
  ASSERT_NE(invalid, nullptr) << none.error().debug();
  EXPECT_EQ(invalid->path, dir / "none.pem");
  EXPECT_TRUE(std::holds_alternative<velkor_config::tls::ParseCaPemError::NoCertificate>(
      invalid->error.kind()));

  const auto directory = read_ca_pem(dir.path());
  ASSERT_FALSE(directory.has_value());
  EXPECT_TRUE(directory.error().is<E::CaPemUnreadable>());
}

// Inode and modification time together tell an untouched file from one rewritten in place (new
// time) or replaced by another file (new inode).
struct FileStamp {
  ino_t inode;
  timespec modified;
};

FileStamp stamp_of(const std::filesystem::path& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0);
  return {status.st_ino, status.st_mtim};
}

// Without force the existing key is read and not rewritten: the token, the inode and the time all
// stay the same. With force a new key file takes its place, with a new token, a new inode and mode
// 0440.
TEST(Provision, ExistingKeyIsKeptUntouchedWithoutForceAndReplacedWithIt) {
  const Site site;
  site.write_config(configured("address = \"adapter.example\"\n"));
  const auto original = run(Platform().generate_identity(site.key, uuid(kConfiguredId)));
  ASSERT_TRUE(original.has_value());
  // Back-date the key, so that a rewrite within the same clock tick would still show.
  const timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, site.key.c_str(), past, 0), 0);
  const auto before = stamp_of(site.key);

  const auto kept = provision(site.request());
  ASSERT_TRUE(kept.has_value()) << kept.error().message();
  EXPECT_FALSE(kept->identity_created);
  EXPECT_EQ(kept->identity.access_token, original->access_token);
  EXPECT_EQ(kept->identity.path, site.key);
  const auto after = stamp_of(site.key);
  EXPECT_EQ(after.inode, before.inode);
  EXPECT_EQ(after.modified.tv_sec, before.modified.tv_sec);

  auto forced = site.request();
  forced.force = true;
  const auto replaced = provision(std::move(forced));
  ASSERT_TRUE(replaced.has_value()) << replaced.error().message();
  EXPECT_TRUE(replaced->identity_created);
  EXPECT_NE(replaced->identity.access_token, original->access_token);
  EXPECT_NE(stamp_of(site.key).inode, before.inode);
  EXPECT_EQ(test_support::mode_of(site.key), 0440U);
}

// A 33-byte key is one byte longer than the 32 bytes a written key holds, so reading it fails with
// IdentityFailed Read. The configuration is not written, and the key is left as it was.
TEST(Provision, UnusableKeyFailsBeforeTheConfigurationIsWritten) {
  const Site site;
  site.write_key(std::string(33, 'k'));
  auto request = site.request();
  request.address = host("adapter.example");
  const auto result = provision(std::move(request));
  ASSERT_TRUE(failed_with<E::IdentityFailed>(result));
  EXPECT_EQ(std::get<E::IdentityFailed>(result.error().kind()).operation, IdentityOperation::Read);
  EXPECT_FALSE(std::filesystem::exists(site.config));
  EXPECT_EQ(read_file(site.key), std::string(33, 'k'));
}

TEST(Provision, WritesTheConfigurationFirstAndTheKeySecond) {
  // A regular file where a directory should be makes a write fail, even for root.
  {
    const Site site;
    write_file(site.dir / "file", "");
    auto request = site.request();
    request.config_path = site.dir / "file/quarn-probe.toml";
    request.address = host("adapter.example");
    request.force = true;  // the path cannot be read either
    // The configuration cannot be written, and no key is generated after that failure.
    EXPECT_TRUE(failed_with<E::ConfigNotWritten>(provision(std::move(request))));
    EXPECT_FALSE(std::filesystem::exists(site.key));
  }
  {
    const Site site;
    write_file(site.dir / "file", "");
    auto request = site.request();
    request.secret_path = site.dir / "file/probe-identity.key";
    request.address = host("adapter.example");
    request.force = true;  // the key path cannot be read either
    const auto result = provision(std::move(request));
    // Here the configuration is written first and key generation fails afterwards, so the file
    // remains with its id line.
    ASSERT_TRUE(failed_with<E::IdentityFailed>(result));
    EXPECT_EQ(std::get<E::IdentityFailed>(result.error().kind()).operation,
              IdentityOperation::Generate);
    EXPECT_EQ(read_file(site.config).substr(0, 5), "id = ");
  }
}

// The real platform, with its well-known configuration in a temporary directory.
struct RelocatedPlatform : Platform {
  // The path the override reports as the well-known configuration; the other two well-known paths
  // are left empty.
  std::filesystem::path config;

  WellKnownPaths well_known_paths() const override { return {std::nullopt, config, std::nullopt}; }
};

// With config_path reset, provision uses the well-known path. Port 4000 from that file survives,
// and the token starts with its id. An explicit config_path is used instead and named in the
// result, with the key at the request's secret path.
TEST(Provision, ResultNamesTheConfigurationItWrote) {
  const Site site;
  site.write_config(configured("address = \"adapter.example\"\nport = 4000\n"));
  RelocatedPlatform relocated;
  relocated.config = site.config;
  auto request = site.request();
  request.config_path.reset();
  const auto result = run(relocated.provision(std::move(request)));
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_EQ(result->config_path, site.config);
  // The configuration at the well-known place was the one read.
  EXPECT_EQ(site.written().transport.port, 4000);
  EXPECT_TRUE(result->identity.access_token.starts_with(std::string(kConfiguredId)));

  auto given = site.request();
  given.config_path = site.dir / "elsewhere.toml";
  given.address = host("adapter.example");
  const auto elsewhere = provision(std::move(given));
  ASSERT_TRUE(elsewhere.has_value()) << elsewhere.error().message();
  EXPECT_EQ(elsewhere->config_path, site.dir / "elsewhere.toml");
  EXPECT_EQ(elsewhere->identity.path, site.key);
}

// Without a server name, the address with its brackets removed is the name verified: "[fd00::1]"
// becomes "fd00::1". The message lists the leaf's DNS names separated by commas, or says it names
// none. Once name_valid is set there is no mismatch.
TEST(NameMismatch, NamesTheVerifiedNameAndTheLeafsDnsNames) {
  FetchedCa fetched;
  fetched.dns_names = {"b.example", "*.a.example"};
  ConnectionTarget target;
  target.address = "[fd00::1]";

  auto mismatch = name_mismatch(target, fetched);
  ASSERT_TRUE(mismatch.has_value());
  const auto* found = std::get_if<E::ServerNameMismatch>(&mismatch->kind());
  ASSERT_NE(found, nullptr) << mismatch->debug();
  EXPECT_EQ(found->name, "fd00::1");
  EXPECT_EQ(found->dns_names, fetched.dns_names);
  EXPECT_EQ(mismatch->message(),
            "the adapter certificate is not valid for fd00::1; it names b.example, *.a.example. "
            "Set the server name to the one Quarn's certificate was issued for");

  // Once a server name is set, it is the name reported instead of the address.
  target.server_name = "adapter.example";
  fetched.dns_names.clear();
  mismatch = name_mismatch(target, fetched);
  ASSERT_TRUE(mismatch.has_value());
  EXPECT_EQ(mismatch->message(),
            "the adapter certificate is not valid for adapter.example; it names no DNS names. Set "
            "the server name to the one Quarn's certificate was issued for");

  fetched.name_valid = true;
  EXPECT_FALSE(name_mismatch(target, fetched).has_value());
}

// The real platform, counting its network operations and keeping the targets it tested.
struct CountingPlatform : Platform {
  // Mutable because the overrides are const; both overrides record the call, then delegate to
  // Platform.
  mutable int fetches = 0;
  mutable std::vector<ConnectionTarget> tested;

  Pending<FetchedCa> fetch_ca(const ConnectionTarget& target) const override {
    ++fetches;
    return Platform::fetch_ca(target);
  }
  Pending<void> test_connection(const ConnectionTarget& target) const override {
    tested.push_back(target);
    return Platform::test_connection(target);
  }
};

// A site whose request goes to the test adapter on 127.0.0.1.
struct AdapterSite : Site {
  test_support::Adapter adapter{Pki::get().chain, Pki::get().key};

  ProvisionRequest request_to(velkor_config::Protocol protocol, CaTrust trust) const {
    auto request = Site::request();
    request.address = host("127.0.0.1");
    request.protocol = protocol;
    // The adapter has one port per protocol, so the port follows the chosen protocol.
    request.port =
        protocol == velkor_config::Protocol::Tcp ? adapter.tcp_port() : adapter.quic_port();
    request.ca = std::move(trust);
    return request;
  }
};

CaTrust thumbprint_of_ca() {
  return CaTrust(CaTrust::Thumbprint{test_support::openssl_fingerprint(Pki::get().ca)});
}

Change<velkor_config::DnsName> server_name(std::string_view name) {
  return Change<velkor_config::DnsName>(
      Change<velkor_config::DnsName>::Set{velkor_config::DnsName::from_str(name).value()});
}

// A thumbprint of the adapter's CA means the CA is fetched once, and no connection test runs
// without verify_connection. The fetched PEM is pinned into the configuration. The protocol line
// is written only for TCP, because QUIC is the default.
TEST(ProvisionThumbprint, PinsTheAdaptersCaOverEitherTransport) {
  for (const auto protocol : {velkor_config::Protocol::Quic, velkor_config::Protocol::Tcp}) {
    const AdapterSite site;
    const CountingPlatform platform;
    const auto result = run(platform.provision(site.request_to(protocol, thumbprint_of_ca())));
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_EQ(result->warning, std::nullopt);
    EXPECT_EQ(platform.fetches, 1);
    EXPECT_TRUE(platform.tested.empty());
    EXPECT_EQ(site.written().transport.ca_pem, test_support::ca_pem(Pki::get().ca));
    EXPECT_EQ(site.written().transport.protocol,
              protocol == velkor_config::Protocol::Tcp ? std::optional(protocol) : std::nullopt);
    EXPECT_TRUE(result->identity_created);
  }
}

// A thumbprint of a CA the adapter does not use fails with ThumbprintMismatch before either file
// exists.
TEST(ProvisionThumbprint, AnotherThumbprintWritesNothing) {
  const AdapterSite site;
  const auto result = provision(site.request_to(
      velkor_config::Protocol::Quic,
      CaTrust(CaTrust::Thumbprint{test_support::openssl_fingerprint(Pki::get().other_ca)})));
  EXPECT_TRUE(failed_with<E::ThumbprintMismatch>(result));
  EXPECT_FALSE(std::filesystem::exists(site.config));
  EXPECT_FALSE(std::filesystem::exists(site.key));
}

// With a pinned thumbprint and no connection test, a server name the leaf lacks is only a warning,
// which lists the leaf's names. Both files are still written, with the name kept and a 32-byte
// key.
TEST(ProvisionThumbprint, NameTheCertificateLacksIsAWarningAndBothFilesAreWritten) {
  const AdapterSite site;
  auto request = site.request_to(velkor_config::Protocol::Quic, thumbprint_of_ca());
  request.server_name = server_name("other.test");
  const auto result = provision(std::move(request));
  ASSERT_TRUE(result.has_value()) << result.error().message();
  ASSERT_TRUE(result->warning.has_value());
  const auto* mismatch = std::get_if<E::ServerNameMismatch>(&result->warning->kind());
  ASSERT_NE(mismatch, nullptr) << result->warning->debug();
  EXPECT_EQ(mismatch->name, "other.test");
  EXPECT_EQ(mismatch->dns_names, (std::vector<std::string>{"adapter.test", "localhost"}));
  EXPECT_EQ(site.written().transport.server_name->as_str(), "other.test");
  EXPECT_EQ(site.written().transport.ca_pem, test_support::ca_pem(Pki::get().ca));
  EXPECT_EQ(read_file(site.key).size(), 32U);
}

// Verifying still fetches the CA only once. The single connection test uses the pinned PEM and the
// request's QUIC port.
TEST(ProvisionVerifyConnection, ThumbprintIsFetchedOnceAndTheConnectionTestedWithThePinnedCa) {
  const AdapterSite site;
  const CountingPlatform platform;
  auto request = site.request_to(velkor_config::Protocol::Quic, thumbprint_of_ca());
  request.verify_connection = true;
  const auto result = run(platform.provision(std::move(request)));
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_EQ(result->warning, std::nullopt);
  EXPECT_EQ(platform.fetches, 1);
  ASSERT_EQ(platform.tested.size(), 1U);
  EXPECT_EQ(platform.tested[0].ca_pem, test_support::ca_pem(Pki::get().ca));
  EXPECT_EQ(platform.tested[0].port, site.adapter.quic_port());
}

// With verify_connection the same name mismatch becomes an error. It is raised after the fetch and
// before any connection test or write.
TEST(ProvisionVerifyConnection, NameTheCertificateLacksIsAnErrorBeforeTheConnectionTest) {
  const AdapterSite site;
  const CountingPlatform platform;
  auto request = site.request_to(velkor_config::Protocol::Quic, thumbprint_of_ca());
  request.server_name = server_name("other.test");
  request.verify_connection = true;
  const auto result = run(platform.provision(std::move(request)));
  EXPECT_TRUE(failed_with<E::ServerNameMismatch>(result));
  EXPECT_EQ(platform.fetches, 1);
  EXPECT_TRUE(platform.tested.empty());
  EXPECT_FALSE(std::filesystem::exists(site.config));
  EXPECT_FALSE(std::filesystem::exists(site.key));
}

// The configured CA is never used for the test: each case configures one CA and gives the other.
// Giving the adapter's CA connects and is written. Giving another fails in the QUIC handshake,
// leaving the configuration unchanged and no key. The CA is fetched once even when a PEM is given.
TEST(ProvisionVerifyConnection, TrustsExactlyTheGivenPemNotTheConfiguredOne) {
  const auto& pki = Pki::get();
  const auto ca = test_support::ca_pem(pki.ca);
  const auto other = test_support::ca_pem(pki.other_ca);
  struct Case {
    velkor_config::tls::CaPem configured;
    velkor_config::tls::CaPem given;
    bool connects;
  };
  for (const auto& c : {Case{other, ca, true}, Case{ca, other, false}}) {
    const AdapterSite site;
    const CountingPlatform platform;
    auto existing =
        velkor_config::ConfigFile::from_str(configured("address = \"adapter.test\"\n")).value();
    existing.transport.ca_pem = c.configured;
    const std::string before = existing.to_toml().value();
    site.write_config(before);
    auto request = site.request_to(velkor_config::Protocol::Quic, CaTrust(CaTrust::Pem{c.given}));
    request.verify_connection = true;
    const auto result = run(platform.provision(std::move(request)));
    EXPECT_EQ(platform.fetches, 1);
    ASSERT_EQ(platform.tested.size(), 1U);
    EXPECT_EQ(platform.tested[0].ca_pem, c.given);
    if (c.connects) {
      ASSERT_TRUE(result.has_value()) << result.error().message();
      EXPECT_EQ(site.written().transport.ca_pem, c.given);
    } else {
      ASSERT_TRUE(failed_with<E::AdapterUnreachable>(result));
      EXPECT_NE(result.error().message().find("QUIC handshake: "), std::string::npos)
          << result.error().message();
      // Compared with the text written before, so a failed verification must leave the file byte
      // for byte.
      EXPECT_EQ(read_file(site.config), before);
      EXPECT_FALSE(std::filesystem::exists(site.key));
    }
  }
}

}  // namespace
}  // namespace velkor_provisioning
