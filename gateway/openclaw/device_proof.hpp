#pragma once
// The signed device proof of an OpenClaw connect request.
//
//   auto payload = openclaw_device_auth_payload(signer.device_id(), now_ms, token, nonce, "windows");
//   WEXO_TRY(OrderedJson device, openclaw_device_proof(signer, now_ms, token, nonce));
//   params["device"] = std::move(device);   // left out entirely when there is no signer

#include "common/json/value.hpp"
#include "common/result.hpp"
#include "gateway/openclaw/device_signer.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wexo::openclaw {

// The fixed client the connector presents; the connect request states the same values.
inline constexpr std::string_view kOpenClawClientId = "gateway-client";
inline constexpr std::string_view kOpenClawClientMode = "backend";
inline constexpr std::string_view kOpenClawRole = "operator";
inline constexpr std::string_view kOpenClawScopes = "operator.read,operator.write,operator.admin";
inline constexpr std::string_view kOpenClawPlatform = "windows";

// "v3|<device id>|gateway-client|backend|operator|<scopes>|<ms>|<token or empty>|<nonce>|<platform>|":
// eleven fields joined with "|", no escaping; the platform trimmed and its ASCII letters lowered.
std::string openclaw_device_auth_payload(std::string_view device_id, std::uint64_t signed_at_ms,
                                         std::optional<std::string_view> token, std::string_view nonce,
                                         std::string_view platform);

// Signs the payload for platform "windows" (an empty token counts as none) and returns the "device"
// member of the connect parameters: {"id","publicKey","signature","signedAt","nonce"} in this order.
// A signer failure is returned unchanged.
Result<OrderedJson, std::string> openclaw_device_proof(const OpenClawDeviceSigner& signer, std::uint64_t signed_at_ms,
                                                       std::optional<std::string_view> token, std::string_view nonce);

}  // namespace wexo::openclaw
