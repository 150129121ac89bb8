#pragma once
// Creating and changing agent endpoints: the field rules of the endpoint routes on top of the
// Database. They check that the binding has the endpoint's profile, not which App either belongs
// to; the App routes check that before calling.

#include "common/async/awaitable.hpp"
#include "common/json/value.hpp"
#include "common/result.hpp"
#include "common/uuid.hpp"
#include "server/api/models/binding_models.hpp"
#include "server/error/api_error.hpp"

namespace wexo::server::db {
class Database;
}

namespace wexo::server::api {

inline constexpr std::size_t kMaxEndpointNameBytes = 128;
inline constexpr std::int32_t kDefaultEndpointTimeoutMs = 30000;
inline constexpr std::int32_t kMinEndpointTimeoutMs = 500;
inline constexpr std::int32_t kMaxEndpointTimeoutMs = 120000;

// {"endpoint": view} of the new endpoint. Checked in order: the trimmed name ("invalid name": empty,
// over 128 bytes or with a NUL), the slug (derive_slug of the given slug or the name), the timeout
// (30000 when absent; "requestTimeoutMs must be between 500 and 120000"), the binding's profile
// ("binding must belong to the endpoint profile"), then the insert: Conflict "resource already
// exists" for a slug any endpoint holds, Invalid "referenced resource does not exist" for a profile
// or binding gone since the check. `enabled` is true when absent.
asio::awaitable<Result<Json, ApiError>> create_endpoint(const db::Database& database, CreateEndpoint body);

// {"endpoint": view} of the changed endpoint. Checked in order: the given slug (normalize_slug), name
// and timeout; the endpoint (NotFound); the binding's profile, with the stored profile and binding
// standing in for absent ones (on every update); then one update of the given members (updated_at
// always moves), with the errors of create_endpoint's insert and NotFound when the row is gone.
asio::awaitable<Result<Json, ApiError>> update_endpoint(const db::Database& database, Uuid id, UpdateEndpoint body);

}  // namespace wexo::server::api
