#pragma once
// The Console's way into this Server's own routes: the listener records its router here once it
// is built, and the runtime API proxy dispatches forwarded calls to it in process, so they never
// leave the Server (and never go to the address in server.address). Held weakly: the router holds
// the state that holds this.

#include <memory>
#include <mutex>

namespace wexo::server::router {
class Router;
}  // namespace wexo::server::router

namespace wexo::server::console {

class RuntimeDispatch {
 public:
  void set_router(const std::shared_ptr<const router::Router>& router) {
    const std::lock_guard lock(mutex_);
    router_ = router;
  }
  // The router, while it serves; none before the listener built it or after it stopped.
  std::shared_ptr<const router::Router> router() const {
    const std::lock_guard lock(mutex_);
    return router_.lock();
  }

 private:
  mutable std::mutex mutex_;
  std::weak_ptr<const router::Router> router_;
};

}  // namespace wexo::server::console
