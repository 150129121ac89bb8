#pragma once
// The machine-proof text: what an Agent Gateway signs with its machine key when it answers a
// challenge, and what the Server rebuilds from its own challenge and the received hello to check the
// signature. Nine lines joined by "\n" (none after the last):
//
//   wexo.agent-gateway/1
//   <audience>
//   <nonce>
//   <challenge timestamp, decimal ms>
//   <signed at, decimal ms>
//   <machine id>
//   gateway
//   <followup, or empty>
//   <lowercase hex SHA-256 of the device token's bytes; of zero bytes when there is none>
//
// Texts are inserted as they are (no trimming or escaping); the device token itself never appears.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "gateway/protocol/protocol_id.hpp"

namespace wexo::protocol {

std::string build_machine_proof_message(std::string_view audience, std::string_view nonce,
                                        std::uint64_t challenge_timestamp, std::uint64_t signed_at,
                                        std::string_view machine_id, std::optional<std::string_view> followup,
                                        std::optional<std::string_view> device_token);

}  // namespace wexo::protocol
