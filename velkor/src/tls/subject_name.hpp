#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "tls/der.hpp"
#include "velkor/tls/server_name.hpp"

// A certificate's names as web-PKI verifiers read them: the subjectAltName entries (the common
// name never counts) and, for name constraints, the subject as a directory name.
namespace velkor::tls::subject_name {

// Whether the names (the contents of a subjectAltName, if there is one) hold the server's name:
// a DNS name by a dNSName entry, case-insensitively, with a wildcard only as the whole left-most
// label of an entry of three labels or more, standing for one label; an address by an iPAddress
// entry of its family. Nothing when the entries are not DER.
std::optional<bool> is_valid_for(const std::optional<std::vector<std::uint8_t>>& alt_names,
                                 const ServerName& name);
// The entries of the name's kind, as text, for messages.
std::vector<std::string> names_of_kind(const std::optional<std::vector<std::uint8_t>>& alt_names,
                                       const ServerName& name);

enum class Constrained { Permitted, Violated, MalformedName, MalformedConstraint, TooMuchWork };

// A certificate's names against one CA's name constraints (the contents of its NameConstraints
// sequence). DNS names and addresses are checked; a directory-name constraint refuses every
// certificate, as the subject always is one; a constraint on another kind of name refuses a
// certificate with such a name; URI constraints are ignored. Each comparison costs one of the
// `budget`.
Constrained check_constraints(der::Bytes constraints,
                              const std::optional<std::vector<std::uint8_t>>& alt_names,
                              std::size_t& budget);

// A presented name against a server's name or a constraint, where either may be malformed.
enum class Match { Yes, No, MalformedName, MalformedReference };
enum class DnsRole { Reference, Constraint };

// A dNSName entry against a server's name, or against a dNSName constraint ("example.com"
// covers the name and its subdomains, ".example.com" only the subdomains, "" every name).
Match dns_name_matches(der::Bytes presented, der::Bytes reference, DnsRole role);

}  // namespace velkor::tls::subject_name
