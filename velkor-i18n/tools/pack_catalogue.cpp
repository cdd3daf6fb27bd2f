// Packs the locale files of the message catalogue into the locale blocks that velkor_i18n compiles
// in as read-only bytes:
//
//   pack_catalogue <locale dir> <output.cpp> <locale>...
//
// <locale dir>/<locale>.txt holds one entry per line: the key, " = ", then the text, in which \n
// stands for a line feed and \\ for a backslash. Blank lines and lines beginning with '#' are
// skipped. Keys are letters, digits and '_', in ascending byte order, each once; the last entry is
// `_version` with the text 1. "en" and "de" hold the same keys, every other locale a subset.
//
// A block is the entry count and ';', then for each entry the key length, ',', the text length,
// ';', the key and the text. Lengths count bytes.
//
// A fault is reported on standard error as one line naming the file (and line), with status 1.

#include <algorithm>
#include <cstdio>
#include <expected>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

template <class T>
using Result = std::expected<T, std::string>;

struct Locale {
  std::string name;
  std::string file;
  std::string block;
  std::vector<std::string> keys;
};

bool is_key_byte(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool is_locale_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
  });
}

// The text for a message: bytes outside printable ASCII show as '?'.
std::string printable(std::string_view text) {
  std::string out;
  for (const char c : text)
    out += (c >= 32 && c <= 126) ? c : '?';
  return out;
}

// The text with its escapes resolved, or none when a backslash starts neither \n nor \\.
std::optional<std::string> unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    if (i + 1 == text.size()) return std::nullopt;
    switch (text[++i]) {
      case '\\':
        out += '\\';
        break;
      case 'n':
        out += '\n';
        break;
      default:
        return std::nullopt;
    }
  }
  return out;
}

Result<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(path + ": no such locale file");
  std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return std::unexpected(path + ": cannot be read");
  return content;
}

Result<Locale> pack_locale(const std::string& dir, const std::string& name) {
  Locale locale{name, dir + "/" + name + ".txt", "", {}};
  const auto content = read_file(locale.file);
  if (!content) return std::unexpected(content.error());

  std::string entries;
  std::string last_text;
  std::size_t line_number = 0;
  std::string_view rest = *content;
  while (true) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    ++line_number;
    if (!line.empty() && line[0] != '#') {
      const std::string where = locale.file + ":" + std::to_string(line_number);
      const std::size_t separator = line.find(" = ");
      if (separator == std::string_view::npos || separator == 0) {
        return std::unexpected(where + ": expected a key, \" = \" and the text");
      }
      const std::string key(line.substr(0, separator));
      if (!std::all_of(key.begin(), key.end(), is_key_byte)) {
        return std::unexpected(where + ": the key \"" + printable(key) +
                               "\" holds more than letters, digits and '_'");
      }
      // Byte order is also what makes a repeated key show.
      if (!locale.keys.empty() && !(locale.keys.back() < key)) {
        return std::unexpected(where + ": the key " + key + " does not come after " +
                               locale.keys.back() + " in byte order");
      }
      auto text = unescape(line.substr(separator + 3));
      if (!text) return std::unexpected(where + ": a backslash in a text starts \\n or \\\\ only");

      entries += std::to_string(key.size()) + "," + std::to_string(text->size()) + ";" + key;
      entries += *text;
      locale.keys.push_back(key);
      last_text = std::move(*text);
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }

  if (locale.keys.empty() || locale.keys.back() != "_version" || last_text != "1") {
    return std::unexpected(locale.file + ": the last entry must be _version = 1");
  }
  locale.block = std::to_string(locale.keys.size()) + ";" + entries;
  return locale;
}

const Locale* find(std::span<const Locale> locales, std::string_view name) {
  const auto it = std::find_if(locales.begin(), locales.end(),
                               [&](const Locale& locale) { return locale.name == name; });
  return it == locales.end() ? nullptr : &*it;
}

// Fails unless every key of `locale` is also a key of `other`.
Result<void> require_keys_within(const Locale& locale, const Locale& other) {
  for (const auto& key : locale.keys) {
    if (!std::binary_search(other.keys.begin(), other.keys.end(), key)) {
      return std::unexpected(locale.file + ": the key " + key + " is missing from " + other.name);
    }
  }
  return {};
}

Result<void> check_key_sets(std::span<const Locale> locales) {
  const Locale* en = find(locales, "en");
  const Locale* de = find(locales, "de");
  if (en == nullptr || de == nullptr) {
    return std::unexpected("pack_catalogue: the catalogue needs the locales en and de");
  }
  for (const Locale& locale : locales) {
    if (&locale == en) continue;
    if (auto within = require_keys_within(locale, *en); !within) return within;
  }
  return require_keys_within(*en, *de);
}

// Every byte as a \x escape, 24 to a line of adjacent string literals.
std::string source(std::span<const Locale> locales) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string code =
      "// Generated from the catalogue's locale files by velkor-i18n/tools/pack_catalogue.cpp. "
      "Do not edit.\n"
      "#include \"catalogue_blocks.hpp\"\n\n"
      "namespace velkor_i18n {\nnamespace {\n\n"
      "constexpr LocaleBlock blocks[] = {\n";
  for (const Locale& locale : locales) {
    code += "    {\"" + locale.name + "\",\n     {\"";
    for (std::size_t i = 0; i < locale.block.size(); ++i) {
      if (i > 0 && i % 24 == 0) code += "\"\n      \"";
      const auto byte = static_cast<unsigned char>(locale.block[i]);
      code += {'\\', 'x', kDigits[byte >> 4], kDigits[byte & 0xf]};
    }
    code += "\",\n      " + std::to_string(locale.block.size()) + "}},\n";
  }
  code +=
      "};\n\n}  // namespace\n\n"
      "std::span<const LocaleBlock> compiled_blocks() { return blocks; }\n\n"
      "}  // namespace velkor_i18n\n";
  return code;
}

Result<void> write_file(const std::string& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  out.close();
  if (!out) {
    std::remove(path.c_str());  // a partial source must not pass for a packed one
    return std::unexpected("pack_catalogue: cannot write " + path);
  }
  return {};
}

Result<void> run(const std::string& dir, const std::string& output,
                 std::span<const std::string> names) {
  std::vector<Locale> locales;
  for (const auto& name : names) {
    if (!is_locale_name(name)) {
      return std::unexpected("pack_catalogue: \"" + name + "\" is not a locale name");
    }
    auto locale = pack_locale(dir, name);
    if (!locale) return std::unexpected(locale.error());
    locales.push_back(std::move(*locale));
  }
  if (auto checked = check_key_sets(locales); !checked) return checked;
  return write_file(output, source(locales));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fputs("usage: pack_catalogue <locale dir> <output.cpp> <locale>...\n", stderr);
    return 1;
  }
  const std::vector<std::string> names(argv + 3, argv + argc);
  if (auto packed = run(argv[1], argv[2], names); !packed) {
    std::fprintf(stderr, "%s\n", packed.error().c_str());
    return 1;
  }
  return 0;
}
