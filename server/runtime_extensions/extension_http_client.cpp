#include "server/runtime_extensions/extension_http_client.hpp"

#include <map>
#include <mutex>

#include <boost/asio/execution_context.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/query.hpp>

#include "common/async/without_strands.hpp"

namespace wexo::server::runtime_extensions {

namespace {

namespace asio = boost::asio;

// Holds the client for its io context. The client, and with it every pooled connection, goes when
// the context shuts down, while the context's reactor can still let go of the sockets.
class ExtensionClientService final : public asio::execution_context::service {
 public:
  using key_type = ExtensionClientService;
  static asio::execution_context::id id;
  explicit ExtensionClientService(asio::execution_context& context) : asio::execution_context::service(context) {}

  net::HttpClient client(const asio::any_io_executor& executor, std::chrono::milliseconds connect_timeout) {
    net::HttpClientOptions options;
    options.connect_timeout = connect_timeout;
    std::lock_guard lock(mutex_);
    if (shut_down_) return net::HttpClient(executor, std::move(options));  // unpooled
    auto found = clients_.find(connect_timeout);
    if (found == clients_.end())
      found = clients_.emplace(connect_timeout, net::HttpClient(executor, std::move(options))).first;
    return found->second;
  }

  void shutdown() override {
    std::map<std::chrono::milliseconds, net::HttpClient> dropped;
    std::lock_guard lock(mutex_);
    shut_down_ = true;
    dropped.swap(clients_);
  }

 private:
  std::mutex mutex_;
  bool shut_down_ = false;
  // One client per connect timeout (the Server's request timeout makes it one in practice).
  std::map<std::chrono::milliseconds, net::HttpClient> clients_;
};

asio::execution_context::id ExtensionClientService::id;

}  // namespace

net::HttpClient extension_http_client(const asio::any_io_executor& executor,
                                      std::chrono::milliseconds connect_timeout) {
  auto& context = asio::query(executor, asio::execution::context);
  // The context's own executor, not the caller's (which may be a strand of one request): the client
  // serves every call of the context.
  return asio::use_service<ExtensionClientService>(context).client(async::without_strands(executor), connect_timeout);
}

}  // namespace wexo::server::runtime_extensions
