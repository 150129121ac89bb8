/*
 * Answers two routes for the whole deployment and two for a single App from two sources: the
 * adapter descriptors and the providers that gateway sessions advertise. Each handler checks the
 * caller first and only then builds its answer, so a refused caller costs no session query. The
 * two adapter routes share one body and the two catalog routes another; they differ in who may ask
 * and, for the catalog, in which gateway is read.
 */
#include "server/api/providers/provider_catalog_routes.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "server/api/models/provider_models.hpp"
#include "server/api/providers/gateway_provider_catalog.hpp"
#include "server/auth/operator_guards.hpp"
#include "server/db/project_rows.hpp"

namespace wexo::server::api {

namespace {

using auth::DeploymentOperation;

OrderedJson adapters_json() {
  OrderedJson out = OrderedJson::array();
  for (const ProviderAdapterDescriptor& adapter : provider_adapter_catalog())
    out.push_back(provider_adapter_json(adapter));
  return out;
}

OrderedJson adapters_answer() {
  OrderedJson answer = OrderedJson::object();
  answer["providerAdapters"] = adapters_json();
  return answer;
}

// No gateway id means every gateway. The registry part does not depend on it, so when nothing is
// advertised the answer still holds an empty "custom" array beside the full adapter list.
asio::awaitable<Result<OrderedJson, ApiError>> catalog_answer(const AppState& state,
                                                              std::optional<std::string> gateway_id) {
  auto reading = gateway_provider_catalog(state.database, std::move(gateway_id));
  WEXO_CO_TRY(const std::vector<CatalogProviderEntry> entries, co_await std::move(reading));
  OrderedJson custom = OrderedJson::array();
  for (const CatalogProviderEntry& entry : entries) custom.push_back(OrderedJson(catalog_provider_json(entry)));
  OrderedJson answer = OrderedJson::object();
  answer["custom"] = std::move(custom);
  answer["registry"] = adapters_json();
  co_return answer;
}

}  // namespace

asio::awaitable<Result<OrderedJson, ApiError>> list_provider_adapters(const AppState& state,
                                                                      const net::HttpHeaders& headers) {
  WEXO_CO_CHECK(auth::require_operator(state, headers, DeploymentOperation::deployment_read));
  co_return adapters_answer();
}

asio::awaitable<Result<OrderedJson, ApiError>> list_project_provider_adapters(const AppState& state,
                                                                              const net::HttpHeaders& headers,
                                                                              ProviderAppSlug slug) {
  // The false asks for read access; routes that change an App pass true. The project record is not
  // needed here, so just the outcome is checked.
  auto authorizing = auth::authorize_project_by_slug(*slug, state, headers, false);
  WEXO_CO_CHECK(co_await std::move(authorizing));
  co_return adapters_answer();
}

asio::awaitable<Result<OrderedJson, ApiError>> get_provider_catalog(const AppState& state,
                                                                    const net::HttpHeaders& headers) {
  WEXO_CO_TRY(const auth::AuthorizedOperator caller,
              auth::require_operator(state, headers, DeploymentOperation::deployment_read));
  if (!caller.is_admin()) co_return unexpected(ApiError::forbidden());
  auto answering = catalog_answer(state, std::nullopt);
  co_return co_await std::move(answering);
}

asio::awaitable<Result<OrderedJson, ApiError>> get_project_provider_catalog(const AppState& state,
                                                                            const net::HttpHeaders& headers,
                                                                            ProviderAppSlug slug) {
  auto authorizing = auth::authorize_project_by_slug(*slug, state, headers, false);
  WEXO_CO_TRY(const db::ProjectRecord app, co_await std::move(authorizing));
  // The gateway id comes from the authorized project record, not from anything the request says.
  auto answering = catalog_answer(state, app.gateway_id);
  co_return co_await std::move(answering);
}

}  // namespace wexo::server::api
