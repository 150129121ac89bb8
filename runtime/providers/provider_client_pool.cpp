#include "runtime/providers/provider_client_pool.hpp"

#include "common/async/without_strands.hpp"
#include "runtime/providers/provider_http.hpp"

#include <boost/asio/execution_context.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/query.hpp>

#include <array>
#include <mutex>
#include <optional>

namespace wexo::runtime {
namespace {

namespace asio = boost::asio;

// Holds the client for its io context. The client, and with it every pooled connection, goes when
// the context shuts down, while the context's reactor can still let go of the sockets.
class ProviderClientService final : public asio::execution_context::service {
 public:
  using key_type = ProviderClientService;
  static asio::execution_context::id id;
  explicit ProviderClientService(asio::execution_context& context) : asio::execution_context::service(context) {}

  Result<net::HttpClient, std::string> client(const asio::any_io_executor& executor,
                                              const std::optional<net::ProviderAddressPolicy>& policy) {
    std::lock_guard lock(mutex_);
    if (shut_down_) return build_provider_http_client(executor, std::nullopt, nullptr, policy);  // unpooled
    std::optional<net::HttpClient>& slot = clients_[slot_of(policy)];
    if (!slot) {
      auto built = build_provider_http_client(executor, std::nullopt, nullptr, policy);
      if (!built) return built;
      slot.emplace(std::move(built).value());
    }
    return *slot;
  }

  void shutdown() override {
    std::array<std::optional<net::HttpClient>, kSlots> dropped;
    {
      std::lock_guard lock(mutex_);
      shut_down_ = true;
      dropped.swap(clients_);
    }
  }

 private:
  std::mutex mutex_;
  bool shut_down_ = false;
  // Slot 0: no policy; then one per (self_hosted, allow_private).
  static constexpr std::size_t kSlots = 5;
  static std::size_t slot_of(const std::optional<net::ProviderAddressPolicy>& policy) {
    if (!policy) return 0;
    return 1 + (policy->self_hosted ? 2 : 0) + (policy->allow_private ? 1 : 0);
  }
  std::array<std::optional<net::HttpClient>, kSlots> clients_;
};

asio::execution_context::id ProviderClientService::id;

}  // namespace

Result<net::HttpClient, std::string> pooled_provider_http_client(
    const asio::any_io_executor& executor, std::optional<net::ProviderAddressPolicy> address_policy) {
  if (!executor) return build_provider_http_client(executor, std::nullopt);  // its error text
  auto& context = asio::query(executor, asio::execution::context);
  // The context's own executor, not the caller's (which may be a strand of one invocation): the
  // client serves every call of the context.
  return asio::use_service<ProviderClientService>(context).client(async::without_strands(executor), address_policy);
}

}  // namespace wexo::runtime
