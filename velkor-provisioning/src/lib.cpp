#include "velkor_provisioning/lib.hpp"

#include <string_view>

#include "address_text.hpp"

namespace velkor_provisioning {

std::string_view without_brackets(std::string_view address) {
  if (address.size() > 1 && address.front() == '[' && address.back() == ']') {
    return address.substr(1, address.size() - 2);
  }
  return address;
}

ConnectionTarget ConnectionTarget::for_config(const velkor_config::ConfigFile& config) {
  const auto& transport = config.transport;
  return ConnectionTarget{
      .address = transport.address.as_str(),
      .port = transport.port.value_or(velkor_config::kDefaultPort),
      .server_name = transport.server_name
                         ? std::optional<std::string>(transport.server_name->as_str())
                         : std::nullopt,
      .protocol = transport.protocol.value_or(velkor_config::Protocol::Quic),
      .ca_pem = transport.ca_pem,
  };
}

std::string ConnectionTarget::verified_name() const {
  if (server_name) return *server_name;
  return std::string(without_brackets(address));
}

std::string ConnectionTarget::endpoint() const {
  return velkor_config::AdapterAddress{std::string(without_brackets(address)), port}.to_string();
}

}  // namespace velkor_provisioning
