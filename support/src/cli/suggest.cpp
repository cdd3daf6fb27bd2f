/*
 * Finds, among candidate strings, the one closest to the typed text by Jaro similarity, returning
 * it only when its score passes a fixed threshold. Both sides are decoded from UTF-8 to code
 * points first, so a multi-byte character counts as one position when matching.
 */
#include <algorithm>

#include "level.hpp"
#include "support/text.hpp"

namespace support::cli::detail {

namespace {

std::u32string code_points(std::string_view text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) {
    const text::Decoded d = text::decode_utf8(text, i);
    out.push_back(d.code_point);
    i += d.length;
  }
  return out;
}

// Jaro similarity, 0 (nothing in common) to 1 (equal), as clap ranks its suggestions.
double jaro(const std::u32string& a, const std::u32string& b) {
  if (a.empty() && b.empty()) return 1.0;
  if (a.empty() || b.empty()) return 0.0;
  // The match window is half the longer length, less one. For lengths 4 and 6 it is 6/2-1 = 2, so
  // a character matches only within two positions. When both strings are one character long it is
  // 0, so only the same position matches.
  const std::size_t window = std::max<std::size_t>(std::max(a.size(), b.size()) / 2, 1) - 1;
  std::vector<bool> a_matched(a.size()), b_matched(b.size());
  std::size_t matches = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const std::size_t from = i > window ? i - window : 0;
    const std::size_t to = std::min(b.size(), i + window + 1);
    for (std::size_t j = from; j < to; ++j) {
      if (!b_matched[j] && a[i] == b[j]) {
        a_matched[i] = b_matched[j] = true;
        ++matches;
        break;
      }
    }
  }
  if (matches == 0) return 0.0;
  std::size_t transpositions = 0;
  // Walks the matched characters of both strings in order. A swapped pair counts once per side, so
  // the sum is halved in the formula below.
  for (std::size_t i = 0, j = 0; i < a.size(); ++i) {
    if (!a_matched[i]) continue;
    while (!b_matched[j])
      ++j;
    if (a[i] != b[j]) ++transpositions;
    ++j;
  }
  const double m = static_cast<double>(matches);
  return (m / static_cast<double>(a.size()) + m / static_cast<double>(b.size()) +
          (m - static_cast<double>(transpositions) / 2.0) / m) /
         3.0;
}

}  // namespace

std::optional<std::string> most_similar(std::string_view text,
                                        const std::vector<std::string>& candidates) {
  const std::u32string typed = code_points(text);
  std::optional<std::string> best;
  // Only a strictly higher score replaces the best. A score of exactly 0.7 is never suggested, and
  // on a tie the earlier candidate is kept.
  double best_score = 0.7;  // clap's threshold for "similar"
  for (const std::string& candidate : candidates) {
    const double score = jaro(typed, code_points(candidate));
    if (score > best_score) {
      best_score = score;
      best = candidate;
    }
  }
  return best;
}

}  // namespace support::cli::detail
