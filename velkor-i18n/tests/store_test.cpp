#include "velkor_i18n/store.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace velkor_i18n {
namespace {

TEST(UnpackTranslations, ReadsEachEntryByItsByteLengths) {
  const struct {
    std::string_view block;
    Translations expected;
  } cases[] = {
      {"2;4,2;Key1Hi8,1;_version1", {{"Key1", "Hi"}, {"_version", "1"}}},
      // ü takes two bytes.
      {"1;3,10;KeySchlüssel", {{"Key", "Schlüssel"}}},
      // The lengths alone give a text's extent, separators and line feeds included.
      {"2;1,9;a;\n2,1;bc\n1,0;b", {{"a", ";\n2,1;bc\n"}, {"b", ""}}},
      // A key that occurs again gets the later text.
      {"2;1,5;kfirst1,6;ksecond", {{"k", "second"}}},
      {"0;", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(unpack_translations(c.block), c.expected) << c.block;
}

TEST(UnpackTranslations, RefusesABlockThatEndsEarlyOrIsNotNumbered) {
  for (const std::string_view block : {
           "",
           "2;4,2;Key1Hi",                     // fewer entries than counted
           "1;4,9;Key1Hi",                     // text runs past the end
           "1;9,2;Key1Hi",                     // key runs past the end
           "1;4,2",                            // no ';' after the text length
           "x;",                               // count is not a number
           "1;-4,2;Key1Hi",                    // signed length
           "1; 4,2;Key1Hi",                    // blank before a length
           "1;4,2x;Key1Hi",                    // trailing garbage in a length
           "1;4,;Key1Hi",                      // empty length
           "1;99999999999999999999,2;Key1Hi",  // length beyond the range of sizes
       }) {
    // The block is copied to a buffer of its exact size, so a read past it is caught.
    const std::string exact(block);
    EXPECT_THROW(unpack_translations(exact), std::invalid_argument) << block;
  }
}

TEST(BackendTranslate, MatchesLocaleAndKeyExactly) {
  EXPECT_EQ(backend_translate("en", "CheckPassed"),
            "OK: the configuration and identity key are valid.");
  EXPECT_EQ(backend_translate("de", "CheckPassed"),
            "OK: Konfiguration und Identitätsschlüssel sind gültig.");
  for (const auto& [locale, key] : std::to_array<std::pair<std::string_view, std::string_view>>({
           {"EN", "CheckPassed"},
           {"en", "checkpassed"},
           {"en", "CheckPassed "},
           {"en-US", "CheckPassed"},  // no fallback at this level
           {"", "CheckPassed"},
           {"fr", "CheckPassed"},
           {"en", ""},
       })) {
    EXPECT_EQ(backend_translate(locale, key), std::nullopt) << locale << " " << key;
  }
}

TEST(BackendTranslate, EveryBlockEndsWithTheFormatMarker) {
  for (const auto* locale : {"de", "en", "es"})
    EXPECT_EQ(backend_translate(locale, "_version"), "1");
}

TEST(BackendTranslate, ConcurrentFirstLookupsAllSeeTheBuiltStore) {
  // Each test runs in a process of its own under CTest, so this is the process's first lookup.
  constexpr int thread_count = 8;
  std::atomic<bool> go = false;
  std::array<std::optional<std::string_view>, thread_count> found;
  std::vector<std::jthread> threads;
  for (int i = 0; i < thread_count; ++i) {
    threads.emplace_back([&, i] {
      while (!go)
        std::this_thread::yield();
      found[static_cast<std::size_t>(i)] = backend_translate("es", "CheckPassed");
    });
  }
  go = true;
  threads.clear();
  for (const auto& text : found) {
    EXPECT_EQ(text, "OK: la configuración y la clave de identidad son válidas.");
  }
}

}  // namespace
}  // namespace velkor_i18n
