#pragma once
// Pure helpers the profile writes use: the content hash of a version and the slug of a profile made
// for a discovered agent.

#include <string>
#include <string_view>
#include <vector>

#include "common/json/value.hpp"
#include "common/result.hpp"
#include "server/db/profile_rows.hpp"
#include "server/error/api_error.hpp"

namespace wexo::server::db {

// A capability draft as it enters the canonical document: {"kind","providerType","providerKey",
// "resourceId" (null when absent),"config","inputSchema","outputSchema"}.
Json profile_capability_draft_json(const ProfileCapabilityDraft& draft);

// The version's canonical document: {"capabilities":[...],"persona":..,"presentation":..,
// "runtime":..,"source":..}, each capability as profile_capability_draft_json writes it.
Json profile_version_content_document(const Json& persona, const Json& runtime, const Json& presentation,
                                      const Json& source, const std::vector<ProfileCapabilityDraft>& capabilities);

// 64 lowercase hex digits: SHA-256 of the canonical document written as compact JSON with sorted
// keys (numbers from their parsed values, so 1e2 and 100.0 hash alike and 100 does not).
Result<std::string, ApiError> profile_version_content_hash(const Json& persona, const Json& runtime,
                                                           const Json& presentation, const Json& source,
                                                           const std::vector<ProfileCapabilityDraft>& capabilities);

// The first valid profile slug among slugify(name), slugify(agent_id) and
// slugify(gateway_id + "-" + agent_id); otherwise "agent-" and the 32 hex digits of a random UUID.
// Making it unique within the App is the caller's task.
std::string choose_discovered_agent_slug(std::string_view gateway_id, std::string_view agent_id, std::string_view name);

}  // namespace wexo::server::db
