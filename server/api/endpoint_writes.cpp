/*
 * Turns a parsed create or update body into one database write and answers with the row that comes
 * back. Both functions run the field rules first, as these need no storage, then let the database
 * compare binding and profile, and write last. A step that fails ends the coroutine with its
 * error, so a refused body changes no row.
 */
#include "server/api/endpoint_writes.hpp"

#include "server/api/slug.hpp"
#include "server/api/validation/field_rules.hpp"
#include "server/db/binding_rows.hpp"
#include "server/db/database.hpp"

namespace wexo::server::api {

namespace {

// Both bounds are accepted: 500 and 120000 pass, 499 and 120001 do not. The message spells the
// numbers out, so it has to change together with the constants.
Result<void, ApiError> check_timeout(std::int32_t timeout_ms) {
  if (timeout_ms < kMinEndpointTimeoutMs || timeout_ms > kMaxEndpointTimeoutMs) {
    return unexpected(ApiError::invalid("requestTimeoutMs must be between 500 and 120000"));
  }
  return {};
}

}  // namespace

asio::awaitable<Result<Json, ApiError>> create_endpoint(const db::Database& database, CreateEndpoint body) {
  WEXO_CO_TRY(std::string name, required_text_field("name", body.name, kMaxEndpointNameBytes));
  // Works from the checked name, so it has to run before the name is moved into the row below.
  WEXO_CO_TRY(std::string slug, derive_slug(body.slug, name));
  const std::int32_t timeout_ms = body.request_timeout_ms.value_or(kDefaultEndpointTimeoutMs);
  WEXO_CO_CHECK(check_timeout(timeout_ms));
  db::NewEndpoint endpoint{.id = Uuid::new_v4(),
                           .slug = std::move(slug),
                           .name = std::move(name),
                           .profile_id = body.profile_id,
                           .binding_id = body.binding_id,
                           .enabled = body.enabled.value_or(true),
                           .request_timeout_ms = timeout_ms};
  // Reads both ids out of `endpoint`, so it must come before the move into the insert.
  WEXO_CO_CHECK(co_await database.check_binding_profile(endpoint.binding_id, endpoint.profile_id));
  auto creating = database.create_endpoint(std::move(endpoint));
  WEXO_CO_TRY(const db::AgentEndpointRow row, co_await std::move(creating));
  co_return endpoint_answer(row);
}

asio::awaitable<Result<Json, ApiError>> update_endpoint(const db::Database& database, Uuid id, UpdateEndpoint body) {
  // Slug and name are left unset here and filled in below only in their checked form, so their raw
  // text does not reach the update.
  db::EndpointChange change{.profile_id = body.profile_id,
                            .binding_id = body.binding_id,
                            .enabled = body.enabled,
                            .request_timeout_ms = body.request_timeout_ms};
  if (body.slug) {
    WEXO_CO_TRY(change.slug, normalize_slug(*body.slug));
  }
  if (body.name) {
    WEXO_CO_TRY(change.name, required_text_field("name", *body.name, kMaxEndpointNameBytes));
  }
  if (body.request_timeout_ms) {
    WEXO_CO_CHECK(check_timeout(*body.request_timeout_ms));
  }
  WEXO_CO_TRY(const db::AgentEndpointRow current, co_await database.get_endpoint(id));
  // With profile P1 and binding B1 stored, a body that gives only binding B2 is checked as B2 with
  // P1.
  WEXO_CO_CHECK(co_await database.check_binding_profile(change.binding_id.value_or(current.binding_id),
                                                        change.profile_id.value_or(current.profile_id)));
  auto updating = database.update_endpoint(id, std::move(change));
  WEXO_CO_TRY(const std::optional<db::AgentEndpointRow> row, co_await std::move(updating));
  // The endpoint was there at the read above but can be deleted before the update, which then
  // returns no row.
  if (!row) co_return unexpected(ApiError::not_found());
  co_return endpoint_answer(*row);
}

}  // namespace wexo::server::api
