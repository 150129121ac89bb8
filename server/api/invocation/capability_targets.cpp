#include "server/api/invocation/capability_targets.hpp"

#include <memory>

#include "runtime/providers/http_model_provider.hpp"
#include "server/api/invocation/runtime_dispatch.hpp"
#include "server/api/providers/provider_resolution.hpp"

namespace wexo::server::api {

namespace {

constexpr std::string_view kOpenAiCompatible = "openai-compatible";

asio::awaitable<Result<std::shared_ptr<runtime::CapabilityProvider>, ApiError>> http_chat_provider(
    const AppState& state, std::string project_slug, const db::ResolvedProfileCapabilityRow& profile) {
  auto resolving = resolve_provider_connection(state.database, state.config->provider_secret_key,
                                               std::move(project_slug), profile.provider_key);
  WEXO_CO_TRY(ResolvedProviderConnection connection, co_await std::move(resolving));
  if (connection.provider_type != kOpenAiCompatible) {
    co_return unexpected(ApiError::invalid("profile capability does not match its configured provider"));
  }
  if (!profile.resource_id) co_return unexpected(ApiError::invalid("chat capability is missing a provider model"));
  auto built = runtime::HttpModelProvider::create(std::string(kHttpProviderName), std::move(connection.base_url),
                                                  std::move(connection.token))
                   .and_then([&](runtime::HttpModelProvider provider) {
                     return std::move(provider).with_capability(
                         "chat", runtime::HttpChatCapability{*profile.resource_id, profile.persona});
                   });
  if (!built) co_return unexpected(api_error_from_provider_error(built.error()));
  auto provider = std::move(built).value().with_address_policy(provider_address_policy(*state.config));
  co_return std::make_shared<runtime::HttpModelProvider>(std::move(provider));
}

}  // namespace

net::ProviderAddressPolicy provider_address_policy(const ServerConfig& config) {
  return net::ProviderAddressPolicy{.self_hosted = config.deployment_mode == DeploymentMode::self_hosted,
                                    .allow_private = config.allow_private_provider_addresses};
}

asio::awaitable<Result<ChatCapabilityOutput, ApiError>> invoke_chat_capability(
    std::chrono::milliseconds timeout, Json request, const AppState& state, std::string project_slug,
    const db::ResolvedProfileCapabilityRow& profile, Uuid project_id, Uuid invocation_id) {
  (void)project_id;  // the gateway targets' deployment check reads it
  std::shared_ptr<runtime::CapabilityProvider> provider;
  if (profile.provider_type == kOpenAiCompatible) {
    auto building = http_chat_provider(state, project_slug, profile);
    WEXO_CO_TRY(provider, co_await std::move(building));
  } else {
    co_return unexpected(ApiError::invalid("provider type " + profile.provider_type + " does not support chat"));
  }
  DispatchRequest dispatch{.runtime_project = std::move(project_slug),
                           .agent_name = profile.profile_name,
                           .endpoint_name = profile.profile_slug,
                           .capability = "chat",
                           .timeout = timeout,
                           .provider = std::move(provider),
                           .input = runtime::InvocationData::Json{std::move(request)},
                           .agent_id = profile.profile_id,
                           .invocation_id = invocation_id};
  auto dispatching = dispatch_invocation(std::move(dispatch));
  WEXO_CO_TRY(DispatchOutput output, co_await std::move(dispatching));
  auto* json = output.data.get_if<runtime::InvocationData::Json>();
  if (json == nullptr) co_return unexpected(ApiError::internal());
  co_return ChatCapabilityOutput{std::move(json->value), std::move(output.metadata)};
}

}  // namespace wexo::server::api
