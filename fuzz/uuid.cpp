// Probe ids. A text parses exactly when it is one of the four accepted forms, to the UUID of its
// digits; a UUID is printed in its hyphenated lower-case form, which parses to the same UUID, as do
// the other forms.

#include "support/uuid.hpp"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "property.hpp"

namespace {

bool is_hyphenated_lower_case(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    const char c = text[i];
    const bool ok = hyphen ? c == '-' : (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    if (!ok) return false;
  }
  return true;
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::string lower(std::string text) {
  std::ranges::transform(text, text.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The 32 hexadecimal digits of a text in one of the accepted forms: bare (32 characters), in the
// 8-4-4-4-12 groups joined by hyphens (36), that in braces (38), or that behind "urn:uuid:" in any
// letter case (45). Nothing for any other text.
std::optional<std::string> digits_of_form(std::string_view text) {
  if (text.size() == 45 && lower(std::string(text.substr(0, 9))) == "urn:uuid:") {
    text.remove_prefix(9);
  } else if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    text = text.substr(1, 36);
  }
  std::string digits;
  if (text.size() == 32) {
    digits = text;
  } else if (text.size() == 36) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
      if (hyphen && text[i] != '-') return std::nullopt;
      if (!hyphen) digits.push_back(text[i]);
    }
  }
  if (digits.size() != 32 || !std::ranges::all_of(digits, is_hex)) return std::nullopt;
  return digits;
}

std::string upper(std::string text) {
  std::ranges::transform(text, text.begin(),
                         [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using support::Uuid;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const auto id = Uuid::parse(text);
  const auto digits = digits_of_form(text);
  fuzz::require(id.has_value() == digits.has_value(), "exactly the four forms are accepted");
  if (!id) {
    (void)id.error().message();
    return 0;
  }
  const std::string shown = id->to_string();
  fuzz::require(is_hyphenated_lower_case(shown), "a UUID prints hyphenated in lower case");
  std::string shown_digits = shown;
  std::erase(shown_digits, '-');
  fuzz::require(shown_digits == lower(*digits), "a UUID holds the digits of its text");
  fuzz::require(Uuid::parse(shown) == *id, "the printed UUID parses to itself");

  for (const std::string& form : {shown_digits, upper(shown), "{" + shown + "}",
                                  "urn:uuid:" + shown, upper("urn:uuid:" + shown)}) {
    fuzz::require(Uuid::parse(form) == *id, "every accepted form parses to the same UUID");
  }
  return 0;
}
