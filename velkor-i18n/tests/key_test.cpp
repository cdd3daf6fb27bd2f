/*
 * Makes sure that no key case lacks a text. Each case of the three sets is looked up in de, en and
 * es directly with backend_translate, so no fallback can hide a gap.
 */
#include "velkor_i18n/key.hpp"

#include <gtest/gtest.h>

#include "velkor_i18n/store.hpp"

namespace velkor_i18n::key {
namespace {

template <class Cases>
void expect_texts_in_every_locale(const Cases& cases) {
  for (const auto message : cases) {
    for (const auto* locale : {"de", "en", "es"}) {
      EXPECT_TRUE(backend_translate(locale, key(message))) << locale << " " << key(message);
    }
  }
}

TEST(MessageKeys, EveryCaseOfTheThreeSetsHasATextInEachLocale) {
  expect_texts_in_every_locale(cli_messages);
  expect_texts_in_every_locale(wizard_messages);
  expect_texts_in_every_locale(wizard_questions);
}

}  // namespace
}  // namespace velkor_i18n::key
