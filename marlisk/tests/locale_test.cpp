#include "locale.hpp"

#include <gtest/gtest.h>

#include <map>

namespace marlisk::locale {
namespace {

Environment environment_of(std::map<std::string, std::string> variables) {
  return [variables = std::move(variables)](const char* name) -> std::optional<std::string> {
    const auto found = variables.find(name);
    if (found == variables.end()) return std::nullopt;
    return found->second;
  };
}

TEST(LanguageTag, CutsEncodingAndModifierAndUsesHyphens) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"de_DE.UTF-8", "de-DE"},
      {"sr_RS@latin", "sr-RS"},
      {"en-US", "en-US"},
      {"C", "C"},
      {"de_AT.UTF-8@euro", "de-AT"},
      {"de_AT@euro.x", "de-AT"},
      {"zh_Hant_TW", "zh-Hant-TW"},
      {".UTF-8", ""},
  };
  for (const auto& [posix, tag] : cases)
    EXPECT_EQ(language_tag(posix), tag) << posix;
}

TEST(UiLanguageTags, CollectsTheVariablesInOrderWithoutDuplicates) {
  using Tags = std::vector<std::string>;
  const struct {
    std::map<std::string, std::string> variables;
    Tags tags;
  } cases[] = {
      {{{"LANGUAGE", "de:en"}, {"LANG", "es_ES.UTF-8"}}, {"de", "en", "es-ES"}},
      {{{"LC_ALL", ""}, {"LANG", "de_AT.UTF-8@euro"}}, {"de-AT"}},
      {{{"LANGUAGE", ":de"}}, {"", "de"}},
      {{{"LANGUAGE", "de::de"}, {"LANG", "de"}}, {"de", ""}},
      {{{"LANG", "C"}}, {"C"}},
      {{{"LANGUAGE", "fr"}, {"LC_ALL", "es_ES"}, {"LC_MESSAGES", "de_DE"}, {"LANG", "en_GB"}},
       {"fr", "es-ES", "de-DE", "en-GB"}},
      {{{"LC_MESSAGES", "de_CH.UTF-8"}, {"LANG", "de_CH.ISO-8859-1"}}, {"de-CH"}},
      {{{"LANGUAGE", "\xff"}, {"LC_ALL", "es\xc3"}, {"LANG", "de_DE"}}, {"de-DE"}},
      {{{"LANGUAGE", ""}}, {}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ui_language_tags(environment_of(c.variables)), c.tags)
        << (c.variables.empty() ? "(none)" : c.variables.begin()->second);
  }
}

}  // namespace
}  // namespace marlisk::locale
