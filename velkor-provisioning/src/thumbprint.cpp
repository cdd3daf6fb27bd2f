#include "velkor_provisioning/thumbprint.hpp"

#include <locale.h>
#include <wctype.h>

#include "support/text.hpp"

namespace velkor_provisioning::thumbprint {

namespace {

// The C library's Unicode case tables, independent of the process's own locale. Without them
// (no C.UTF-8 locale on the system) only ASCII letters are lowered; a thumbprint is ASCII, so
// only the text of a mismatch can differ.
class UnicodeCase {
 public:
  UnicodeCase() : locale_(::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr))) {}
  UnicodeCase(const UnicodeCase&) = delete;
  UnicodeCase& operator=(const UnicodeCase&) = delete;
  ~UnicodeCase() {
    if (locale_ != static_cast<locale_t>(nullptr)) ::freelocale(locale_);
  }

  // The full lower-case mapping of one character.
  void append_lower(std::string& out, char32_t c) const {
    if (c < 0x80) {
      out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c));
      return;
    }
    // The one character whose lower case is two characters.
    if (c == U'\u0130') {
      support::text::append_utf8(out, U'i');
      support::text::append_utf8(out, U'\u0307');
      return;
    }
    if (locale_ != static_cast<locale_t>(nullptr)) {
      c = static_cast<char32_t>(::towlower_l(static_cast<wint_t>(c), locale_));
    }
    support::text::append_utf8(out, c);
  }

 private:
  locale_t locale_;
};

}  // namespace

std::string normalize(std::string_view text) {
  const UnicodeCase unicode_case;
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const auto decoded = support::text::decode_utf8(text, at);
    if (!decoded.valid) {
      // Bytes that are no UTF-8 are kept as they are: they can only make the comparison fail.
      out.append(text.substr(at, decoded.length));
    } else if (decoded.code_point != U':' && !support::text::is_white_space(decoded.code_point)) {
      unicode_case.append_lower(out, decoded.code_point);
    }
    at += decoded.length;
  }
  return out;
}

std::expected<velkor_config::tls::CaPem, ProvisioningError> verify(const FetchedCa& fetched,
                                                                   std::string_view expected) {
  std::string wanted = normalize(expected);
  std::string got = normalize(fetched.thumbprint);
  if (wanted != got) {
    return std::unexpected(
        ProvisioningError::ThumbprintMismatch{std::move(wanted), std::move(got)});
  }
  if (!fetched.anchor_is_ca) return std::unexpected(ProvisioningError::AnchorNotCa{});
  auto pem = velkor_config::tls::CaPem::from_str(fetched.pem);
  if (!pem) return std::unexpected(ProvisioningError::InvalidFetchedCa{std::move(pem.error())});
  return std::move(*pem);
}

}  // namespace velkor_provisioning::thumbprint
