/*
 * Asks for free text through ask_line. An optional default is shown in brackets. A check may run
 * on submit, and another may run on each keystroke to colour the text.
 */
#include "line.hpp"
#include "support/prompt.hpp"

namespace support::prompt {

Text::Text(std::string name, std::string message)
    : name_(std::move(name)), message_(std::move(message)) {}

Text& Text::with_default(std::string text) {
  // An empty default clears it, so an empty string is never kept as the default.
  if (text.empty()) {
    default_.reset();
  } else {
    default_ = std::move(text);
  }
  return *this;
}

Text& Text::with_submit_check(SubmitCheck check) {
  submit_check_ = std::move(check);
  return *this;
}

Text& Text::with_keystroke_check(KeystrokeCheck check) {
  keystroke_check_ = std::move(check);
  return *this;
}

std::expected<std::string, Error> Text::ask(Terminal terminal) const {
  const std::string hint = default_ ? "[" + *default_ + "]" : std::string();
  // The question holds only views into message_ and the local hint, both alive until ask_line
  // returns.
  detail::LineQuestion question{
      .message = message_,
      .hint = hint,
      .keystroke_check = &keystroke_check_,
      .submit = [this](std::string_view line) -> std::expected<std::string, std::string> {
        // The default stands for an empty line and is checked like a typed text.
        std::string text(line.empty() && default_ ? std::string_view(*default_) : line);
        // Only a truly empty line takes the default, and a line of spaces is submitted as typed. A
        // refusal keeps the question open with its message; otherwise the text is both echoed and
        // returned.
        if (submit_check_) {
          if (auto refusal = submit_check_(text)) return std::unexpected(std::move(*refusal));
        }
        return text;
      },
  };
  return detail::ask_line(terminal, question);
}

}  // namespace support::prompt
