#include "config_template.hpp"

namespace marlisk {

// clang-format off
const std::string_view kConfigTemplate = R"toml(# velkor configuration
#
# Absent keys take their defaults. The probe rejects unknown keys.
# Validate with `marlisk check`.

# Probe ID (UUID). Mandatory.
# Quarn identifies the probe by this ID. Keep it for the lifetime of the probe:
# for a new ID, Quarn creates a new probe in the device tree.
id = "4a2d87ee-1dcd-4032-8483-bfe708c20471"

# Probe name in Quarn. Default: ostrel-probe@<hostname>.
#name = "ostrel-probe"

[transport]
# quic | tcp. Default: quic.
#protocol = "quic"

# Quarn host: DNS name, IPv4 address, or IPv6 address in brackets
# ("[2001:db8::1]"). No port. Mandatory.
address = "quarn.example.com"

# Default: 23563.
#port = 23563

# DNS name that the server certificate lists as a subject alternative name
# (SAN). The probe sends this name in the TLS handshake (SNI) and verifies the
# certificate against it. Default: `address`.
# Set it when the certificate does not list `address`, for example an IP
# address, a short name, a CNAME, or a NAT or load balancer address.
#server_name = "quarn.example.com"

# Time limit per authentication step, 1 to 10 seconds. Default: 5.
# Increase it when one round trip to the Quarn host takes longer.
#auth_per_step_seconds = 5

# CA certificates (PEM) that the server certificate must chain to. Add several
# blocks to trust an old and a new CA during a CA change. Default: the system
# certificate store; the probe then trusts every CA in it.
# ca_pem = '''
# -----BEGIN CERTIFICATE-----
# ...
# -----END CERTIFICATE-----
# '''

[vova]
# Absolute path to the Monitoring modules directory.
#dir = "/opt/hollvik/ostrelprobe/monitoringmodules"

[logging]
# Levels: off | error | warn | info | debug | trace.
# Standard output. Default: info. The probe turns it off under systemd while
# journald is on.
#console = "info"
# Log files, Windows only (%ProgramData%\Hollvik\quarn_probe\logs). Default: info.
#file = "info"
# journald, Linux only. Default: info.
# Example: journalctl VELKOR_JOB_ID=sensor<sensor ID>
#journald = "info"
)toml";
// clang-format on

}  // namespace marlisk
