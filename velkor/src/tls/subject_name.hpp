#pragma once

#include <gnutls/x509.h>

#include <string>
#include <string_view>
#include <vector>

#include "velkor/tls/server_name.hpp"

// Whether a server's certificate names the server: by its subjectAltName alone (the common name
// never counts), DNS names against dNSName entries and addresses against iPAddress entries.
namespace velkor::tls::subject_name {

bool is_valid_for(gnutls_x509_crt_t certificate, const ServerName& name);
// The certificate's subjectAltName entries of the name's kind, as text, for messages.
std::vector<std::string> names_of_kind(gnutls_x509_crt_t certificate, const ServerName& name);

// Whether every subjectAltName entry of the certificate lies within a CA's name constraints.
// Entries of a kind GnuTLS cannot check (URIs, directory names, ...) and the subject itself
// pass only when the constraints say nothing of their kind.
bool permitted_by(gnutls_x509_name_constraints_t constraints, gnutls_x509_crt_t certificate);

// A dNSName entry against a DNS name without its final dot: case-insensitive, and a wildcard
// only as the whole left-most label of an entry of at least three labels, standing for exactly
// one label.
bool dns_name_matches(std::string_view presented, std::string_view reference);

}  // namespace velkor::tls::subject_name
