// Making room at the connection cap while connections end on other threads. A connection that ends
// while the accept loop looks at it may leave the accept loop holding its last reference; its
// destructor unregisters it, which must not happen under the lock the scan holds (a self-deadlock
// that stopped the program accepting and answering).

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "common/net/detail/server_core.hpp"

namespace wexo::net {
namespace connection_cap_test {

// Unregisters itself when the last reference goes, as a served connection does.
class EndingConnection : public detail::ConnectionControl {
 public:
  EndingConnection(std::shared_ptr<detail::ServerCore> core, std::int64_t since) : core_(std::move(core)) {
    idle_since.store(since);
  }
  ~EndingConnection() override { core_->remove_connection(id); }
  void begin_drain() override {}
  void force_close() override {}
  void evict() override { evicted.fetch_add(1); }

  std::uint64_t id = 0;
  static inline std::atomic<int> evicted{0};

 private:
  std::shared_ptr<detail::ServerCore> core_;
};

TEST(ConnectionCap, MakingRoomWhileConnectionsEndOnAnotherThreadNeitherDeadlocksNorFails) {
  boost::asio::io_context io;
  HttpServerOptions options;
  options.max_connections = 32;
  auto core = std::make_shared<detail::ServerCore>(io.get_executor(), HttpHandler{}, options, nullptr);

  auto open_one = [&core](std::int64_t since) {
    auto connection = std::make_shared<EndingConnection>(core, since);
    connection->id = core->add_connection(connection);
    return connection;
  };
  std::vector<std::shared_ptr<EndingConnection>> open;
  for (int i = 0; i < 32; ++i) open.push_back(open_one(i + 1));

  // One thread keeps the server at its cap, ending one connection and opening the next; the accept
  // loop's scan runs on this one meanwhile.
  std::atomic<bool> done{false};
  std::thread churn([&] {
    std::int64_t since = 100;
    for (std::size_t i = 0; !done.load(); ++i) {
      auto next = open_one(++since);
      open[i % open.size()] = std::move(next);
    }
  });
  int made = 0;
  for (int i = 0; i < 200'000; ++i) {
    if (core->make_room()) ++made;
  }
  done.store(true);
  churn.join();

  EXPECT_GT(made, 0);
  EXPECT_GT(EndingConnection::evicted.load(), 0);
  open.clear();
  EXPECT_EQ(core->open_connections(), 0U);
}

}  // namespace connection_cap_test
}  // namespace wexo::net
