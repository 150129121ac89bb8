/*
 * Accepts connections for one listening port, hands each to the plain or TLS starter, and drains
 * them at shutdown. HttpServer is a movable handle over a shared ServerCore, so a running serve()
 * outlives the handle that began it. The core keeps a registry of weak pointers to the open
 * connections and uses it to count, shed and drain them. The mutex guards that registry and the
 * draining and running flags, while the acceptor and the timers are used on the core's strand.
 * After the accept loop ends, run() returns once the registry is empty.
 */
#include "common/net/http_server.hpp"

#include <limits>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/async/own_strand.hpp"
#include "common/net/detail/server_core.hpp"
#include "common/net/detail/strand_spawn.hpp"

namespace wexo::net {
namespace asio = boost::asio;
using asio::ip::tcp;

namespace detail {

// The timer drained_ serves as a signal: set to the end of time, it does not expire by itself, and
// cancelling it wakes run().
ServerCore::ServerCore(asio::any_io_executor ex, HttpHandler h, HttpServerOptions o,
                       std::shared_ptr<ServerTlsContext> t)
    : executor(std::move(ex)),
      strand(asio::make_strand(executor)),
      acceptor(strand),
      handler(std::move(h)),
      options(o),
      tls(std::move(t)),
      drained_(strand, asio::steady_timer::time_point::max()) {}

// The registry holds weak pointers, so being listed does not keep a connection alive. The id
// returned is the key that remove_connection() needs.
std::uint64_t ServerCore::add_connection(std::weak_ptr<ConnectionControl> connection) {
  std::lock_guard lock(mutex_);
  const auto id = ++next_id_;
  connections_.emplace(id, std::move(connection));
  return id;
}

// Signals run() only when the last connection leaves during a drain; an empty registry in normal
// service means nothing. The cancel is posted because this can run on a connection's thread, while
// the timer belongs to the core's strand.
void ServerCore::remove_connection(std::uint64_t id) {
  bool last = false;
  {
    std::lock_guard lock(mutex_);
    connections_.erase(id);
    last = draining_ && connections_.empty();
  }
  if (last) asio::post(strand, [self = shared_from_this()] { self->drained_.cancel(); });
}

bool ServerCore::draining() const {
  std::lock_guard lock(mutex_);
  return draining_;
}

std::size_t ServerCore::open_connections() const {
  std::lock_guard lock(mutex_);
  return connections_.size();
}

// Three quarters is tested by multiplying, which avoids rounding: with a cap of 10, 8 open gives
// 32 >= 30 and is crowded, 7 gives 28 and is not.
bool ServerCore::crowded() const {
  if (options.max_connections == 0) return false;
  std::lock_guard lock(mutex_);
  return connections_.size() * 4 >= options.max_connections * 3;
}

// Decides whether the connection just accepted may stay, evicting at most one other for it. The
// new one is not registered yet, so it is not in the count. False means that it must be closed.
bool ServerCore::make_room() {
  if (options.max_connections == 0) return true;
  // Every connection looked at is kept alive until the lock is released: one that ends meanwhile on
  // another thread may leave this scan holding its last reference, and its destructor takes the
  // lock again (remove_connection).
  std::vector<std::shared_ptr<ConnectionControl>> looked_at;
  ConnectionControl* victim = nullptr;
  {
    std::lock_guard lock(mutex_);
    const std::size_t open = connections_.size();
    const bool at_cap = open >= options.max_connections;
    if (open * 4 < options.max_connections * 3) return true;
    // Under the cap only an unproven connection may be shed, so with none open the scan over the
    // registry is skipped.
    if (!at_cap && unproven_open.load(std::memory_order_relaxed) == 0) return true;
    looked_at.reserve(open);
    constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();
    std::int64_t unproven_oldest = kNever;
    std::int64_t idle_oldest = kNever;
    ConnectionControl* unproven = nullptr;
    ConnectionControl* idle = nullptr;
    for (const auto& [id, weak] : connections_) {
      auto connection = weak.lock();
      // An entry can outlive its connection for a moment, until remove_connection() gets the lock.
      if (!connection) continue;
      // Zero means that the connection is not a candidate. Other values are steady clock ticks, so
      // the smallest is the one waiting the longest.
      const std::int64_t unproven_since = connection->unproven_since.load(std::memory_order_relaxed);
      if (unproven_since != 0 && unproven_since < unproven_oldest) {
        unproven_oldest = unproven_since;
        unproven = connection.get();
      }
      const std::int64_t idle_since = connection->idle_since.load(std::memory_order_relaxed);
      if (at_cap && idle_since != 0 && idle_since < idle_oldest) {
        idle_oldest = idle_since;
        idle = connection.get();
      }
      looked_at.push_back(std::move(connection));
    }
    if (unproven && !at_cap) {
      // Crowded but under the cap: only one that has had time enough to prove itself goes.
      const auto grace =
          std::chrono::duration_cast<std::chrono::steady_clock::duration>(options.crowded_unproven_grace);
      // With a grace of 1000 ms, a connection unproven for 400 ms stays and one unproven for 1000
      // ms or more goes. If the oldest is still within its grace, so are all the others, and one
      // test is enough.
      if (unproven_oldest > std::chrono::steady_clock::now().time_since_epoch().count() - grace.count()) {
        unproven = nullptr;
      }
    }
    // Unproven goes before idle. Under the cap idle is null, because the scan records idle
    // connections only at the cap.
    victim = unproven ? unproven : idle;
    // Taken off the candidates at once, so the next accept picks another.
    if (victim) {
      victim->unproven_since.store(0, std::memory_order_relaxed);
      victim->idle_since.store(0, std::memory_order_relaxed);
    }
    // With nobody to evict, the new connection still fits under the cap but is refused at it.
    if (!victim) return !at_cap;
  }
  // Called with the lock released, since ending a connection leads to remove_connection(), which
  // takes the same non-recursive mutex. The plain pointer stays valid because looked_at still
  // holds a reference.
  victim->evict();
  return true;
}

// Posting makes this callable from any thread, and the captured pointer keeps the core alive until
// the drain has started.
void ServerCore::request_shutdown() {
  asio::post(strand, [self = shared_from_this()] { self->start_drain(); });
}

// Must run on the strand, as it touches the acceptor and the timers. Only the first call has an
// effect. The flag is set and the list copied under one lock, so a connection leaving later sees
// draining_ and the last one gives the signal.
void ServerCore::start_drain() {
  std::vector<std::weak_ptr<ConnectionControl>> open;
  {
    std::lock_guard lock(mutex_);
    if (draining_) return;
    draining_ = true;
    for (const auto& [id, connection] : connections_) open.push_back(connection);
  }
  boost::system::error_code ignored;
  // Closing ends the pending accept with an error; run() then finds draining() true and leaves its
  // loop.
  acceptor.close(ignored);
  for (const auto& weak : open) {
    if (auto connection = weak.lock()) connection->begin_drain();
  }
  if (tls) {
    grace_ = std::make_unique<Deadline>(strand, clock_or_system(options.clock), options.tls_shutdown_grace);
    // The callback can capture plain this because the core owns grace_; a shared pointer here
    // would make the core keep itself alive.
    grace_->on_expiry([this] {
      std::vector<std::weak_ptr<ConnectionControl>> left;
      {
        std::lock_guard lock(mutex_);
        // The registry is read afresh, as many connections may have closed during the grace
        // period. They are closed outside the lock, as in make_room().
        for (const auto& [id, connection] : connections_) left.push_back(connection);
      }
      for (const auto& weak : left) {
        if (auto connection = weak.lock()) connection->force_close();
      }
    });
  }
  // With no connection open, no remove_connection() will follow to give the signal.
  if (open.empty()) drained_.cancel();
}

// Takes the executors in turn: with three of them, a counter of 4 picks index 1. Each connection
// gets a new strand, so its own handlers do not overlap while different connections can run in
// parallel. The counter has no lock and relies on the accept loop being its caller.
asio::any_io_executor ServerCore::connection_strand() {
  const auto& executors = options.connection_executors;
  if (executors.empty()) return async::new_strand(executor);
  const auto& next = executors[next_executor_ % executors.size()];
  ++next_executor_;
  return async::new_strand(next);
}

namespace {

// These errors concern one client or a passing shortage, so accepting goes on after a pause. Any
// other error ends the server.
bool is_transient_accept_error(const boost::system::error_code& ec) {
  return ec == asio::error::connection_aborted || ec == asio::error::connection_reset ||
         ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space || ec == asio::error::no_memory ||
         ec == boost::system::errc::too_many_files_open_in_system;
}

}  // namespace

asio::awaitable<Result<void, NetError>> ServerCore::run() {
  {
    std::lock_guard lock(mutex_);
    // running_ is not cleared when serving ends, so a second call is refused even after the first
    // has returned.
    if (running_) co_return unexpected(NetError{NetErrc::invalid_argument, "the server is already serving"});
    running_ = true;
  }
  auto self = shared_from_this();
  Result<void, NetError> result;
  asio::steady_timer backoff(strand);
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(connection_strand(), asio::as_tuple(asio::use_awaitable));
    // Tested before the error, because the accept that shutdown aborts is no failure and must
    // leave the result a success. A socket accepted at that very moment is closed as it goes out
    // of scope.
    if (draining()) break;
    if (ec) {
      if (!is_transient_accept_error(ec)) {
        result = unexpected(NetError{NetErrc::io, ec.message()});
        // The error is kept and returned only after the open connections have drained.
        start_drain();
        break;
      }
      // Out of descriptors or memory: give open connections a moment to finish.
      backoff.expires_after(std::chrono::milliseconds(50));
      co_await backoff.async_wait(asio::as_tuple(asio::use_awaitable));
      continue;
    }
    if (!make_room()) {
      // At the cap with every connection busy: refuse this one rather than run out of descriptors.
      socket.close(ec);
      continue;
    }
    // Sends small writes at once instead of holding them back to be merged. A failure here is
    // ignored, as the connection works without the option.
    socket.set_option(tcp::no_delay(true), ec);
    if (tls) {
      start_tls_connection(self, std::move(socket));
    } else {
      start_plain_connection(self, std::move(socket));
    }
  }
  for (;;) {
    {
      // No wake-up is lost between this check and the wait: both run in one turn on the strand,
      // where the cancel is posted too. After waking, the registry is checked again.
      std::lock_guard lock(mutex_);
      if (connections_.empty()) break;
    }
    co_await drained_.async_wait(asio::as_tuple(asio::use_awaitable));
    drained_.expires_at(asio::steady_timer::time_point::max());
  }
  // Stops the forced close when the drain ended early. A server without TLS has no grace_.
  if (grace_) grace_->disarm();
  co_return result;
}

}  // namespace detail

HttpServer::HttpServer(std::shared_ptr<detail::ServerCore> core) : core_(std::move(core)) {}
HttpServer::HttpServer(HttpServer&&) noexcept = default;
// The server being replaced is told to shut down first, since its handle is lost here. Without the
// self-assignment test, a server assigned to itself would be shut down.
HttpServer& HttpServer::operator=(HttpServer&& other) noexcept {
  if (this != &other) {
    if (core_) core_->request_shutdown();
    core_ = std::move(other.core_);
  }
  return *this;
}
// A moved-from handle has no core and shuts nothing down.
HttpServer::~HttpServer() {
  if (core_) core_->request_shutdown();
}

// Each step runs only if the ones before it succeeded, so the error returned is that of the first
// failure. Returning early drops the core, which closes the socket.
Result<HttpServer, NetError> HttpServer::bind(asio::any_io_executor executor, const SocketAddress& address,
                                              HttpHandler handler, HttpServerOptions options,
                                              std::optional<ServerTls> tls) {
  boost::system::error_code ec;
  const auto ip = asio::ip::make_address(address.ip, ec);
  if (ec) return unexpected(NetError{NetErrc::invalid_argument, "invalid listen address " + address.ip});
  auto core = std::make_shared<detail::ServerCore>(std::move(executor), std::move(handler), options,
                                                   tls ? tls->context() : nullptr);
  const tcp::endpoint endpoint(ip, address.port);
  auto& acceptor = core->acceptor;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  // An IPv6 listener takes no IPv4 connections, so a listener on "::" leaves the same IPv4 port
  // free. The option has to be set before the bind.
  if (!ec && ip.is_v6()) acceptor.set_option(asio::ip::v6_only(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return unexpected(NetError{NetErrc::io, ec.message()});
  // Asked of the system after the bind, because with port 0 the real port is known only now.
  const auto local = acceptor.local_endpoint(ec);
  core->local = SocketAddress{local.address().to_string(), local.port()};
  return HttpServer(std::move(core));
}

// This and the calls below read core_ directly, so they must not be used on a moved-from server.
SocketAddress HttpServer::local_address() const { return core_->local; }
bool HttpServer::is_tls() const { return core_->tls != nullptr; }
std::size_t HttpServer::open_connections() const { return core_->open_connections(); }
void HttpServer::shutdown() { core_->request_shutdown(); }

namespace {
// The core is taken by value, so the coroutine's frame owns a reference even if the HttpServer is
// destroyed before or while this runs. run() is started on the core's strand, which its use of the
// acceptor and timers depends on.
asio::awaitable<Result<void, NetError>> serve_core(std::shared_ptr<detail::ServerCore> core) {
  auto serving = detail::spawn_on_strand(core->strand, core->run());
  co_return co_await std::move(serving);
}
}  // namespace

asio::awaitable<Result<void, NetError>> HttpServer::serve() { return serve_core(core_); }

}  // namespace wexo::net
