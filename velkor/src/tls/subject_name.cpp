/*
 * Matches a server's certificate names against the name the probe connects to, and against the
 * name constraints of issuing CAs. The subjectAltName entries are read as DER GeneralNames, and
 * the subject is always appended as one directory name with no value. is_valid_for and
 * names_of_kind look only at IP entries for an address and at DNS entries otherwise.
 * check_constraints walks every name through the permitted and excluded subtrees under a budget
 * the caller passes by reference. dns_name_matches serves both the reference match and the
 * constraint match, validating both sides first.
 */
#include "tls/subject_name.hpp"

#include <arpa/inet.h>

#include <array>
#include <bit>
#include <functional>

#include "support/text.hpp"

namespace velkor::tls::subject_name {
namespace {

// The tags of GeneralName's choices.
constexpr std::uint8_t kOtherName = 0xa0;
constexpr std::uint8_t kRfc822Name = 0x81;
constexpr std::uint8_t kDnsName = 0x82;
constexpr std::uint8_t kX400Address = 0xa3;
constexpr std::uint8_t kDirectoryName = 0xa4;
constexpr std::uint8_t kEdiPartyName = 0xa5;
constexpr std::uint8_t kUri = 0x86;
constexpr std::uint8_t kIpAddress = 0x87;
constexpr std::uint8_t kRegisteredId = 0x88;

// The longest DNS name without its final dot, and the longest label.
constexpr std::size_t kMaxDnsName = 253;
constexpr std::size_t kMaxLabel = 63;

// Any tag outside these choices makes the names or the constraint malformed.
bool is_general_name(std::uint8_t tag) {
  switch (tag) {
    case kOtherName:
    case kRfc822Name:
    case kDnsName:
    case kX400Address:
    case kDirectoryName:
    case kEdiPartyName:
    case kUri:
    case kIpAddress:
    case kRegisteredId:
      return true;
    default:
      return false;
  }
}

struct Name {
  std::uint8_t tag = 0;
  der::Bytes value;
};

// The subjectAltName entries, then the subject as a directory name. Nothing when the entries are
// not DER.
std::optional<std::vector<Name>> names_of(
    const std::optional<std::vector<std::uint8_t>>& alt_names) {
  std::vector<Name> names;
  if (alt_names) {
    der::Reader reader(*alt_names);
    while (!reader.at_end()) {
      const auto name = reader.next();
      // One undecodable entry or unknown tag rejects the whole list, rather than being skipped.
      if (!name || !is_general_name(name->tag)) return std::nullopt;
      names.push_back({name->tag, name->value});
    }
  }
  // Only the tag of this entry is ever used, and it is appended even without a subjectAltName, so
  // the list always has at least one name.
  names.push_back({kDirectoryName, {}});
  return names;
}

char lower(std::uint8_t c) {
  // Folds ASCII capitals only; every other byte, non-ASCII included, passes unchanged.
  return static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
}

bool is_letter(std::uint8_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_digit(std::uint8_t c) {
  return c >= '0' && c <= '9';
}

enum class IdRole { Reference, Presented, Constraint };

// Labels of letters, digits, '-' and '_', neither starting nor ending with '-', the last not
// all digits. Only a reference may end with a dot; only a constraint may be empty or start with
// one; only a presented name may start with a wildcard label, and then have three labels.
bool is_valid_dns_id(der::Bytes name, IdRole role, bool wildcards) {
  // For a presented name with wildcards, "*.example.com" skips "*." with dots at 1, counts one
  // more dot and ends on "com", so 3 labels pass; "*.com" gives 2 and fails.
  if (name.size() > kMaxDnsName) return false;
  // dns_name_matches treats an empty constraint as matching every name.
  if (role == IdRole::Constraint && name.empty()) return true;
  std::size_t at = 0;
  std::size_t dots = 0;
  std::size_t label = 0;
  bool all_digits = false;
  bool ends_with_hyphen = false;
  const bool is_wildcard = wildcards && !name.empty() && name[0] == '*';
  // first_byte allows a constraint's leading dot: an empty label is let through only at the very
  // first byte of a constraint.
  bool first_byte = !is_wildcard;
  if (is_wildcard) {
    if (name.size() < 2 || name[1] != '.') return false;
    at = 2;
    dots = 1;
  }
  // An empty name that is not a constraint, or one that is only "*.", fails here.
  if (at == name.size()) return false;
  for (; at < name.size(); ++at) {
    const std::uint8_t c = name[at];
    if (c == '.') {
      ++dots;
      // Two dots in a row, or a leading dot outside a constraint, make an empty label.
      if (label == 0 && (role != IdRole::Constraint || !first_byte)) return false;
      if (ends_with_hyphen) return false;
      label = 0;
    } else if (c == '-' || is_digit(c) || is_letter(c) || c == '_') {
      if (c == '-' && label == 0) return false;
      if (is_digit(c)) {
        // all_digits is set by a label's first digit and cleared by any later non-digit, so after
        // the loop it describes the last non-empty label.
        if (label == 0) all_digits = true;
      } else {
        all_digits = false;
      }
      ends_with_hyphen = c == '-';
      if (++label > kMaxLabel) return false;
    } else {
      return false;
    }
    first_byte = false;
  }
  // A final dot leaves label at 0, which only a reference may do, as in "example.com.".
  if (label == 0 && role != IdRole::Reference) return false;
  if (ends_with_hyphen || all_digits) return false;
  // The labels counted include the wildcard and leave out an empty label after a final dot.
  if (is_wildcard && (label == 0 ? dots : dots + 1) < 3) return false;
  return true;
}

// An address against an address and mask of the same family; the mask's ones must lead.
Match ip_matches_constraint(der::Bytes address, der::Bytes constraint) {
  // A 4-byte address takes an 8-byte constraint and a 16-byte one takes 32 bytes; a constraint of
  // the other family's size is simply no match.
  const bool v4 = address.size() == 4;
  if (!v4 && address.size() != 16) return Match::MalformedName;
  if (constraint.size() == (v4 ? 32u : 8u)) return Match::No;
  if (constraint.size() != 2 * address.size()) return Match::MalformedReference;
  const auto base = constraint.first(address.size());
  const auto mask = constraint.subspan(address.size());
  bool zero_seen = false;
  bool matches = true;
  for (std::size_t i = 0; i < address.size(); ++i) {
    const std::uint8_t m = mask[i];
    // Each mask byte must be ones then zeros: 0xf0 gives 4+4 and passes, 0xf4 gives 4+2 and fails,
    // 0x00 gives 0+8.
    if (std::countl_one(m) + std::countr_zero(m) != 8) return Match::MalformedReference;
    if (zero_seen && m != 0) return Match::MalformedReference;
    if (m != 0xff) zero_seen = true;
    // Only masked bits are compared; the loop continues after a mismatch so that a bad mask later
    // in the constraint is still reported.
    if (((address[i] ^ base[i]) & m) != 0) matches = false;
  }
  return matches ? Match::Yes : Match::No;
}

std::string address_text(der::Bytes bytes) {
  std::array<char, INET6_ADDRSTRLEN> text{};
  const int family = bytes.size() == 4 ? AF_INET : AF_INET6;
  if ((bytes.size() != 4 && bytes.size() != 16) ||
      ::inet_ntop(family, bytes.data(), text.data(), text.size()) == nullptr) {
    // A length other than 4 or 16 is described by its size instead.
    return "(an address of " + std::to_string(bytes.size()) + " bytes)";
  }
  return text.data();
}

der::Bytes bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

Match dns_name_matches(der::Bytes presented, der::Bytes reference, DnsRole role) {
  const IdRole reference_role =
      role == DnsRole::Constraint ? IdRole::Constraint : IdRole::Reference;
  if (!is_valid_dns_id(presented, IdRole::Presented, true)) return Match::MalformedName;
  if (!is_valid_dns_id(reference, reference_role, false)) return Match::MalformedReference;

  // A constraint covers the end of a longer name: after a dot of the name's, or after its own
  // leading dot.
  if (role == DnsRole::Constraint && presented.size() > reference.size()) {
    if (reference.empty()) return Match::Yes;
    if (reference[0] != '.') {
      if (presented[presented.size() - reference.size() - 1] != '.') return Match::No;
    }
    presented = presented.last(reference.size());
  }
  std::size_t p = 0;
  std::size_t r = 0;
  if (presented[0] == '*') {
    // The wildcard stands for the reference's first label, which must not be empty.
    p = 1;
    do {
      if (r == reference.size()) return Match::No;
      ++r;
    } while (r == reference.size() || reference[r] != '.');
  }
  for (;;) {
    if (p == presented.size() || r == reference.size()) return Match::No;
    const std::uint8_t c = presented[p++];
    if (lower(c) != lower(reference[r++])) return Match::No;
    if (p == presented.size()) {
      if (c == '.') return Match::MalformedName;
      break;
    }
  }
  // What remains of the reference may only be the final dot of an absolute name.
  if (r < reference.size() && role == DnsRole::Reference && reference[r] == '.') ++r;
  return r == reference.size() ? Match::Yes : Match::No;
}

// Yes as soon as one entry of the name's own kind matches: an address against IP entries byte for
// byte, a name against DNS entries with wildcards allowed. The appended subject never matches.
// Empty when the entries are not DER.
std::optional<bool> is_valid_for(const std::optional<std::vector<std::uint8_t>>& alt_names,
                                 const ServerName& name) {
  const auto names = names_of(alt_names);
  if (!names) return std::nullopt;
  const auto ip = name.ip_bytes();
  const std::string& text = name.text();
  for (const auto& presented : *names) {
    if (name.is_ip() && presented.tag == kIpAddress && der::equal(presented.value, ip)) {
      return true;
    }
    if (!name.is_ip() && presented.tag == kDnsName &&
        dns_name_matches(presented.value, bytes_of(text), DnsRole::Reference) == Match::Yes) {
      return true;
    }
  }
  return false;
}

std::vector<std::string> names_of_kind(const std::optional<std::vector<std::uint8_t>>& alt_names,
                                       const ServerName& name) {
  std::vector<std::string> texts;
  const auto names = names_of(alt_names);
  // Undecodable entries give an empty list, as does a certificate with no names of the needed
  // kind.
  if (!names) return texts;
  for (const auto& presented : *names) {
    if (name.is_ip() && presented.tag == kIpAddress) texts.push_back(address_text(presented.value));
    if (!name.is_ip() && presented.tag == kDnsName) {
      texts.emplace_back(presented.value.begin(), presented.value.end());
    }
  }
  return texts;
}

// budget falls by one for each subtree visited for each name, and stays lowered for the caller;
// reaching zero ends the check with TooMuchWork.
Constrained check_constraints(der::Bytes constraints,
                              const std::optional<std::vector<std::uint8_t>>& alt_names,
                              std::size_t& budget) {
  der::Reader reader(constraints);
  const auto permitted = reader.expect(der::kContextConstructed0);
  const auto excluded = reader.expect(der::kContextConstructed1);
  // Anything left after these two reads makes the constraint malformed.
  if (!reader.at_end()) return Constrained::MalformedConstraint;
  const auto names = names_of(alt_names);
  if (!names) return Constrained::MalformedName;

  for (const auto& name : *names) {
    for (const auto& [subtrees, are_permitted] :
         {std::pair{permitted, true}, std::pair{excluded, false}}) {
      if (!subtrees) continue;
      bool matched = false;
      bool mismatched = false;
      der::Reader trees(subtrees->value);
      while (!trees.at_end()) {
        if (budget == 0) return Constrained::TooMuchWork;
        --budget;
        // A subtree is its base alone: the minimum and maximum are never given.
        const auto subtree = trees.expect(der::kSequence);
        if (!subtree) return Constrained::MalformedConstraint;
        der::Reader subtree_reader(subtree->value);
        const auto base = subtree_reader.next();
        if (!base || !subtree_reader.at_end() || !is_general_name(base->tag)) {
          return Constrained::MalformedConstraint;
        }
        // Subtrees of another kind leave this name alone; a name with no subtree of its own kind
        // passes.
        if (base->tag != name.tag) continue;
        bool matches = false;
        if (name.tag == kDnsName || name.tag == kIpAddress) {
          const Match match = name.tag == kDnsName
                                  ? dns_name_matches(name.value, base->value, DnsRole::Constraint)
                                  : ip_matches_constraint(name.value, base->value);
          if (match == Match::MalformedName) return Constrained::MalformedName;
          if (match == Match::MalformedReference) return Constrained::MalformedConstraint;
          matches = match == Match::Yes;
        } else if (name.tag == kDirectoryName) {
          // Not implemented by web-PKI verifiers, which refuse rather than guess.
          matches = !are_permitted;
        } else if (name.tag == kUri) {
          // URI subtrees neither permit nor violate.
          continue;
        } else {
          // Any other kind that both a subtree and the certificate carry, such as an email name,
          // is refused outright.
          return Constrained::Violated;
        }
        if (!are_permitted && matches) return Constrained::Violated;
        matched = matched || matches;
        mismatched = mismatched || !matches;
      }
      // In the permitted part, a name is violated only if subtrees of its kind exist and none of
      // them matches.
      if (are_permitted && mismatched && !matched) return Constrained::Violated;
    }
  }
  return Constrained::Permitted;
}

}  // namespace velkor::tls::subject_name
