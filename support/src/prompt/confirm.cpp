/*
 * Asks a yes/no question as one typed line through ask_line, with a hint whose capital letter
 * marks the default answer.
 */
#include <algorithm>
#include <cctype>

#include "line.hpp"
#include "support/prompt.hpp"
#include "support/text.hpp"

namespace support::prompt {

namespace {

constexpr std::string_view kRefusal = "Type y for yes or n for no";

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

Confirm::Confirm(std::string name, std::string message, bool default_answer)
    : name_(std::move(name)), message_(std::move(message)), default_(default_answer) {}

std::expected<bool, Error> Confirm::ask(Terminal terminal) const {
  // The submit callback writes the parsed answer here by reference, because ask_line returns only
  // the echoed text.
  bool answer = default_;
  detail::LineQuestion question{
      .message = message_,
      .hint = default_ ? "(Y/n)" : "(y/N)",
      .keystroke_check = nullptr,
      .submit = [this, &answer](std::string_view line) -> std::expected<std::string, std::string> {
        // Case and surrounding white space are ignored, so " YES " counts as yes, and an empty
        // line takes the default.
        const std::string typed = ascii_lower(text::trim_white_space(line));
        if (typed.empty()) {
          answer = default_;
        } else if (typed == "y" || typed == "yes") {
          answer = true;
        } else if (typed == "n" || typed == "no") {
          answer = false;
        } else {
          // Any other text keeps the question open and shows this message under it until the text
          // is edited.
          return std::unexpected(std::string(kRefusal));
        }
        return answer ? "Yes" : "No";
      },
  };
  if (auto asked = detail::ask_line(terminal, question); !asked) {
    return std::unexpected(asked.error());
  }
  return answer;
}

}  // namespace support::prompt
