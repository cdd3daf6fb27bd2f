/*
 * Tests the lookup and formatting layer against the compiled-in catalogue. try_translate_str_in is
 * checked for the fallback chain, exact keys, trimming and byte-exact texts, and translate and
 * translate_str for the process-wide locale and placeholder filling. The three CheckPassed texts
 * act as markers that show which locale a lookup ended in. The Translate fixture restores "en"
 * after each test, because set_locale changes state that every test in the process shares.
 */
#include "velkor_i18n/lib.hpp"

#include <gtest/gtest.h>

#include "velkor_i18n/store.hpp"

namespace velkor_i18n {
namespace {

using key::CliMessage;
using key::WizardMessage;

constexpr std::string_view check_passed_de =
    "OK: Konfiguration und Identitätsschlüssel sind gültig.";
constexpr std::string_view check_passed_en = "OK: the configuration and identity key are valid.";
constexpr std::string_view check_passed_es =
    "OK: la configuración y la clave de identidad son válidas.";

// Traced through the chain: de-CH-1996 tries de-CH, then de. de_DE and DE contain no '-' and match
// no table byte for byte, so they land on en. "-" is cut to the empty tag, which also misses.
TEST(TryTranslateStrIn, FallsBackThroughShorterTagsThenEnglish) {
  const struct {
    std::string_view locale;
    std::string_view expected;
  } cases[] = {
      {"de", check_passed_de},        {"de-DE", check_passed_de},  {"de-CH-1996", check_passed_de},
      {"de-x-priv", check_passed_de},  // "-x" left after the cut is removed
      {"es-MX", check_passed_es},     {"es-419", check_passed_es}, {"es-x-x-priv", check_passed_es},
      {"fr-FR", check_passed_en},     {"pt", check_passed_en},     {"", check_passed_en},
      {"x-de", check_passed_en},  // tries "x", never "de"
      {"de_DE", check_passed_en},     {"DE", check_passed_en},     {"-", check_passed_en},
  };
  for (const auto& c : cases)
    EXPECT_EQ(try_translate_str_in(c.locale, "CheckPassed"), c.expected) << c.locale;
}

// The lowercase key shows that keys match exactly, and that the fallback to en and de does not
// mask a miss.
TEST(TryTranslateStrIn, GivesNoneForAKeyThatNoLocaleHolds) {
  EXPECT_EQ(try_translate_str_in("de", "NoSuchKey"), std::nullopt);
  EXPECT_EQ(try_translate_str_in("en", "checkpassed"), std::nullopt);
}

TEST(TryTranslateStrIn, DropsTheLineFeedThatEndsAStoredText) {
  for (const auto* locale : {"de", "en", "es"}) {
    for (const auto* key : {"FetchedCertificateThumbprint", "AccessToken", "RestartServiceHint",
                            "ConnectionFailed", "NotTrusted"}) {
      // The stored text keeps its final line feed, and the returned text is that text without
      // exactly one "\n".
      const auto stored = backend_translate(locale, key);
      const auto text = try_translate_str_in(locale, key);
      ASSERT_TRUE(stored && text) << locale << " " << key;
      EXPECT_EQ(*stored, *text + "\n") << locale << " " << key;
      EXPECT_NE(text->back(), '\n') << locale << " " << key;
    }
  }
}

// Non-ASCII letters, typographic quotes, the ellipsis, inner line feeds and placeholders such as
// %{token} come through unchanged, because this function fills nothing.
TEST(TryTranslateStrIn, GivesTextsWithEveryCharacterIntact) {
  const struct {
    std::string_view locale;
    std::string_view key;
    std::string_view expected;
  } cases[] = {
      {"en", "IdentityKeyKept",
       "Kept the identity key at %{path}; `--force` provisions again with a new key and access "
       "token."},
      {"en", "ExistingConfigUnusable",
       "Its settings cannot be kept. Fix or remove the file, or provision again with `marlisk "
       "provision --force …`: a new configuration and key, so Quarn needs the new access token."},
      {"en", "RestartServiceHint",
       "Restart the ostrel probe service to activate your new configuration.\n\nYou can restart "
       "the ostrel probe service via:\nsudo systemctl restart quarn.ostrelprobe.service"},
      {"de", "AccessToken",
       "Zugriffstoken (Probe-ID:öffentlicher Schlüssel):\n%{token}\n\nGeben Sie das Zugriffstoken "
       "in der Quarn-Weboberfläche unter “Setup” | “Systemverwaltung” | “Probes” | “Ostrel "
       "Probes” | “Zugriffstoken” ein."},
      {"de", "MigrateAlreadyProvisioned",
       "Die Probe ist bereits eingerichtet. Ändern Sie ihre Einstellungen mit `marlisk wizard` "
       "oder `marlisk provision`."},
      {"es", "AccessToken",
       "Token de acceso (ID de sonda:clave pública):\n%{token}\n\nIntroduzca el token de acceso "
       "en la interfaz web de Quarn en «Setup» | «System Administration» | «Probes» | «Ostrel "
       "Probes» | «Access Tokens»."},
      {"es", "ConnectionType", "¿Conexión QUIC o TCP?"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(try_translate_str_in(c.locale, c.key), c.expected) << c.locale << " " << c.key;
  }
}

// Tests that set the current locale put it back to the initial "en".
class Translate : public testing::Test {
 protected:
  void TearDown() override { set_locale("en"); }
};

TEST_F(Translate, StartsInEnglish) {
  // Holds only while no earlier test has left another locale set, which the fixture's TearDown
  // ensures.
  EXPECT_EQ(locale(), "en");
  EXPECT_EQ(translate(CliMessage::CheckPassed), check_passed_en);
}

// Every case sets the locale before it translates, so the cases do not depend on their order.
TEST_F(Translate, LooksUpTheCurrentLocaleWithFallback) {
  const struct {
    std::string_view locale;
    std::string_view expected;
  } cases[] = {
      {"de-DE", check_passed_de}, {"es-MX", check_passed_es},  {"fr-FR", check_passed_en},
      {"pt", check_passed_en},    {"", check_passed_en},       {"de-x-priv", check_passed_de},
      {"x-de", check_passed_en},  {"es-419", check_passed_es},
  };
  for (const auto& c : cases) {
    set_locale(c.locale);
    // locale() returns the tag exactly as it was set, the empty one included; "en" stands in only
    // before the first set_locale.
    EXPECT_EQ(locale(), c.locale);
    EXPECT_EQ(translate(CliMessage::CheckPassed), c.expected) << c.locale;
  }
}

// The migrate case traces the single pass. The template's %{legacy} receives "%{path_flags}" as
// plain text, and the scan resumes in the template after it, where its own %{path_flags} is then
// filled with " --config-path /c".
TEST_F(Translate, FillsNamedPlaceholders) {
  const struct {
    // Each value is computed while the array is built, so all of them use the current locale,
    // "en".
    std::string actual;
    std::string_view expected;
  } cases[] = {
      {translate(CliMessage::IdentityKeyCreated, {{"path", "/etc/key"}}),
       "Created the identity key at /etc/key."},
      {translate(CliMessage::CheckProblemsFound, {{"count", "3"}}), "3 problem(s) found"},
      {translate(WizardMessage::CertificateNameMismatch, {{"name", "a"}, {"names", "b, c"}}),
       "The adapter certificate is not valid for a. It names: b, c"},
      // A name fills its own placeholder only, not one that it begins.
      {translate(WizardMessage::CertificateNameMismatch, {{"names", "b, c"}}),
       "The adapter certificate is not valid for %{name}. It names: b, c"},
      {translate(WizardMessage::CertificateNameMismatch, {{"name", "a"}}),
       "The adapter certificate is not valid for a. It names: %{names}"},
      // The first argument of a name wins.
      {translate(CliMessage::IdentityKeyCreated, {{"path", "first"}, {"path", "second"}}),
       "Created the identity key at first."},
      // Placeholders without an argument stay.
      {translate(CliMessage::IdentityKeyCreated), "Created the identity key at %{path}."},
      {translate(CliMessage::IdentityKeyCreated, {{"other", "x"}}),
       "Created the identity key at %{path}."},
      // An inserted value is not searched for placeholders again.
      {translate(CliMessage::IdentityKeyCreated, {{"path", "%{path}"}}),
       "Created the identity key at %{path}."},
      {translate(WizardMessage::MigrateOverInvalidConfig,
                 {{"legacy", "%{path_flags}"}, {"path_flags", " --config-path /c"}}),
       "Fix the file, or migrate over it with `marlisk provision --force --migrate-from "
       "%{path_flags} --address <Quarn host> --ca-thumbprint <SHA-256> --config-path /c`: a new "
       "configuration and key, so Quarn needs the new access token."},
      // With arguments, white space that ends the filled text is removed.
      {translate(WizardMessage::CertificateNameMismatch, {{"name", "a"}, {"names", "b \n\t"}}),
       "The adapter certificate is not valid for a. It names: b"},
      {translate(WizardMessage::AccessToken, {{"token", "TOKEN"}}),
       "Access Token (probe ID:public key):\nTOKEN\n\nEnter the access token in the Quarn web "
       "interface via “Setup” | “System Administration” | “Probes” | “Ostrel Probes” | “Access "
       "Tokens”."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.actual, c.expected);
}

TEST_F(Translate, FillsTheTextOfTheCurrentLocale) {
  // de-AT is cut to de by the fallback, so the German text is the one that gets filled.
  set_locale("de-AT");
  EXPECT_EQ(translate(WizardMessage::ConnectionFailed, {{"error", "timed out"}}),
            "Verbindung fehlgeschlagen: timed out\nPrüfen Sie Adresse, Port und Verbindungstyp.");
}

TEST_F(Translate, ShowsAKeyThatNoLocaleHoldsAsItsName) {
  // Without arguments the key comes back as is. With an argument it also goes through placeholder
  // filling, which finds nothing to replace in "NoSuchKey".
  EXPECT_EQ(translate_str("NoSuchKey", {}), "NoSuchKey");
  const Argument path{"path", "/x"};
  EXPECT_EQ(translate_str("NoSuchKey", std::span(&path, 1)), "NoSuchKey");
}

}  // namespace
}  // namespace velkor_i18n
