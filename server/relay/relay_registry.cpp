#include "server/relay/relay_registry.hpp"

#include <optional>
#include <unordered_map>

#include "common/async/async_mutex.hpp"

namespace wexo::server {

struct RelayRegistry::Shared {
  explicit Shared(std::size_t capacity) : queue_capacity(capacity) {}
  const std::size_t queue_capacity;
  async::AsyncMutex mutex;  // guards the maps below
  std::unordered_map<std::string, GatewayOutbound> sessions;
};

RelayRegistry::RelayRegistry(std::size_t queue_capacity) : shared_(std::make_shared<Shared>(queue_capacity)) {}

std::size_t RelayRegistry::queue_capacity() const { return shared_->queue_capacity; }

asio::awaitable<void> RelayRegistry::register_session(std::string gateway_id, GatewayOutbound outbound) const {
  auto shared = shared_;
  auto guard = co_await shared->mutex.lock();
  shared->sessions.insert_or_assign(std::move(gateway_id), std::move(outbound));
}

asio::awaitable<std::size_t> RelayRegistry::connected_gateway_count() const {
  auto shared = shared_;
  auto guard = co_await shared->mutex.lock();
  co_return shared->sessions.size();
}

asio::awaitable<void> RelayRegistry::notify_runtime_config_changed(std::string gateway_id,
                                                                   std::vector<Uuid> deployment_ids) const {
  auto shared = shared_;
  std::optional<GatewayOutbound> outbound;
  {
    auto guard = co_await shared->mutex.lock();
    auto found = shared->sessions.find(gateway_id);
    if (found != shared->sessions.end()) outbound = found->second;
  }
  if (!outbound) co_return;
  protocol::AgentGatewayMessage::RuntimeConfigChanged event;
  event.payload.deployment_ids = std::move(deployment_ids);
  outbound->try_send(protocol::AgentGatewayMessage(std::move(event)));
}

}  // namespace wexo::server
