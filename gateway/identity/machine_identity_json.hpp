#pragma once
// Field table of MachineIdentity for the JSON record codec, for the records that hold it (the stored
// gateway session): {"machineId":...,"publicKey":...,"privateKeyPkcs8":...}, written in this order,
// every member a required string, unknown members refused.

#include <tuple>

#include "common/json/codec.hpp"
#include "gateway/identity/machine_identity.hpp"

namespace wexo::json {

template <>
struct RecordTraits<gateway::MachineIdentity> {
  using T = gateway::MachineIdentity;
  static constexpr std::string_view name = "MachineIdentity";
  static constexpr auto fields = std::tuple{field("machineId", &T::machine_id), field("publicKey", &T::public_key),
                                            field("privateKeyPkcs8", &T::private_key_pkcs8)};
};

}  // namespace wexo::json
