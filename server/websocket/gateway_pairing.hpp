#pragma once
// The pairing request of a machine that must be approved before it may connect: a gateway that keeps
// retrying its hello keeps getting the same request until that request expires.

#include <chrono>
#include <string>

#include "common/async/awaitable.hpp"
#include "common/result.hpp"
#include "server/db/database.hpp"
#include "server/db/gateway_rows.hpp"

namespace wexo::server {

// How long a new pairing request stays pending.
inline constexpr std::chrono::seconds PAIRING_REQUEST_LIFETIME{600};

// The machine's pending request, a new one expiring PAIRING_REQUEST_LIFETIME from now when it has
// none (Database::create_or_reuse_pairing_request); failures in display form ("database request
// failed").
asio::awaitable<Result<db::PairingRequestRow, std::string>> ensure_gateway_pairing_request(const db::Database& database,
                                                                                           std::string machine_id);

}  // namespace wexo::server
