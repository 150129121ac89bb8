/*
 * Lists, creates, imports, updates and deletes the provider connections of an App. Creating,
 * importing and updating check the caller, turn the input into a validated draft, store it and
 * test the stored row. Two kinds of source run through this: "registry" connections carry their
 * own base URL, settings and secrets, while "custom" ones stand for a provider that a gateway
 * advertises. The first error ends the request, and one that comes after the store, from the
 * release sync or the test, leaves the stored row in place.
 */
#include "server/api/providers/provider_connection_routes.hpp"

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/text/unicode.hpp"
#include "runtime/manifest/model.hpp"
#include "server/api/providers/provider_input.hpp"
#include "server/api/providers/provider_settings.hpp"
#include "server/api/providers/provider_source.hpp"
#include "server/api/providers/provider_store.hpp"
#include "server/api/providers/runtime_provider_sync.hpp"
#include "server/api/text_routines.hpp"
#include "server/api/validation/field_rules.hpp"
#include "server/auth/operator_guards.hpp"
#include "server/auth/token_digest.hpp"
#include "server/db/database.hpp"
#include "server/db/project_rows.hpp"
#include "server/settings/server_config.hpp"

namespace wexo::server::api {

namespace {

using auth::DeploymentOperation;

constexpr std::size_t kMaxAllocatedKeyChars = 64;
constexpr std::size_t kMaxProviderNameBytes = 128;
constexpr std::string_view kRuntimeProviderType = "wexo-runtime";

// The first free key among the base and the base with "-2" ... "-999" (cut to 64 characters).
Result<std::string, ApiError> allocate_provider_key(const std::string& base, const std::set<std::string>& taken) {
  if (!taken.contains(base)) return base;
  // Numbering starts at 2 because the plain base counts as the first: with "claw" and "claw-2"
  // taken the result is "claw-3". When "-999" is taken as well, the caller gets a conflict.
  for (int n = 2; n <= 999; ++n) {
    const std::string suffix = "-" + std::to_string(n);
    // The base gives way to the suffix, so the number that makes the key distinct survives the
    // cut: with "-2" at most 62 characters of the base remain, with "-999" at most 60, and the
    // total stays within 64.
    std::string candidate = base.substr(0, kMaxAllocatedKeyChars - suffix.size()) + suffix;
    if (!taken.contains(candidate)) return candidate;
  }
  return unexpected(ApiError::conflict("could not allocate a project provider key"));
}

// The trimmed path key, checked as a provider identifier.
Result<std::string, ApiError> checked_path_key(std::string_view key) {
  std::string trimmed(trim_whitespace(key));
  WEXO_CHECK(validate_protocol_identifier("provider key", trimmed));
  return trimmed;
}

// Stores the draft, then tests what was stored.
asio::awaitable<Result<ProviderTestResult, ApiError>> store_and_test(const AppState& state, const std::string& slug,
                                                                     std::string source_kind, std::string source_key,
                                                                     ProviderConnectionDraft draft) {
  auto storing =
      store_provider_connection(state.database, slug, std::move(source_kind), std::move(source_key), std::move(draft));
  WEXO_CO_TRY(db::ProviderConnectionRow stored, co_await std::move(storing));
  // An error from the test reaches the caller with the row already stored; nothing here takes it
  // back.
  auto testing = test_provider_connection(state, slug, std::move(stored));
  co_return co_await std::move(testing);
}

}  // namespace

asio::awaitable<Result<Json, ApiError>> list_project_providers(const AppState& state, const net::HttpHeaders& headers,
                                                               ProviderSlug slug) {
  auto authorizing = auth::authorize_project_by_slug(*slug, state, headers, false);
  WEXO_CO_TRY(db::ProjectRecord app, co_await std::move(authorizing));
  WEXO_CO_TRY(std::vector<db::ProviderConnectionRow> connections,
              co_await state.database.list_provider_connections(*slug));
  // The view is loaded once for the whole list. It has to come before the loop, which moves the
  // rows out of connections one by one.
  auto loading = GatewaySourceView::load(state, std::move(app), connections);
  WEXO_CO_TRY(GatewaySourceView view, co_await std::move(loading));
  Json providers = Json::array();
  for (db::ProviderConnectionRow& connection : connections) {
    auto showing = view.show(std::move(connection));
    // One row that cannot be shown fails the whole list instead of being left out.
    WEXO_CO_TRY(const db::ProviderConnectionRow shown, co_await std::move(showing));
    providers.push_back(provider_connection_json(shown));
  }
  Json answer = Json::object();
  answer["providers"] = std::move(providers);
  co_return answer;
}

asio::awaitable<Result<net::HttpResponse, ApiError>> delete_project_provider(const AppState& state,
                                                                             const net::HttpHeaders& headers,
                                                                             ProviderSlug slug,
                                                                             ProviderKeyParam provider_key) {
  auto authorizing = auth::authorize_project_by_slug(*slug, state, headers, true);
  WEXO_CO_TRY(const db::ProjectRecord app, co_await std::move(authorizing));
  WEXO_CO_TRY(std::string key, checked_path_key(*provider_key));
  // The id comes from the record that was just authorized, so the delete is tied to that App and
  // not to the key alone.
  WEXO_CO_CHECK(co_await state.database.delete_provider_connection(app.id, std::move(key)));
  co_return router::no_content();
}

asio::awaitable<Result<router::WithStatus<Json>, ApiError>> create_project_provider(
    const AppState& state, const net::HttpHeaders& headers, ProviderSlug slug,
    router::JsonBody<CreateProjectProvider> body) {
  // A request without a token is turned away before any database read. The project is loaded next
  // because the permission check needs its owner. The route does these steps itself to keep the
  // caller, whose admin status decides about custom sources below.
  if (!auth::authorization_token(headers)) co_return unexpected(ApiError::unauthorized());
  WEXO_CO_TRY(const db::ProjectRecord app, co_await state.database.get_project_by_slug(*slug));
  WEXO_CO_TRY(const auth::AuthorizedOperator caller,
              auth::require_project_operator(app.owner_user_id, state.deployment_authority, headers,
                                             DeploymentOperation::project_write));
  CreateProjectProvider& request = body.value;
  // Only the admin key may connect what an Agent Gateway advertises.
  if (!caller.is_admin() && trim_whitespace(request.source.kind) == "custom") {
    co_return unexpected(ApiError::forbidden());
  }
  auto resolving = resolve_provider_source(state.database, request.source.kind, request.source.key,
                                           std::optional<std::string>(app.gateway_id));
  WEXO_CO_TRY(const ResolvedProviderSource source, co_await std::move(resolving));
  const std::string name = request.name ? *request.name : source.name;
  const std::string& secret_key = state.config->provider_secret_key;

  ProviderConnectionDraft draft;
  // A registry source may be connected several times, so the key is made from the source key and
  // numbered when taken: with "claw" in use, the next connection becomes "claw-2".
  if (source.source_kind == "registry") {
    WEXO_CO_TRY(const std::vector<db::ProviderConnectionRow> connections,
                co_await state.database.list_provider_connections(*slug));
    std::set<std::string> taken;
    for (const db::ProviderConnectionRow& connection : connections) taken.insert(connection.provider_key);
    WEXO_CO_TRY(const std::string key, allocate_provider_key(slugify(source.source_key), taken));
    WEXO_CO_TRY(draft, validate_provider_input(secret_key, key, name, source, request.base_url,
                                               std::move(request.config), std::move(request.secrets)));
  } else {
    // A gateway provider keeps its advertised key, so an App can connect it once. The lookup is
    // expected to fail: NotFound means the key is free, a row means conflict, and any other error
    // is passed on because it says nothing about the key.
    auto looking = state.database.get_provider_connection_with_secret(*slug, source.source_key);
    auto existing = co_await std::move(looking);
    if (existing) co_return unexpected(ApiError::conflict("this provider is already available in the project"));
    if (existing.error().kind() != ApiError::Kind::NotFound) co_return unexpected(std::move(existing).error());
    WEXO_CO_TRY(draft, validate_gateway_provider_input(secret_key, source.source_key, name, source.provider_type));
  }
  auto saving = store_and_test(state, *slug, source.source_kind, source.source_key, std::move(draft));
  WEXO_CO_TRY(const ProviderTestResult result, co_await std::move(saving));
  co_return router::WithStatus<Json>{201, provider_test_json(result)};
}

asio::awaitable<Result<router::WithStatus<Json>, ApiError>> import_project_provider(
    const AppState& state, const net::HttpHeaders& headers, ProviderSlug slug,
    router::JsonBody<ImportProjectProvider> body) {
  auto authorizing = auth::authorize_project_by_slug(*slug, state, headers, true);
  WEXO_CO_CHECK(co_await std::move(authorizing));
  ImportProjectProvider& request = body.value;
  // Unlike in the create route, the key comes from the request and is neither derived nor
  // numbered.
  const std::string key(trim_whitespace(request.provider_key));
  WEXO_CO_CHECK(validate_protocol_identifier("provider key", key));
  const std::string type(trim_whitespace(request.provider_type));
  WEXO_CO_CHECK(validate_protocol_identifier("provider type", type));
  const std::string_view name = trim_whitespace(request.name);
  // After trimming, 1 to 128 bytes pass; a NUL anywhere refuses the name.
  if (name.empty() || name.size() > kMaxProviderNameBytes || name.find('\0') != std::string_view::npos) {
    co_return unexpected(ApiError::invalid("invalid provider name"));
  }
  // Import is for registry adapters alone: the kind is fixed here, no gateway id is passed, and
  // the requested type serves as the source key.
  auto resolving = resolve_provider_source(state.database, "registry", type, std::nullopt);
  WEXO_CO_TRY(const ResolvedProviderSource source, co_await std::move(resolving));
  WEXO_CO_TRY(ProviderConnectionDraft draft,
              validate_provider_input(state.config->provider_secret_key, key, name, source,
                                      std::optional<std::string>(request.base_url), std::move(request.config),
                                      std::move(request.secrets)));
  auto saving = store_and_test(state, *slug, "registry", type, std::move(draft));
  WEXO_CO_TRY(const ProviderTestResult result, co_await std::move(saving));
  co_return router::WithStatus<Json>{201, provider_test_json(result)};
}

asio::awaitable<Result<OrderedJson, ApiError>> update_project_provider(const AppState& state,
                                                                       const net::HttpHeaders& headers,
                                                                       ProviderSlug slug, ProviderKeyParam provider_key,
                                                                       router::JsonBody<UpdateProjectProvider> body) {
  auto authorizing = auth::authorize_project_by_slug(*slug, state, headers, true);
  WEXO_CO_TRY(const db::ProjectRecord app, co_await std::move(authorizing));
  WEXO_CO_TRY(const std::string key, checked_path_key(*provider_key));
  auto loading = state.database.get_provider_connection_with_secret(*slug, key);
  WEXO_CO_TRY(const db::ProviderConnectionSecretRow stored, co_await std::move(loading));
  UpdateProjectProvider& request = body.value;
  const std::string& secret_key = state.config->provider_secret_key;
  const std::string name = request.name ? *request.name : stored.name;
  // Taken from the stored row before anything is resolved, and used again after the store to
  // decide whether the release sync runs.
  const bool runtime_provider = stored.source_kind == "custom" && stored.provider_type == kRuntimeProviderType;

  ProviderConnectionDraft draft;
  if (stored.source_kind == "custom") {
    // The gateway the stored connection names must serve the App before anything follows from it.
    WEXO_CO_CHECK(co_await ensure_configured_gateway_serves(state, app, stored.config));
    std::string type = stored.provider_type;
    // A stored runtime connection keeps its type without asking the resolver. Other custom
    // connections take the type their source has now, which may differ from the stored one.
    if (!runtime_provider) {
      auto resolving = resolve_provider_source(state.database, stored.source_kind, stored.source_key,
                                               std::optional<std::string>(app.gateway_id));
      WEXO_CO_TRY(const ResolvedProviderSource source, co_await std::move(resolving));
      type = source.provider_type;
    }
    WEXO_CO_TRY(draft, validate_gateway_provider_input(secret_key, key, name, type));
    if (type == kRuntimeProviderType) {
      Json config = stored.config;
      if (request.config) {
        WEXO_CO_TRY(config, provider_config_object(stored.config, *request.config));
      }
      // The pointer looks into config, so config must not be changed or moved until the
      // requirement has copied the text. When runtimeProviderType is missing or not a string, the
      // plain runtime type is used.
      const std::string* runtime_type = nullptr;
      if (auto found = config.find("runtimeProviderType"); found != config.end() && found->is_string()) {
        runtime_type = &found->get_ref<const std::string&>();
      }
      // The requirement is put together on the spot to give the settings check something to
      // measure against: this key, this type, the "chat" capability and no settings of its own.
      runtime::ProviderRequirement requirement;
      requirement.id = key;
      requirement.provider_type = runtime_type ? *runtime_type : std::string(kRuntimeProviderType);
      requirement.capabilities = {"chat"};
      requirement.settings = Json::object();
      WEXO_CO_CHECK(validate_runtime_provider_settings(requirement, config));
      // Asked a second time because the request may have changed the gateway named in the
      // configuration; the earlier check covered the stored one.
      WEXO_CO_CHECK(co_await ensure_configured_gateway_serves(state, app, config));
      draft.config = std::move(config);
    } else {
      // The stored configuration holds what ties the connection to its gateway (gatewayId,
      // runtimeProviderKey); a rename must not lose it.
      draft.config = stored.config;
    }
  } else {
    auto resolving = resolve_provider_source(state.database, stored.source_kind, stored.source_key,
                                             std::optional<std::string>(app.gateway_id));
    WEXO_CO_TRY(const ResolvedProviderSource source, co_await std::move(resolving));
    // A request without secrets keeps the stored ones: they are decrypted here and go through
    // validate_provider_input again with the rest of the draft.
    WEXO_CO_TRY(Json secrets, decrypt_provider_secrets(secret_key, stored));
    // An empty object counts as no change, not as a wish to clear the secrets. A value that is not
    // an object still goes to provider_config_object.
    if (request.secrets && !(request.secrets->is_object() && request.secrets->empty())) {
      WEXO_CO_TRY(secrets, provider_config_object(secrets, *request.secrets));
    }
    Json config = stored.config;
    if (request.config) {
      WEXO_CO_TRY(config, provider_config_object(stored.config, *request.config));
    }
    const std::optional<std::string> base_url = request.base_url ? request.base_url : std::optional(stored.base_url);
    WEXO_CO_TRY(
        draft, validate_provider_input(secret_key, key, name, source, base_url, std::move(config), std::move(secrets)));
  }

  // Source kind and key are written back as they were stored, so an update cannot change where a
  // connection comes from. Storing and testing are separate steps here because the sync between
  // them needs the saved configuration.
  auto saving =
      store_provider_connection(state.database, *slug, stored.source_kind, stored.source_key, std::move(draft));
  WEXO_CO_TRY(db::ProviderConnectionRow saved, co_await std::move(saving));
  // Stays JSON null when no sync runs or the sync returns nothing, so the answer carries the
  // member either way.
  OrderedJson runtime_sync(nullptr);
  if (runtime_provider) {
    // An error here ends the request with the update already saved and the test not run.
    auto syncing = sync_runtime_provider_release(state, app.id, key, saved.config);
    WEXO_CO_TRY(std::optional<OrderedJson> synced, co_await std::move(syncing));
    if (synced) runtime_sync = std::move(*synced);
  }
  auto testing = test_provider_connection(state, *slug, std::move(saved));
  WEXO_CO_TRY(const ProviderTestResult result, co_await std::move(testing));
  // The test's members, then runtimeSync: ascending, with the deployment's own order inside.
  OrderedJson answer(provider_test_json(result));
  answer["runtimeSync"] = std::move(runtime_sync);
  co_return answer;
}

}  // namespace wexo::server::api
