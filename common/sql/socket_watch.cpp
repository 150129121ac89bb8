/*
 * Waits for readiness on a borrowed socket through an asio descriptor. Each io context gets one
 * registry service, whose mutex-guarded set lists the live watches. A watch enters the set on
 * construction and leaves it on destruction or when the context shuts down, whichever comes first;
 * both paths release the socket without closing it.
 */
#include "common/sql/socket_watch.hpp"

#include <mutex>
#include <optional>
#include <unordered_set>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace wexo::sql {

namespace asio = boost::asio;

namespace {

// The watches of one io context. When the context shuts down (its reactor still alive), every
// watch lets go of its socket, so a watch destroyed later touches nothing of the context.
struct Watches {
  std::mutex mutex;
  bool shut_down = false;
  std::unordered_set<SocketWatch::Impl*> live;
};

class WatchRegistry final : public asio::execution_context::service {
 public:
  using key_type = WatchRegistry;
  static asio::execution_context::id id;
  explicit WatchRegistry(asio::execution_context& context)
      : asio::execution_context::service(context), watches(std::make_shared<Watches>()) {}
  void shutdown() override;

  // Shared with each watch, so the mutex and the shut_down flag still exist when a watch is
  // destroyed after its context.
  std::shared_ptr<Watches> watches;
};

asio::execution_context::id WatchRegistry::id;

}  // namespace

struct SocketWatch::Impl {
  asio::execution_context* context = nullptr;
  std::shared_ptr<Watches> watches;
  std::optional<asio::posix::stream_descriptor> descriptor;  // guarded by watches->mutex for its end
  boost::system::error_code failed;

  // Called with watches->mutex held.
  void let_go() {
    if (!descriptor) return;
    // Without release, destroying the descriptor would close a socket that belongs to the caller.
    // After a failed assign nothing is open, so there is nothing to release.
    if (descriptor->is_open()) (void)descriptor->release();
    descriptor.reset();
  }

  asio::awaitable<std::error_code> wait(asio::posix::descriptor_base::wait_type type) {
    // A construction failure is reported on every wait; an empty descriptor without one means that
    // shutdown has already let go.
    if (failed) co_return std::error_code(failed.value(), std::system_category());
    if (!descriptor) co_return std::make_error_code(std::errc::operation_canceled);
    // An empty slot: the wait is not connected to the awaiting coroutine's cancellation.
    auto [ec] = co_await descriptor->async_wait(
        type, asio::bind_cancellation_slot(asio::cancellation_slot(), asio::as_tuple(asio::use_awaitable)));
    if (ec) co_return std::error_code(ec.value(), std::system_category());
    co_return std::error_code();
  }
};

void WatchRegistry::shutdown() {
  std::lock_guard lock(watches->mutex);
  watches->shut_down = true;
  for (SocketWatch::Impl* watch : watches->live) watch->let_go();
  watches->live.clear();
}

SocketWatch::SocketWatch(const asio::any_io_executor& executor, int fd) : impl_(std::make_shared<Impl>()) {
  impl_->context = &asio::query(executor, asio::execution::context);
  impl_->watches = asio::use_service<WatchRegistry>(*impl_->context).watches;
  std::lock_guard lock(impl_->watches->mutex);
  // A context already shut down will not call let_go again, so no descriptor is created on it.
  if (impl_->watches->shut_down) {
    impl_->failed = asio::error::shut_down;
    return;
  }
  impl_->descriptor.emplace(executor);
  impl_->descriptor->assign(fd, impl_->failed);
  impl_->watches->live.insert(impl_.get());
}

SocketWatch::~SocketWatch() {
  // Holding the mutex keeps shutdown from walking the set while this entry is removed. The lock
  // ends before impl_ is destroyed, so the mutex outlives it.
  std::lock_guard lock(impl_->watches->mutex);
  impl_->watches->live.erase(impl_.get());
  impl_->let_go();
}

bool SocketWatch::serves(const asio::any_io_executor& executor) const {
  return &asio::query(executor, asio::execution::context) == impl_->context;
}

asio::awaitable<std::error_code> SocketWatch::readable() {
  return impl_->wait(asio::posix::descriptor_base::wait_read);
}

asio::awaitable<std::error_code> SocketWatch::writable() {
  return impl_->wait(asio::posix::descriptor_base::wait_write);
}

}  // namespace wexo::sql
