/*
 * Works out the provider key and agent id of a version's source. The source's own texts come first
 * and the first OpenClaw capability fills in what it lacks, each value on its own, so the two may
 * come from different places. The refusals for a wrong kind of source come before any value is
 * looked at.
 */
#include "server/api/profiles/openclaw_source.hpp"

#include <optional>

#include "common/json/member.hpp"
#include "common/text/unicode.hpp"
#include "server/api/validation/field_rules.hpp"

namespace wexo::server::api {

Result<std::string, ApiError> validated_identifier(std::string_view label, std::string_view value) {
  const std::string_view trimmed = trim_whitespace(value);
  // The check sees the trimmed text, the same text that is returned.
  WEXO_CHECK(validate_protocol_identifier(label, trimmed));
  return std::string(trimmed);
}

Result<OpenClawProfileSource, ApiError> resolve_openclaw_profile_source(
    const Json& source, const std::vector<db::ProfileCapabilityRow>& capabilities) {
  const Json* type = json::find_member(source, "type");
  if (type == nullptr || !type->is_string() || type->get_ref<const std::string&>() != "openclaw") {
    return unexpected(ApiError::conflict("profile source is not managed by OpenClaw"));
  }
  const Json* managed = json::find_member(source, "managed");
  // Only a boolean false refuses; an absent "managed" or one of another type passes.
  if (managed != nullptr && managed->is_boolean() && !managed->get<bool>()) {
    return unexpected(ApiError::conflict("profile source is not configured for provider-managed persona files"));
  }
  const db::ProfileCapabilityRow* fallback = nullptr;
  for (const auto& capability : capabilities) {
    if (capability.provider_type == "openclaw") {
      fallback = &capability;
      break;
    }
  }
  // A text in the source settles the value even when blank: "providerKey": "  " gives "" and is
  // refused below, although a capability could have supplied one. Only an absent or non-text
  // member reaches the fallback.
  auto text_or_fallback = [&](std::string_view key, auto from_capability) -> std::optional<std::string> {
    const Json* member = json::find_member(source, key);
    if (member != nullptr && member->is_string())
      return std::string(trim_whitespace(member->get_ref<const std::string&>()));
    if (fallback == nullptr) return std::nullopt;
    auto value = from_capability(*fallback);
    if (!value) return std::nullopt;
    return std::string(trim_whitespace(*value));
  };
  const auto provider_key = text_or_fallback(
      "providerKey", [](const db::ProfileCapabilityRow& c) { return std::optional<std::string>(c.provider_key); });
  if (!provider_key || provider_key->empty()) {
    return unexpected(ApiError::invalid("OpenClaw profile source is missing providerKey"));
  }
  // The capability's resource id is optional, so the fallback can be there and still give nothing.
  const auto agent_id = text_or_fallback("resourceId", [](const db::ProfileCapabilityRow& c) { return c.resource_id; });
  if (!agent_id || agent_id->empty()) {
    return unexpected(ApiError::invalid("OpenClaw profile source is missing resourceId"));
  }
  WEXO_TRY(std::string key, validated_identifier("provider key", *provider_key));
  WEXO_TRY(std::string agent, required_text_field("OpenClaw agent ID", *agent_id, 512));
  return OpenClawProfileSource{std::move(key), std::move(agent)};
}

}  // namespace wexo::server::api
