#pragma once

#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "velkor_i18n/key.hpp"

// Messages in the user's language: lookup with locale fallback and "%{name}" placeholders.
namespace velkor_i18n {

// A value for the placeholder "%{name}": (name, value).
using Argument = std::pair<std::string_view, std::string_view>;

// The process's current locale, a language tag such as "de-DE"; "en" until it is set. Both may
// be called from any thread.
void set_locale(std::string_view locale);
std::string locale();

// The text of `key` for `locale`: the locale itself, then the locale cut at each '-' from the end
// (a trailing "-x" removed), then "en", then "de"; the first text found, without white space at
// its end. None when no locale of that chain holds the key.
std::optional<std::string> try_translate_str_in(std::string_view locale, std::string_view key);

// The text of the catalogue key `key` in the current locale, or `key` itself when no locale holds
// it. With arguments, each "%{name}" is replaced by the value of the first argument of that name
// (a placeholder that names no argument stays, an inserted value is not searched again) and white
// space at the end of the result is removed; without arguments the text is returned as found.
std::string translate_str(std::string_view key, std::span<const Argument> arguments);

// The message of a key case, e.g. translate(CliMessage::IdentityKeyCreated, {{"path", path}}).
template <key::MessageKey Key>
std::string translate(Key message, std::initializer_list<Argument> arguments = {}) {
  return translate_str(key::key(message),
                       std::span<const Argument>(arguments.begin(), arguments.size()));
}

}  // namespace velkor_i18n
