#include "velkor_i18n/store.hpp"

#include <algorithm>
#include <charconv>
#include <mutex>
#include <stdexcept>
#include <string>

#include "catalogue_blocks.hpp"

namespace velkor_i18n {
namespace {

[[noreturn]] void malformed(std::string_view what) {
  throw std::invalid_argument("malformed catalogue block: " + std::string(what));
}

// The decimal number at `position`, which `end` must follow; moves past `end`.
std::size_t read_number(std::string_view block, std::size_t& position, char end) {
  const auto stop = block.find(end, position);
  if (stop == std::string_view::npos) malformed("a number runs to the end");
  std::size_t value = 0;
  const auto [last, error] = std::from_chars(block.data() + position, block.data() + stop, value);
  if (error != std::errc{} || last != block.data() + stop) malformed("a length is not a number");
  position = stop + 1;
  return value;
}

std::string_view take(std::string_view block, std::size_t& position, std::size_t length) {
  if (length > block.size() - position) malformed("an entry runs past the end");
  const auto bytes = block.substr(position, length);
  position += length;
  return bytes;
}

using Catalogue = std::unordered_map<std::string_view, Translations>;

// The store of every locale's table. Constant-initialised, so nothing runs at program start; the
// tables are built by the first lookup and never freed, so that a lookup from a thread still
// running at exit cannot meet a destroyed store.
class LazyCatalogue {
 public:
  const Catalogue& get() {
    std::call_once(built_, [this] { catalogue_ = build(); });
    return *catalogue_;
  }

 private:
  static const Catalogue* build() {
    auto* catalogue = new Catalogue;
    for (const auto& block : compiled_blocks()) {
      catalogue->insert_or_assign(block.locale, unpack_translations(block.bytes));
    }
    return catalogue;
  }

  std::once_flag built_;
  const Catalogue* catalogue_ = nullptr;
};

constinit LazyCatalogue MESSAGE_CATALOGUE;

}  // namespace

Translations unpack_translations(std::string_view block) {
  std::size_t position = 0;
  const auto count = read_number(block, position, ';');
  Translations table;
  // Every entry takes at least four bytes, so a count beyond that cannot be real.
  table.reserve(std::min(count, block.size() / 4));
  for (std::size_t entry = 0; entry < count; ++entry) {
    const auto key_length = read_number(block, position, ',');
    const auto text_length = read_number(block, position, ';');
    const auto key = take(block, position, key_length);
    const auto text = take(block, position, text_length);
    table.insert_or_assign(key, text);
  }
  return table;
}

std::optional<std::string_view> backend_translate(std::string_view locale, std::string_view key) {
  const auto& catalogue = MESSAGE_CATALOGUE.get();
  const auto table = catalogue.find(locale);
  if (table == catalogue.end()) return std::nullopt;
  const auto text = table->second.find(key);
  if (text == table->second.end()) return std::nullopt;
  return text->second;
}

}  // namespace velkor_i18n
