#include "tls/subject_name.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <span>

namespace velkor::tls::subject_name {
namespace {

char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return lower(x) == lower(y); });
}

bool is_label_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// Labels of letters, digits, '-' and '_', none empty and none starting or ending with '-'; an
// entry with a final dot or anything else is malformed and names nothing.
std::size_t count_valid_labels(std::string_view name) {
  std::size_t labels = 0;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('.', start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view label = name.substr(start, end - start);
    if (label.empty() || label.size() > 63) return 0;
    if (!std::all_of(label.begin(), label.end(), is_label_char)) return 0;
    if (label.front() == '-' || label.back() == '-') return 0;
    ++labels;
    start = end + 1;
  }
  return labels;
}

// Calls `each` with the type and bytes of every subjectAltName entry, in order.
void for_each_alt_name(gnutls_x509_crt_t certificate,
                       const std::function<void(unsigned, std::span<const char>)>& each) {
  std::vector<char> buffer(256);
  for (unsigned index = 0;;) {
    std::size_t size = buffer.size();
    unsigned type = 0;
    const int rc = gnutls_x509_crt_get_subject_alt_name2(certificate, index, buffer.data(), &size,
                                                         &type, nullptr);
    if (rc == GNUTLS_E_SHORT_MEMORY_BUFFER) {
      buffer.resize(std::max(buffer.size() * 2, size + 1));
      continue;
    }
    if (rc < 0) return;
    each(type, std::span<const char>(buffer.data(), size));
    ++index;
  }
}

std::string address_text(std::span<const char> bytes) {
  std::array<char, INET6_ADDRSTRLEN> text{};
  const int family = bytes.size() == 4 ? AF_INET : AF_INET6;
  if ((bytes.size() != 4 && bytes.size() != 16) ||
      ::inet_ntop(family, bytes.data(), text.data(), text.size()) == nullptr) {
    return "(an address of " + std::to_string(bytes.size()) + " bytes)";
  }
  return text.data();
}

std::string_view without_final_dot(std::string_view name) {
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  return name;
}

bool constrains_kind(gnutls_x509_name_constraints_t constraints, unsigned kind) {
  for (const auto get :
       {gnutls_x509_name_constraints_get_permitted, gnutls_x509_name_constraints_get_excluded}) {
    for (unsigned index = 0;; ++index) {
      unsigned type = 0;
      gnutls_datum_t name{};
      if (get(constraints, index, &type, &name) < 0) break;
      if (type == kind) return true;
    }
  }
  return false;
}

}  // namespace

bool dns_name_matches(std::string_view presented, std::string_view reference) {
  if (presented.find('\0') != std::string_view::npos) return false;
  if (presented.starts_with("*.")) {
    const std::string_view rest = presented.substr(2);
    if (count_valid_labels(rest) < 2) return false;
    const std::size_t first_dot = reference.find('.');
    if (first_dot == 0 || first_dot == std::string_view::npos) return false;
    return equal_ignoring_case(rest, reference.substr(first_dot + 1));
  }
  return count_valid_labels(presented) > 0 && equal_ignoring_case(presented, reference);
}

bool is_valid_for(gnutls_x509_crt_t certificate, const ServerName& name) {
  bool valid = false;
  const std::string_view reference = without_final_dot(name.text());
  for_each_alt_name(certificate, [&](unsigned type, std::span<const char> bytes) {
    if (name.is_ip()) {
      const auto ip = name.ip_bytes();
      valid =
          valid ||
          (type == GNUTLS_SAN_IPADDRESS &&
           std::equal(bytes.begin(), bytes.end(), ip.begin(), ip.end(),
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }));
    } else if (type == GNUTLS_SAN_DNSNAME) {
      valid = valid || dns_name_matches(std::string_view(bytes.data(), bytes.size()), reference);
    }
  });
  return valid;
}

bool permitted_by(gnutls_x509_name_constraints_t constraints, gnutls_x509_crt_t certificate) {
  bool permitted = !constrains_kind(constraints, GNUTLS_SAN_DN);
  for_each_alt_name(certificate, [&](unsigned type, std::span<const char> bytes) {
    if (!permitted) return;
    if (type == GNUTLS_SAN_DNSNAME || type == GNUTLS_SAN_RFC822NAME ||
        type == GNUTLS_SAN_IPADDRESS) {
      const gnutls_datum_t name{reinterpret_cast<unsigned char*>(const_cast<char*>(bytes.data())),
                                static_cast<unsigned>(bytes.size())};
      permitted = gnutls_x509_name_constraints_check(
                      constraints, static_cast<gnutls_x509_subject_alt_name_t>(type), &name) != 0;
    } else {
      permitted = !constrains_kind(constraints, type);
    }
  });
  return permitted;
}

std::vector<std::string> names_of_kind(gnutls_x509_crt_t certificate, const ServerName& name) {
  std::vector<std::string> names;
  for_each_alt_name(certificate, [&](unsigned type, std::span<const char> bytes) {
    if (name.is_ip() && type == GNUTLS_SAN_IPADDRESS) names.push_back(address_text(bytes));
    if (!name.is_ip() && type == GNUTLS_SAN_DNSNAME) names.emplace_back(bytes.begin(), bytes.end());
  });
  return names;
}

}  // namespace velkor::tls::subject_name
