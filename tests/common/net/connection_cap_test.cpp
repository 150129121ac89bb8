// Making room at the connection cap while connections end on other threads. A connection that ends
// while the accept loop looks at it may leave the accept loop holding its last reference; its
// destructor unregisters it, which must not happen under the lock the scan holds (a self-deadlock
// that stopped the program accepting and answering).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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

// Records whether the server asked it to go.
class StandingConnection : public detail::ConnectionControl {
 public:
  void begin_drain() override {}
  void force_close() override {}
  void evict() override { evicted = true; }
  bool evicted = false;
};

TEST(ConnectionCap, ShedsTheLongestUnprovenFirstThenTheLongestIdle) {
  using namespace std::chrono_literals;
  const auto ago = [](std::chrono::milliseconds age) {
    return (std::chrono::steady_clock::now() - age).time_since_epoch().count();
  };
  enum Standing { busy, idle, unproven };
  struct Open {
    Standing standing;
    std::chrono::milliseconds age;
  };
  struct Case {
    const char* name;
    std::vector<Open> open;  // of a cap of 8 (crowded from 6 on)
    bool room;
    int evicted;  // the index of the one evicted; -1 for none
  };
  const std::vector<Case> cases = {
      {"under three quarters", {{unproven, 5s}, {idle, 9s}, {busy, 0s}, {busy, 0s}, {busy, 0s}}, true, -1},
      {"crowded: an unproven one past its grace goes",
       {{busy, 0s}, {unproven, 2s}, {idle, 9s}, {unproven, 3s}, {busy, 0s}, {busy, 0s}},
       true,
       3},
      {"crowded: unproven ones within their grace stay, and idle ones too",
       {{busy, 0s}, {unproven, 100ms}, {idle, 9s}, {busy, 0s}, {busy, 0s}, {busy, 0s}, {busy, 0s}},
       true,
       -1},
      {"at the cap: the longest unproven goes before the longest idle, whatever its age",
       {{idle, 9s}, {unproven, 10ms}, {unproven, 50ms}, {busy, 0s}, {busy, 0s}, {busy, 0s}, {idle, 2s}, {busy, 0s}},
       true,
       2},
      {"at the cap without an unproven one: the longest idle",
       {{idle, 2s}, {busy, 0s}, {idle, 9s}, {busy, 0s}, {busy, 0s}, {busy, 0s}, {busy, 0s}, {busy, 0s}},
       true,
       2},
      {"at the cap with every one busy: no room",
       {{busy, 0s}, {busy, 0s}, {busy, 0s}, {busy, 0s}, {busy, 0s}, {busy, 0s}, {busy, 0s}, {busy, 0s}},
       false,
       -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boost::asio::io_context io;
    HttpServerOptions options;
    options.max_connections = 8;
    options.crowded_unproven_grace = 1s;
    auto core = std::make_shared<detail::ServerCore>(io.get_executor(), HttpHandler{}, options, nullptr);
    std::vector<std::shared_ptr<StandingConnection>> open;
    for (const Open& o : c.open) {
      auto connection = std::make_shared<StandingConnection>();
      if (o.standing == idle) connection->idle_since.store(ago(o.age));
      if (o.standing == unproven) {
        connection->unproven_since.store(ago(o.age));
        core->unproven_open.fetch_add(1);
      }
      core->add_connection(connection);
      open.push_back(std::move(connection));
    }
    EXPECT_EQ(core->make_room(), c.room);
    for (std::size_t i = 0; i < open.size(); ++i) {
      EXPECT_EQ(open[i]->evicted, static_cast<int>(i) == c.evicted) << i;
    }
  }
}

}  // namespace connection_cap_test
}  // namespace wexo::net
