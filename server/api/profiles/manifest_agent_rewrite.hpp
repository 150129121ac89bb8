#pragma once
// Putting one profile version into an App's runtime manifest: the agent that stands for the profile
// takes the version's persona, generation settings and identity and points at the provider of the
// version's chat capability. Nothing else of the manifest changes; the result is validated.
//
//   WEXO_TRY(runtime::RuntimeManifest next,
//            rebuild_manifest_agent(std::move(active), profile, version, capabilities, connections));

#include <string>
#include <vector>

#include "common/result.hpp"
#include "runtime/manifest/model.hpp"
#include "server/error/api_error.hpp"

namespace wexo::server::db {
struct AgentProfileRow;        // server/db/profile_rows.hpp
struct ProfileVersionRow;      // server/db/profile_rows.hpp
struct ProfileCapabilityRow;   // server/db/profile_rows.hpp
struct ProviderConnectionRow;  // server/db/provider_connection_rows.hpp
}  // namespace wexo::server::db

namespace wexo::server::api {

// The provider type of connections that configure a provider of the runtime manifest itself.
inline constexpr std::string_view kRuntimeProviderType = "wexo-runtime";

// The id of the manifest agent that stands for the profile: the version's runtime settings'
// "resourceId" when it is text that is not blank after trimming (the trimmed text), else the
// profile's slug.
std::string profile_agent_key(const db::AgentProfileRow& profile, const db::ProfileVersionRow& version);

// The manifest with the profile's agent rewritten from the version (the same inputs always give the
// same manifest). Conflict "profile source agent {key} is not present in the active runtime release"
// or "provider {id} is not installed in the active runtime release"; the errors of the runtime
// connection's settings check and of the generation checks unchanged; Invalid with the validator's
// text when the result breaks a manifest rule.
Result<runtime::RuntimeManifest, ApiError> rebuild_manifest_agent(
    runtime::RuntimeManifest manifest, const db::AgentProfileRow& profile, const db::ProfileVersionRow& version,
    const std::vector<db::ProfileCapabilityRow>& capabilities,
    const std::vector<db::ProviderConnectionRow>& connections);

}  // namespace wexo::server::api
