/*
 * Turns a catalogue key into display text. lookup_with_fallback goes through backend_translate
 * from the given locale towards more general tags, then to "en" and "de". try_translate_str_in
 * trims the text it finds into an owned string. translate_str applies this to the current locale,
 * falls back to the key itself, fills placeholders and trims again.
 */
#include "velkor_i18n/lib.hpp"

#include "support/text.hpp"
#include "velkor_i18n/store.hpp"

namespace velkor_i18n {
namespace {

std::optional<std::string_view> lookup_with_fallback(std::string_view locale,
                                                     std::string_view key) {
  if (auto text = backend_translate(locale, key)) return text;
  // More general tags: de-DE-1996 tries de-DE, then de; de-x-priv tries de.
  while (locale.find('-') != std::string_view::npos) {
    locale = locale.substr(0, locale.rfind('-'));
    // A loop, since one cut can leave several "-x" endings: es-x-x-priv becomes es-x-x, then es.
    while (locale.ends_with("-x"))
      locale.remove_suffix(2);
    if (auto text = backend_translate(locale, key)) return text;
  }
  // Also reached for tags such as x-de, which only ever shortens to x.
  if (auto text = backend_translate("en", key)) return text;
  return backend_translate("de", key);
}

// A linear scan that stops at the first match, so among repeated names the earliest argument wins.
std::optional<std::string_view> argument_value(std::span<const Argument> arguments,
                                               std::string_view name) {
  for (const auto& [argument_name, value] : arguments) {
    if (argument_name == name) return value;
  }
  return std::nullopt;
}

// Only the template is searched, never an inserted value.
std::string fill_placeholders(std::string_view text, std::span<const Argument> arguments) {
  std::string filled;
  filled.reserve(text.size());
  std::size_t position = 0;
  for (;;) {
    const auto open = text.find("%{", position);
    if (open == std::string_view::npos) break;
    const auto close = text.find('}', open + 2);
    if (close == std::string_view::npos) break;
    filled.append(text.substr(position, open - position));
    // The name is everything between "%{" and the first '}' after it, so "%{}" looks up the empty
    // name.
    if (const auto value = argument_value(arguments, text.substr(open + 2, close - open - 2))) {
      filled.append(*value);
      position = close + 1;
    } else {
      // An unknown placeholder stays; the search goes on inside it, so that "%{a%{path}" still
      // fills "%{path}".
      filled.append("%{");
      position = open + 2;
    }
  }
  // Copies the tail after the last replacement, including a "%{" that has no closing '}'.
  filled.append(text.substr(position));
  return filled;
}

}  // namespace

std::optional<std::string> try_translate_str_in(std::string_view locale, std::string_view key) {
  const auto text = lookup_with_fallback(locale, key);
  if (!text) return std::nullopt;
  return std::string(support::text::trim_end_white_space(*text));
}

std::string translate_str(std::string_view key, std::span<const Argument> arguments) {
  auto text = try_translate_str_in(locale(), key).value_or(std::string(key));
  if (arguments.empty()) return text;
  const auto filled = fill_placeholders(text, arguments);
  // Trimmed again because an inserted value can leave white space at the end of the text.
  return std::string(support::text::trim_end_white_space(filled));
}

}  // namespace velkor_i18n
