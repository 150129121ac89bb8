#pragma once
// Whether an operator may act on a gateway: its authorization must exist and be active, and a
// credential holder must own it. The admin key passes for any active gateway, owned or not.
//
//   auto checking = require_active_gateway_authorization(state.database, owner_of(op), gateway_id);
//   WEXO_CO_CHECK(co_await std::move(checking));

#include <optional>
#include <string>

#include "common/async/awaitable.hpp"
#include "common/result.hpp"
#include "server/auth/operator_credential.hpp"
#include "server/db/database.hpp"
#include "server/error/api_error.hpp"

namespace wexo::server::auth {

// The owner a gateway must have for the operator to act on it: none for the admin key, the
// credential's subject otherwise.
std::optional<std::string> owner_of(const AuthorizedOperator& op);

// NotFound when the gateway has no authorization (before any owner test); Forbidden when it is not
// "active", or when `required_owner` is given and the row's owner is absent or differs from it byte
// for byte. Storage failures are Database. Writes nothing.
asio::awaitable<Result<void, ApiError>> require_active_gateway_authorization(
    const db::Database& database, const std::optional<std::string>& required_owner, const std::string& gateway_id);

}  // namespace wexo::server::auth
