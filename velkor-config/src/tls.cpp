/*
 * Builds CaPem values from PEM text and words its errors. from_str reads the CERTIFICATE blocks
 * and fails with Malformed when the PEM reader fails, or with NoCertificate when there are none.
 * It then checks each DER value with trust_anchor::check and rebuilds the text from the decoded
 * bytes. message and debug visit the error variant for plain and debug wording.
 */
#include "velkor_config/tls.hpp"

#include <fmt/format.h>

#include "pem.hpp"
#include "support/text.hpp"
#include "trust_anchor.hpp"

namespace velkor_config::tls {

namespace text = support::text;

std::string ParseCaPemError::message() const {
  struct Visitor {
    std::string operator()(const NoCertificate&) const { return "no PEM CERTIFICATE block"; }
    std::string operator()(const Malformed& e) const {
      return fmt::format("malformed PEM: {}", e.message);
    }
    std::string operator()(const NotCertificate& e) const {
      return fmt::format("PEM CERTIFICATE block {} is not an X.509 certificate: {}", e.block,
                         e.reason);
    }
  };
  return std::visit(Visitor{}, kind());
}

std::string ParseCaPemError::debug() const {
  struct Visitor {
    std::string operator()(const NoCertificate&) const { return "NoCertificate"; }
    std::string operator()(const Malformed& e) const {
      return fmt::format("Malformed({})", text::quoted(e.message));
    }
    std::string operator()(const NotCertificate& e) const {
      return fmt::format("NotCertificate {{ block: {}, reason: {} }}", e.block,
                         text::quoted(e.reason));
    }
  };
  return std::visit(Visitor{}, kind());
}

std::expected<CaPem, ParseCaPemError> CaPem::from_str(std::string_view text) {
  auto certs = pem::read_certificates(text);
  if (!certs) {
    return std::unexpected(ParseCaPemError::Malformed{std::move(certs.error())});
  }
  if (certs->empty()) return std::unexpected(ParseCaPemError::NoCertificate{});

  std::string normalised;
  for (std::size_t i = 0; i < certs->size(); ++i) {
    const Der& der = (*certs)[i];
    if (auto anchor = trust_anchor::check(der); !anchor) {
      // Blocks are numbered from 1, and the first block that fails the check ends the parse.
      return std::unexpected(ParseCaPemError::NotCertificate{i + 1, std::move(anchor.error())});
    }
    // Each block already ends in LF, so this extra newline leaves one blank line between blocks.
    if (i > 0) normalised += '\n';
    normalised += pem::certificate_block(der);
  }
  // Only the rebuilt text and the DER list are kept. Text outside blocks and blocks of other
  // labels in the input do not survive.
  return CaPem(std::move(normalised), std::move(*certs));
}

}  // namespace velkor_config::tls
