#pragma once

#include <optional>
#include <string_view>
#include <unordered_map>

// The compiled-in message catalogue: one table of keyed texts per locale ("de", "en", "es"),
// built once on the first lookup and read-only afterwards.
namespace velkor_i18n {

// One locale's texts by key. Keys and texts point into the block they were unpacked from.
using Translations = std::unordered_map<std::string_view, std::string_view>;

// The entries of one locale block: the entry count and ';', then for each entry the key length,
// ',', the text length, ';', the key and the text (lengths in bytes, decimal). A key that occurs
// again gets the later text. The compiled-in blocks are well-formed by construction, so a block
// that ends early or holds something other than digits where a number belongs is a defect of
// the build: it throws std::invalid_argument.
Translations unpack_translations(std::string_view block);

// The text of `key` in the table of exactly `locale`, both compared byte for byte. The first call
// in the process builds the store; concurrent first callers wait for that one build.
std::optional<std::string_view> backend_translate(std::string_view locale, std::string_view key);

}  // namespace velkor_i18n
