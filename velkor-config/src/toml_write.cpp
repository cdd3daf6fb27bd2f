#include "toml_write.hpp"

#include <fmt/format.h>

namespace velkor_config::toml_write {

namespace {

// Bytes below 32 other than tab and line feed, and DEL.
bool is_control(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return (byte < 0x20 && c != '\t' && c != '\n') || byte == 0x7F;
}

struct Content {
  bool control = false;
  bool line_feed = false;
  bool double_quote = false;
  bool single_quote = false;
  bool backslash = false;
  bool three_double_quotes = false;
  bool three_single_quotes = false;
};

Content survey(std::string_view text) {
  Content content;
  for (const char c : text) {
    content.control |= is_control(c);
    content.line_feed |= c == '\n';
    content.double_quote |= c == '"';
    content.single_quote |= c == '\'';
    content.backslash |= c == '\\';
  }
  content.three_double_quotes = text.find(R"(""")") != std::string_view::npos;
  content.three_single_quotes = text.find("'''") != std::string_view::npos;
  return content;
}

// The escape of a byte that no form can hold as it is; nothing for one that stays.
const char* short_escape(char c) {
  switch (c) {
    case '\b':
      return "\\b";
    case '\t':
      return "\\t";
    case '\f':
      return "\\f";
    case '\r':
      return "\\r";
    case '\\':
      return "\\\\";
    default:
      return nullptr;
  }
}

void append_escaped(std::string& out, char c) {
  if (const char* escape = short_escape(c)) {
    out += escape;
  } else if (is_control(c)) {
    out += fmt::format("\\u{:04X}", static_cast<unsigned>(static_cast<unsigned char>(c)));
  } else {
    out += c;
  }
}

std::string basic(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      append_escaped(out, c);
    }
  }
  out += '"';
  return out;
}

// A multi-line basic string; a quote that would make a third in a row is escaped. Its opening
// line feed is dropped by readers, so a text that begins with one keeps it.
std::string multi_line_basic(std::string_view text, bool line_feed) {
  std::string out = R"(""")";
  if (line_feed) out += '\n';
  int quotes_in_a_row = 0;
  for (const char c : text) {
    if (c == '"') {
      if (quotes_in_a_row == 2) {
        out += "\\\"";
        quotes_in_a_row = 0;
      } else {
        out += '"';
        ++quotes_in_a_row;
      }
      continue;
    }
    quotes_in_a_row = 0;
    if (c == '\n') {
      out += '\n';
    } else {
      append_escaped(out, c);
    }
  }
  out += R"(""")";
  return out;
}

}  // namespace

std::string string(std::string_view text) {
  const Content content = survey(text);
  if (!content.double_quote && !content.backslash && !content.control && !content.line_feed) {
    return basic(text);
  }
  if (!content.control && !content.line_feed && !content.single_quote) {
    return fmt::format("'{}'", text);
  }
  if (!content.control && !content.backslash && !content.three_double_quotes) {
    return multi_line_basic(text, content.line_feed);
  }
  if (!content.control && !content.three_single_quotes) {
    return fmt::format("'''{}{}'''", content.line_feed ? "\n" : "", text);
  }
  if (content.line_feed) return multi_line_basic(text, true);
  return basic(text);
}

}  // namespace velkor_config::toml_write
