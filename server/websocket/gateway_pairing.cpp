/*
 * Computes an expiry from the present time and lets the database find or create the machine's
 * request, passing a failure on as display text.
 */
#include "server/websocket/gateway_pairing.hpp"

namespace wexo::server {

asio::awaitable<Result<db::PairingRequestRow, std::string>> ensure_gateway_pairing_request(const db::Database& database,
                                                                                           std::string machine_id) {
  // Whole milliseconds: both dialects store the expiry exactly.
  const auto now = std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
  // A call at 12:00:00.123 gives an expiry of 12:10:00.123.
  const Timestamp expires_at = now + PAIRING_REQUEST_LIFETIME;
  auto creating = database.create_or_reuse_pairing_request(machine_id, expires_at);
  auto created = co_await std::move(creating);
  if (!created) co_return unexpected(created.error().display());
  co_return std::move(created).value();
}

}  // namespace wexo::server
