#pragma once
// Creating and changing agent bindings: the field rules of the binding routes on top of the
// Database. They do not look at the profile's App; the App routes check that before calling.

#include "common/async/awaitable.hpp"
#include "common/json/value.hpp"
#include "common/result.hpp"
#include "common/uuid.hpp"
#include "server/api/models/binding_models.hpp"
#include "server/error/api_error.hpp"
#include "server/router/reply.hpp"

namespace wexo::server::db {
class Database;
struct ProjectRow;
}  // namespace wexo::server::db

namespace wexo::server::api {

// The only agent runtime provider of bindings.
inline constexpr std::string_view kBindingProvider = "openclaw";
// The most bytes of a binding's config as compact JSON.
inline constexpr std::size_t kMaxBindingConfigBytes = 65536;

// Status 201 and {"binding": view} of the new binding. Checked in order, each trimmed first:
// provider ("invalid provider length" / "... characters", then "openclaw is the only agent runtime
// provider in this release" unless exactly "openclaw"), gatewayId ("invalid agent gateway id ..."),
// agentId ("invalid agent id ..."), config ("config must be an object", "config is too large");
// then the insert: Conflict "resource already exists" for the profile's second binding to that agent
// on that gateway, Invalid "referenced resource does not exist" for an unknown profile.
// With `serving_app` (the App routes), the checked gateway id must also serve that App
// (gateway_serves_app), else Forbidden and nothing is written: an owner cannot point a binding at
// a gateway that is not the App's.
asio::awaitable<Result<router::WithStatus<Json>, ApiError>> create_binding(const db::Database& database,
                                                                           CreateBinding body,
                                                                           const db::ProjectRow* serving_app = nullptr);

// {"binding": view} of the changed binding: the given gatewayId, agentId and config pass the rules
// of create_binding; then one update (updated_at always moves). NotFound when no binding has the id;
// Conflict when the change makes a second binding of the profile to one agent on one gateway.
// `serving_app` checks a given gateway id as create_binding does.
asio::awaitable<Result<Json, ApiError>> update_binding(const db::Database& database, Uuid id, UpdateBinding body,
                                                       const db::ProjectRow* serving_app = nullptr);

}  // namespace wexo::server::api
