#pragma once
// Which addresses an outgoing connection to an owner-supplied provider URL may reach (the rules are
// in provider_address_policy.hpp).

namespace wexo::net {

struct ProviderAddressPolicy {
  bool self_hosted = true;     // local mode (false) refuses nothing
  bool allow_private = false;  // WEXO_ALLOW_PRIVATE_PROVIDER_ADDRESSES: loopback and private ranges
};

}  // namespace wexo::net
