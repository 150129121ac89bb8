#pragma once
// Which OpenClaw agent a profile version's source names: the App's provider connection of the
// OpenClaw Gateway and the agent id, checked before the Server talks to that gateway.
//
//   WEXO_CO_TRY(OpenClawProfileSource target, resolve_openclaw_profile_source(version.source, capabilities));
//   ... connect_openclaw_gateway(state, slug, target.provider_key) ... target.agent_id ...

#include <string>
#include <string_view>
#include <vector>

#include "common/json/value.hpp"
#include "common/result.hpp"
#include "server/db/profile_rows.hpp"
#include "server/error/api_error.hpp"

namespace wexo::server::api {

struct OpenClawProfileSource {
  std::string provider_key;  // trimmed
  std::string agent_id;      // trimmed
};

// The text trimmed, when validate_protocol_identifier accepts it under `label`; its refusal otherwise.
Result<std::string, ApiError> validated_identifier(std::string_view label, std::string_view value);

// In this order: Conflict "profile source is not managed by OpenClaw" unless the source's "type" is
// the string "openclaw"; Conflict "profile source is not configured for provider-managed persona
// files" when "managed" is the boolean false; the provider key is the source's text "providerKey",
// else that of the first capability (in the given order) of provider type "openclaw" (Invalid
// "OpenClaw profile source is missing providerKey" when none or blank); the agent id likewise from
// "resourceId" or that capability's resource id ("... missing resourceId"); then the key through
// validated_identifier("provider key") and the agent id through required_text_field("OpenClaw
// agent ID", 512).
Result<OpenClawProfileSource, ApiError> resolve_openclaw_profile_source(
    const Json& source, const std::vector<db::ProfileCapabilityRow>& capabilities);

}  // namespace wexo::server::api
