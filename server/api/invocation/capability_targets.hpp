#pragma once
// Turning an admitted chat capability into a provider and running it once. The capability's
// provider type decides the target:
//   "openai-compatible"  the App's provider connection named by the capability's provider key, whose
//                        own type must be "openai-compatible"; the capability's resource id is the
//                        provider's model. The Server's address policy applies to the connection.
//   "wexo-runtime"       the agent `resource_id` on the capability's gateway, through the relay; the
//                        gateway must be assigned to a deployment of the App that allows remote
//                        invocation.
//   "openclaw"           the same relay; the gateway must serve the App (its own gateway or one
//                        assigned to its deployments). A version source whose `managed` is false
//                        lays the persona over the request first.
// Any other type is Invalid "provider type <type> does not support chat" (compared byte for byte).

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/async/awaitable.hpp"
#include "common/json/value.hpp"
#include "common/net/address_policy.hpp"
#include "common/result.hpp"
#include "common/uuid.hpp"
#include "runtime/provider.hpp"
#include "runtime/providers/http_model_provider.hpp"
#include "server/db/profile_rows.hpp"
#include "server/error/api_error.hpp"
#include "server/state/app_state.hpp"

namespace wexo::server::api {

class TraceOpening;  // server/api/invocation/chat_invocation.hpp

inline constexpr std::string_view kHttpProviderName = "http-provider";
inline constexpr std::string_view kGatewayProviderName = "agent-gateway";

inline constexpr std::string_view kOpenAiCompatible = "openai-compatible";
inline constexpr std::string_view kWexoRuntime = "wexo-runtime";
inline constexpr std::string_view kOpenClaw = "openclaw";

using SharedProvider = std::shared_ptr<runtime::CapabilityProvider>;

// How a capability reaches an App's provider connection over HTTP.
struct HttpTargetRules {
  std::string kind;                  // the key the capability is registered under
  std::string_view connection_type;  // the connection's provider type, compared byte for byte
  std::string mismatch;              // Invalid when the connection is of another type
  std::string missing_resource;      // Invalid when the capability has no resource id
  // The registered capability; called only when the resource id is present.
  std::function<runtime::HttpProviderCapability(const db::ResolvedProfileCapabilityRow&)> capability;
};

// In order: resolve_provider_connection of the App `project_slug` (id `project_id`; its errors
// unchanged), the connection's type, the resource id, then the provider "http-provider" with the one
// capability under the Server's address policy (a construction failure mapped by
// api_error_from_provider_error).
asio::awaitable<Result<SharedProvider, ApiError>> http_capability_provider(
    const AppState& state, std::string project_slug, const Uuid& project_id,
    const db::ResolvedProfileCapabilityRow& profile, const HttpTargetRules& rules);

// In order: no gateway id (capability_gateway_id) is Invalid "Gateway capability is missing
// gatewayId"; a gateway that may not serve the App is AgentDeploymentUnavailable ("wexo-runtime":
// assigned to a deployment allowing remote invocation; else the App's own or assigned to one of its
// deployments); no resource id is Invalid `missing_resource`; then gateway_capability_config and the
// relayed provider "agent-gateway" of `kind` for the invocation id and the timeout.
asio::awaitable<Result<SharedProvider, ApiError>> gateway_capability_provider(
    std::chrono::milliseconds timeout, const AppState& state, const db::ResolvedProfileCapabilityRow& profile,
    const Uuid& project_id, const Uuid& invocation_id, std::string kind, std::string_view missing_resource);

struct ChatCapabilityOutput {
  Json output;
  Json metadata;  // the provider's; callers read only `completionStartMs`
};

// The policy of the Server's outbound provider calls: self-hosted mode checks addresses, private and
// loopback ones only with WEXO_ALLOW_PRIVATE_PROVIDER_ADDRESSES.
net::ProviderAddressPolicy provider_address_policy(const ServerConfig& config);

// An endpoint's binding configuration as it is relayed: with a string "runtimeProviderKey" (the key the
// gateway advertised; the gateway's provider sync stores "providerKey" gateway-scoped), "providerKey"
// is that key, so the gateway reaches the provider the profile road reaches; any other configuration
// is relayed as stored.
Json relayed_binding_config(Json config);

// The configuration relayed with a gateway capability: `config` (taken over) with "providerKey" (its
// string `runtimeProviderKey`, else `default_provider_key`), "capability", "persona", "profileName"
// and "profileSlug" set. A config that is not an object is Invalid "Gateway capability config must
// be an object".
Result<Json, ApiError> gateway_capability_config(Json config, const std::string& default_provider_key,
                                                 const std::string& capability, const Json& persona,
                                                 const std::string& profile_name, const std::string& profile_slug);

// In order for "openai-compatible": resolve_provider_connection (its errors unchanged); a connection
// of another type is Invalid "profile capability does not match its configured provider"; no resource
// id is Invalid "chat capability is missing a provider model"; the provider "http-provider" with the
// "chat" capability (model = resource id, persona = the version's).
// For the gateway types: no gateway id (capability_gateway_id) is Invalid "Gateway capability is
// missing gatewayId"; a gateway that may not serve the App is AgentDeploymentUnavailable; no resource
// id is Invalid "Gateway capability is missing resourceId"; then gateway_capability_config and the
// relayed provider "agent-gateway" for the invocation id and the timeout.
// Then, when `opening` is given, its outcome is awaited (a failure is returned and nothing runs), and
// dispatch_invocation (project = slug, agent = profile name, endpoint = profile slug, agent id =
// profile id). Binary output is Internal.
asio::awaitable<Result<ChatCapabilityOutput, ApiError>> invoke_chat_capability(
    std::chrono::milliseconds timeout, Json request, const AppState& state, std::string project_slug,
    const db::ResolvedProfileCapabilityRow& profile, Uuid project_id, Uuid invocation_id,
    const TraceOpening* opening = nullptr);

}  // namespace wexo::server::api
