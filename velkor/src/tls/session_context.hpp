#pragma once

#include <ngtcp2/ngtcp2_crypto.h>

#include <type_traits>

namespace velkor::tls::detail {

struct Verification;

// What a session's user pointer (gnutls_session_get_ptr) points to. ngtcp2's crypto helper takes
// that pointer for its connection reference, so the reference comes first; the verify callback
// takes what follows. Over TCP the reference stays empty.
struct SessionContext {
  ngtcp2_crypto_conn_ref quic{};
  Verification* verification = nullptr;
};
static_assert(std::is_standard_layout_v<SessionContext>);

}  // namespace velkor::tls::detail
