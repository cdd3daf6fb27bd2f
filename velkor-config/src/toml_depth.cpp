#include "toml_depth.hpp"

#include <vector>

namespace velkor_config::toml_depth {

namespace {

bool is_continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

Excess position_of(std::string_view text, std::size_t position) {
  Excess place{1, 1};
  for (std::size_t i = 0; i < position && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++place.line;
      place.column = 1;
    } else if (!is_continuation(text[i])) {
      ++place.column;
    }
  }
  return place;
}

class Skimmer {
 public:
  Skimmer(std::string_view text, std::size_t limit) : text_(text), limit_(limit) {}

  std::optional<Excess> run() {
    frames_.push_back(Frame{Frame::Root, 0});
    while (pos_ < text_.size()) {
      at_ = pos_;
      if (step()) return position_of(text_, at_);
    }
    return std::nullopt;
  }

 private:
  struct Frame {
    enum Kind { Root, Inline, Array } kind;
    std::size_t base;      // levels above the frame's keys; for an array, its elements' level
    bool key_mode = true;  // reading a key (not in arrays)
    bool key_started = false;
    std::size_t components = 0;  // of the key being read
  };

  char peek(std::size_t ahead = 0) const {
    return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0';
  }

  bool exceeds(std::size_t depth) const { return depth > limit_; }

  // Handles the character at pos_; true when the nesting exceeds the limit there.
  bool step() {
    Frame& frame = frames_.back();
    const char c = peek();
    if (c == '#') return skip_comment(), false;
    if (c == '"' || c == '\'') {
      skip_string();
      if (frame.kind != Frame::Array && frame.key_mode && !frame.key_started) {
        frame.key_started = true;
        frame.components = 1;
      }
      return false;
    }
    if (frame.kind != Frame::Array && frame.key_mode) return key_step(frame, c);
    return value_step(frame, c);
  }

  bool key_step(Frame& frame, char c) {
    if (c == '[' && frame.kind == Frame::Root && !frame.key_started) return header();
    ++pos_;
    switch (c) {
      case '.':
        ++frame.components;
        return exceeds(frame.base + frame.components);
      case '=':
        frame.key_mode = false;
        return exceeds(frame.base + frame.components);
      case '}':
        return pop(Frame::Inline), false;
      case '\n':
        if (frame.kind == Frame::Root) reset_key(frame);
        return false;
      case ' ':
      case '\t':
      case '\r':
        return false;
      default:
        if (!frame.key_started) {
          frame.key_started = true;
          frame.components = 1;
        }
        return false;
    }
  }

  bool value_step(Frame& frame, char c) {
    ++pos_;
    switch (c) {
      case '{':
      case '[': {
        // The container is the value of the key just read, or an element of an array; the keys
        // of a table sit one level below it, as do the elements of an array.
        const std::size_t container =
            frame.kind == Frame::Array ? frame.base : frame.base + frame.components;
        const std::size_t depth = c == '{' ? container : container + 1;
        frames_.push_back(Frame{c == '{' ? Frame::Inline : Frame::Array, depth});
        return exceeds(depth);
      }
      case '}':
        return pop(Frame::Inline), false;
      case ']':
        return pop(Frame::Array), false;
      case ',':
        if (frame.kind == Frame::Inline) reset_key(frame);
        return false;
      case '\n':
        if (frame.kind == Frame::Root) reset_key(frame);
        return false;
      default:
        return false;
    }
  }

  static void reset_key(Frame& frame) {
    frame.key_mode = true;
    frame.key_started = false;
    frame.components = 0;
  }

  void pop(Frame::Kind kind) {
    if (frames_.size() > 1 && frames_.back().kind == kind) frames_.pop_back();
  }

  // "[a.b]" or "[[a.b]]": the root's keys now start below the header's tables (and arrays).
  bool header() {
    ++pos_;
    if (peek() == '[') ++pos_;
    std::size_t components = 1;
    while (pos_ < text_.size() && peek() != ']' && peek() != '\n') {
      if (peek() == '"' || peek() == '\'') {
        skip_string();
        continue;
      }
      if (peek() == '.' && exceeds(2 * ++components)) {
        at_ = pos_;
        return true;
      }
      ++pos_;
    }
    Frame& root = frames_.front();
    frames_.resize(1);
    root.base = 2 * components;
    reset_key(root);
    // The rest of the line holds the closing brackets and perhaps a comment.
    while (pos_ < text_.size() && peek() != '\n' && peek() != '#')
      ++pos_;
    return exceeds(root.base);
  }

  void skip_comment() {
    while (pos_ < text_.size() && peek() != '\n')
      ++pos_;
  }

  void skip_string() {
    const char quote = peek();
    const bool basic = quote == '"';
    if (peek(1) == quote && peek(2) == quote) {
      pos_ += 3;
      while (pos_ < text_.size()) {
        if (basic && peek() == '\\') {
          pos_ += 2;
        } else if (peek() == quote && peek(1) == quote && peek(2) == quote) {
          pos_ += 3;
          // Up to two more quotes belong to the text.
          for (int extra = 0; extra < 2 && peek() == quote; ++extra)
            ++pos_;
          return;
        } else {
          ++pos_;
        }
      }
      return;
    }
    ++pos_;
    while (pos_ < text_.size() && peek() != '\n') {
      if (basic && peek() == '\\') {
        pos_ += 2;
        continue;
      }
      if (peek() == quote) {
        ++pos_;
        return;
      }
      ++pos_;
    }
  }

  std::string_view text_;
  std::size_t limit_;
  std::size_t pos_ = 0;
  std::size_t at_ = 0;  // where the current step began
  std::vector<Frame> frames_;
};

}  // namespace

std::optional<Excess> find_excess(std::string_view text, std::size_t limit) {
  return Skimmer(text, limit).run();
}

}  // namespace velkor_config::toml_depth
