#include "gateway/protocol/machine_proof.hpp"

#include <fmt/format.h>

#include "common/crypto/sha.hpp"
#include "common/encoding/hex.hpp"

namespace wexo::protocol {

std::string build_machine_proof_message(std::string_view audience, std::string_view nonce,
                                        std::uint64_t challenge_timestamp, std::uint64_t signed_at,
                                        std::string_view machine_id, std::optional<std::string_view> followup,
                                        std::optional<std::string_view> device_token) {
  const crypto::Sha256Digest token_digest = crypto::sha256(as_bytes(device_token.value_or(std::string_view())));
  return fmt::format("{}\n{}\n{}\n{}\n{}\n{}\ngateway\n{}\n{}", WEXO_AGENT_GATEWAY_PROTOCOL, audience, nonce,
                     challenge_timestamp, signed_at, machine_id, followup.value_or(std::string_view()),
                     hex_encode(ByteView(token_digest)));
}

}  // namespace wexo::protocol
