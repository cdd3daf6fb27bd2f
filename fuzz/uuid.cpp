// Probe ids. A UUID that parses is printed in its hyphenated lower-case form, which parses to the
// same UUID, as do the other forms the reader accepts.

#include "support/uuid.hpp"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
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
  if (!id) {
    (void)id.error().message();
    return 0;
  }
  const std::string shown = id->to_string();
  fuzz::require(is_hyphenated_lower_case(shown), "a UUID prints hyphenated in lower case");
  fuzz::require(Uuid::parse(shown) == *id, "the printed UUID parses to itself");

  std::string simple = shown;
  std::erase(simple, '-');
  for (const std::string& form :
       {simple, upper(shown), "{" + shown + "}", "urn:uuid:" + shown, upper("urn:uuid:" + shown)}) {
    fuzz::require(Uuid::parse(form) == *id, "every accepted form parses to the same UUID");
  }
  return 0;
}
