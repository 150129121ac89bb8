/*
 * Turns a resolved profile capability into a runnable provider and sends one chat request through
 * it. invoke_chat_capability picks the road by provider type: http_capability_provider calls the
 * App's configured connection directly, while gateway_capability_provider goes through the relay.
 * Both return a shared provider, which is then handed to dispatch_invocation. The HTTP road keeps
 * one built provider per thread and reuses it while connection, capability and address policy
 * still compare equal. The checks run in a fixed order, and the first one to fail is the answer,
 * with nothing dispatched.
 */
#include "server/api/invocation/capability_targets.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>

#include "common/json/member.hpp"
#include "runtime/providers/chat_messages.hpp"
#include "runtime/providers/http_model_provider.hpp"
#include "server/api/gateway_membership.hpp"
#include "server/api/invocation/chat_invocation.hpp"
#include "server/api/invocation/invocation_admission.hpp"
#include "server/api/invocation/invocation_reads.hpp"
#include "server/api/invocation/runtime_dispatch.hpp"
#include "server/api/providers/provider_resolution.hpp"
#include "server/db/binding_rows.hpp"
#include "server/db/project_rows.hpp"
#include "server/relay/relayed_capability_provider.hpp"

namespace wexo::server::api {

namespace {

// The config's string "runtimeProviderKey": the key the gateway itself knows the provider by.
std::optional<std::string> runtime_provider_key(const Json& config) {
  const Json* key = json::find_member(config, "runtimeProviderKey");
  // A missing member and one of another type read alike: {"runtimeProviderKey": 5} gives nullopt
  // just as {} does, and each caller then applies its own fallback.
  if (key == nullptr || !key->is_string()) return std::nullopt;
  return key->get<std::string>();
}

// Whether the gateway may serve this App's invocations: for "wexo-runtime" a deployment of the App
// that allows remote invocation must hold it; for "openclaw" it must be the App's own gateway or one
// assigned to its deployments, so a capability cannot reach a gateway of another App.
asio::awaitable<Result<bool, ApiError>> gateway_may_serve(const AppState& state,
                                                          const db::ResolvedProfileCapabilityRow& profile,
                                                          const Uuid& project_id, const std::string& gateway_id) {
  // This branch works from the project id alone. The other one needs the whole project record, so
  // a failure to load it is returned as an error, not as false.
  if (profile.provider_type == kWexoRuntime) {
    auto asking = read_gateway_allows_remote_invocation(state, project_id, gateway_id);
    co_return co_await std::move(asking);
  }
  auto loading = state.database.get_project(project_id);
  WEXO_CO_TRY(const db::ProjectRecord project, co_await std::move(loading));
  auto asking = gateway_serves_app(state.database, project, gateway_id);
  co_return co_await std::move(asking);
}

// A clamp, because the count can be wider than the row's 32 bits: -5 gives 0, 30000 stays 30000,
// and 3000000000 becomes 2147483647 where a bare cast would turn it negative.
std::int32_t relay_target_timeout_ms(std::chrono::milliseconds timeout) {
  const auto ms = timeout.count();
  if (ms < 0) return 0;
  return static_cast<std::int32_t>(std::min<std::int64_t>(ms, std::numeric_limits<std::int32_t>::max()));
}

// "managed" of the version's source is exactly the JSON value false.
bool unmanaged_source(const Json& source) {
  const Json* managed = json::find_member(source, "managed");
  // So {} and {"managed": "false"} both count as managed and skip the persona step in
  // invoke_chat_capability.
  return managed != nullptr && managed->is_boolean() && !managed->get<bool>();
}

// True when the two documents are the same values of the same types (1 and 1.0 differ, as they
// differ in a request written from them, and so do 0.0 and -0.0).
bool identical(const Json& a, const Json& b) {
  // Strictness is the cheap side to err on: a false "different" costs one rebuilt provider, while
  // a false "same" would reuse a provider that writes another request.
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    const auto& left = a.get_ref<const Json::object_t&>();
    const auto& right = b.get_ref<const Json::object_t&>();
    // The sizes must be compared first, since std::equal with three iterators assumes that the
    // second range is at least as long as the first. Members are then paired by position in
    // iteration order, keys included.
    return left.size() == right.size() &&
           std::equal(left.begin(), left.end(), right.begin(),
                      [](const auto& l, const auto& r) { return l.first == r.first && identical(l.second, r.second); });
  }
  if (a.is_array()) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), identical);
  }
  // 0.0 and -0.0 compare equal as doubles but are written differently.
  if (a.is_number_float()) {
    // Comparing bits also makes a NaN equal to itself when the patterns match, which == would
    // deny, so such a config does not force a rebuild on each call.
    return std::bit_cast<std::uint64_t>(a.get<double>()) == std::bit_cast<std::uint64_t>(b.get<double>());
  }
  return a == b;
}

// These overloads decide whether a built provider may be reused, so a field that shapes the
// provider has to be compared here. One left out would let a provider built from the old value
// serve the new one.
bool same_fields(const runtime::HttpChatCapability& a, const runtime::HttpChatCapability& b) {
  return a.model == b.model && identical(a.config, b.config);
}
bool same_fields(const runtime::HttpEmbeddingCapability& a, const runtime::HttpEmbeddingCapability& b) {
  return a.model == b.model && a.check_rows == b.check_rows;
}
bool same_fields(const runtime::HttpSpeechCapability& a, const runtime::HttpSpeechCapability& b) {
  return a.resource_id == b.resource_id;
}
bool same_fields(const runtime::HttpTranscriptionCapability& a, const runtime::HttpTranscriptionCapability& b) {
  return a.model == b.model && a.file_name == b.file_name && a.content_type == b.content_type;
}

// Visits the alternative held by `a` and asks `b` for the same one. A chat and a speech capability
// are therefore never equal, whatever their fields say. A new alternative in the variant needs a
// same_fields overload of its own before this compiles.
bool same_capability(const runtime::HttpProviderCapability& a, const runtime::HttpProviderCapability& b) {
  return std::visit(
      [&b](const auto& left) {
        // `left` is a const reference, and decay_t strips it to the plain alternative type that
        // get_if has to be given.
        const auto* right = std::get_if<std::decay_t<decltype(left)>>(&b.variant);
        return right != nullptr && same_fields(left, *right);
      },
      a.variant);
}

// The last provider this thread built and what it was built from. A provider is only read once
// built, so a call with the same connection values, capability and address policy shares it instead
// of checking the URL and the key and registering the capability again.
struct BuiltHttpProvider {
  // Copies of the values used for the build, so a changed URL or a rotated token shows up as a
  // difference on the next call.
  std::string base_url;
  std::optional<std::string> token;
  std::string kind;
  runtime::HttpProviderCapability capability;
  net::ProviderAddressPolicy policy;
  // Shared with the calls that received it: replacing this entry leaves their provider alive until
  // they finish.
  std::shared_ptr<runtime::HttpModelProvider> provider;

  bool built_from(const ResolvedProviderConnection& connection, const std::string& other_kind,
                  const runtime::HttpProviderCapability& other_capability,
                  const net::ProviderAddressPolicy& other_policy) const {
    // The connection's provider type is absent because http_capability_provider has already
    // matched it against the rules. The policy is compared member by member, so a new policy
    // member needs a comparison here too. The recursive capability comparison stands last and runs
    // only when the cheaper ones agree.
    return base_url == connection.base_url && token == connection.token && kind == other_kind &&
           policy.self_hosted == other_policy.self_hosted && policy.allow_private == other_policy.allow_private &&
           same_capability(capability, other_capability);
  }
};
// This thread's, looked up on every call: a coroutine may go on on another thread after a co_await.
[[gnu::noinline]] std::optional<BuiltHttpProvider>& last_built_http_provider() {
  // One slot per thread needs no lock. It starts empty and holds a single entry, so two Apps
  // taking turns on the same thread rebuild the provider each time.
  thread_local std::optional<BuiltHttpProvider> last;
  return last;
}

}  // namespace

net::ProviderAddressPolicy provider_address_policy(const ServerConfig& config) {
  return net::ProviderAddressPolicy{.self_hosted = config.deployment_mode == DeploymentMode::self_hosted,
                                    .allow_private = config.allow_private_provider_addresses};
}

asio::awaitable<Result<SharedProvider, ApiError>> http_capability_provider(
    const AppState& state, std::string project_slug, const Uuid& project_id,
    const db::ResolvedProfileCapabilityRow& profile, const HttpTargetRules& rules) {
  auto resolving =
      read_invocation_provider_connection(state, std::move(project_slug), project_id, profile.provider_key);
  WEXO_CO_TRY(const SharedProviderConnection shared_connection, co_await std::move(resolving));
  const ResolvedProviderConnection& connection = *shared_connection;
  if (connection.provider_type != rules.connection_type) co_return unexpected(ApiError::invalid(rules.mismatch));
  if (!profile.resource_id) co_return unexpected(ApiError::invalid(rules.missing_resource));
  // rules.capability may dereference the resource id, as the chat rules do, so the check above has
  // to stay ahead of this call.
  runtime::HttpProviderCapability capability = rules.capability(profile);
  const net::ProviderAddressPolicy policy = provider_address_policy(*state.config);
  // Taken after the last co_await on purpose: from here to the co_return the coroutine does not
  // suspend, so the reference belongs to the thread that is running. A co_await added below could
  // resume elsewhere and leave two threads using one slot.
  auto& last = last_built_http_provider();
  if (last && last->built_from(connection, rules.kind, capability, policy)) co_return last->provider;
  // A failure of either step, creating the provider or registering the capability, ends up in
  // `built` and is mapped once below. The capability is passed without a move because the slot
  // stores it afterwards.
  auto built = runtime::HttpModelProvider::create(std::string(kHttpProviderName), connection.base_url, connection.token)
                   .and_then([&](runtime::HttpModelProvider provider) {
                     return std::move(provider).with_capability(rules.kind, capability);
                   });
  if (!built) co_return unexpected(api_error_from_provider_error(built.error()));
  auto provider = std::make_shared<runtime::HttpModelProvider>(std::move(built).value().with_address_policy(policy));
  // Reached only after a successful build, so a failed one leaves the previous entry usable.
  last.emplace(BuiltHttpProvider{.base_url = connection.base_url,
                                 .token = connection.token,
                                 .kind = rules.kind,
                                 .capability = std::move(capability),
                                 .policy = policy,
                                 .provider = provider});
  co_return provider;
}

asio::awaitable<Result<SharedProvider, ApiError>> gateway_capability_provider(
    std::chrono::milliseconds timeout, const AppState& state, const db::ResolvedProfileCapabilityRow& profile,
    const Uuid& project_id, const Uuid& invocation_id, std::string kind, std::string_view missing_resource) {
  std::optional<std::string> gateway_id = capability_gateway_id(profile);
  if (!gateway_id) co_return unexpected(ApiError::invalid("Gateway capability is missing gatewayId"));
  auto checking = gateway_may_serve(state, profile, project_id, *gateway_id);
  // A failed lookup returns its own error here; only a clear "no" becomes
  // agent_deployment_unavailable below.
  WEXO_CO_TRY(const bool allowed, co_await std::move(checking));
  if (!allowed) co_return unexpected(ApiError::agent_deployment_unavailable());
  if (!profile.resource_id) co_return unexpected(ApiError::invalid(std::string(missing_resource)));
  // The profile's provider key is only the default: a string runtimeProviderKey in the capability
  // config wins over it.
  auto config = gateway_capability_config(profile.capability_config, profile.provider_key, kind, profile.persona,
                                          profile.profile_name, profile.profile_slug);
  if (!config) co_return unexpected(std::move(config).error());
  // The relay addresses the agent by the capability, whose id stands in the endpoint slot; the binding
  // slot names the App's binding of the profile to this gateway's agent, so the gateway's routes and
  // comparisons are keyed by App bindings. A profile without one is addressed by the capability there too.
  auto finding = read_profile_binding_id(state, profile.profile_id, *gateway_id, *profile.resource_id);
  WEXO_CO_TRY(const std::optional<Uuid> binding_id, co_await std::move(finding));
  // An endpoint row made up from the profile, because RelayedCapabilityProvider takes the same row
  // type that the endpoint path reads from the database. gateway_id is moved out here, after its
  // last use in the binding lookup.
  db::EndpointTargetRow target{.endpoint_id = profile.capability_id,
                               .endpoint_slug = profile.profile_slug,
                               .endpoint_name = profile.profile_name,
                               .request_timeout_ms = relay_target_timeout_ms(timeout),
                               .profile_id = profile.profile_id,
                               .binding_id = binding_id.value_or(profile.capability_id),
                               .gateway_id = std::move(*gateway_id),
                               .agent_id = *profile.resource_id,
                               .binding_config = std::move(config).value()};
  // Built anew for each call, unlike the HTTP provider, because it carries this call's invocation
  // id and timeout.
  co_return std::make_shared<RelayedCapabilityProvider>(std::string(kGatewayProviderName), kind, state.relay,
                                                        std::move(target), invocation_id, timeout);
}

Json relayed_binding_config(Json config) {
  // {"providerKey":"a","runtimeProviderKey":"b"} becomes
  // {"providerKey":"b","runtimeProviderKey":"b"}: the source member stays in place.
  if (const auto key = runtime_provider_key(config)) config["providerKey"] = *key;
  return config;
}

Result<Json, ApiError> gateway_capability_config(Json config, const std::string& default_provider_key,
                                                 const std::string& capability, const Json& persona,
                                                 const std::string& profile_name, const std::string& profile_slug) {
  std::string provider_key = runtime_provider_key(config).value_or(default_provider_key);
  if (!config.is_object()) return unexpected(ApiError::invalid("Gateway capability config must be an object"));
  // These writes replace members of the same name and keep the rest: {"capability":"x","n":1}
  // relayed for "chat" carries "capability":"chat" and still "n":1.
  config["providerKey"] = std::move(provider_key);
  config["capability"] = capability;
  config["persona"] = persona;
  config["profileName"] = profile_name;
  config["profileSlug"] = profile_slug;
  return config;
}

asio::awaitable<Result<ChatCapabilityOutput, ApiError>> invoke_chat_capability(
    std::chrono::milliseconds timeout, Json request, const AppState& state, std::string project_slug,
    const db::ResolvedProfileCapabilityRow& profile, Uuid project_id, Uuid invocation_id, const TraceOpening* opening) {
  SharedProvider provider;
  if (profile.provider_type == kOpenAiCompatible) {
    const HttpTargetRules rules{
        .kind = "chat",
        .connection_type = kOpenAiCompatible,
        .mismatch = "profile capability does not match its configured provider",
        .missing_resource = "chat capability is missing a provider model",
        .capability = [](const db::ResolvedProfileCapabilityRow& p) {
          return runtime::HttpProviderCapability(runtime::HttpChatCapability{*p.resource_id, p.persona});
        }};
    // The slug is copied, not moved, because the dispatch below still needs it as its runtime
    // project.
    auto building = http_capability_provider(state, project_slug, project_id, profile, rules);
    WEXO_CO_TRY(provider, co_await std::move(building));
  } else if (profile.provider_type == kWexoRuntime || profile.provider_type == kOpenClaw) {
    if (profile.provider_type == kOpenClaw && unmanaged_source(profile.source)) {
      // Runs before the gateway is looked up, so a request that cannot be laid out with the
      // persona is Invalid even if the gateway would be unavailable too.
      if (auto laid = runtime::build_chat_messages(request, profile.persona); !laid) {
        co_return unexpected(ApiError::invalid(std::move(laid).error()));
      }
    }
    auto building = gateway_capability_provider(timeout, state, profile, project_id, invocation_id, "chat",
                                                "Gateway capability is missing resourceId");
    WEXO_CO_TRY(provider, co_await std::move(building));
  } else {
    co_return unexpected(ApiError::invalid("provider type " + profile.provider_type + " does not support chat"));
  }
  // Waiting only now lets the provider be built while the trace is written. An error in building
  // returns before this point, so a caller that passes an opening must wait for it itself on
  // failure.
  if (opening != nullptr) {
    auto waiting = opening->wait();
    WEXO_CO_CHECK(co_await std::move(waiting));
  }
  // The slug, the provider and the request are moved in, this being their last use; the profile is
  // only read.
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
  // get_if gives null when the output holds another kind of data, so this test must precede the
  // read of json->value.
  if (json == nullptr) co_return unexpected(ApiError::internal());
  co_return ChatCapabilityOutput{std::move(json->value), std::move(output.metadata)};
}

}  // namespace wexo::server::api
