/*
 * Builds the text a device signer signs for a connect request, and packs the signature with the
 * values it covers into a JSON object. The id, time and nonce in the object must equal those in
 * the signed text, so openclaw_device_proof takes both from the same arguments.
 */
#include "gateway/openclaw/device_proof.hpp"

#include "common/text/unicode.hpp"

#include <utility>

namespace wexo::openclaw {

std::string openclaw_device_auth_payload(std::string_view device_id, std::uint64_t signed_at_ms,
                                         std::optional<std::string_view> token, std::string_view nonce,
                                         std::string_view platform) {
  std::string normalized_platform(trim_whitespace(platform));
  for (char& c : normalized_platform) {
    // Changes A to Z only, whatever the locale: " Windows " has become "windows" after this loop.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  std::string out = "v3|";
  for (const std::string_view part :
       {device_id, kOpenClawClientId, kOpenClawClientMode, kOpenClawRole, kOpenClawScopes}) {
    out.append(part);
    out.push_back('|');
  }
  out += std::to_string(signed_at_ms);
  out.push_back('|');
  // A missing token still takes up its field, giving "|<ms>||<nonce>|", so the later fields keep
  // their positions.
  out.append(token.value_or(std::string_view()));
  out.push_back('|');
  out.append(nonce);
  out.push_back('|');
  out += normalized_platform;
  out.push_back('|');
  return out;
}

Result<OrderedJson, std::string> openclaw_device_proof(const OpenClawDeviceSigner& signer, std::uint64_t signed_at_ms,
                                                       std::optional<std::string_view> token, std::string_view nonce) {
  if (token && token->empty()) token.reset();
  const std::string payload =
      openclaw_device_auth_payload(signer.device_id(), signed_at_ms, token, nonce, kOpenClawPlatform);
  WEXO_TRY(std::string signature, signer.sign(as_bytes(payload)));
  // The ordered type keeps insertion order, so the order of these assignments is the order of the
  // members.
  OrderedJson device = OrderedJson::object();
  device["id"] = std::string(signer.device_id());
  device["publicKey"] = std::string(signer.public_key());
  device["signature"] = std::move(signature);
  device["signedAt"] = signed_at_ms;
  device["nonce"] = std::string(nonce);
  return device;
}

}  // namespace wexo::openclaw
