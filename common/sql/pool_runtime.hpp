#pragma once
// What a pool takes from the asynchronous runtime: the executor its own tasks run on, the clock
// every timeout and age is measured by, and the blocking thread pool the driver calls run on.

#include <boost/asio/any_io_executor.hpp>

#include "common/async/blocking.hpp"
#include "common/async/clock.hpp"

namespace wexo::sql {

struct PoolRuntime {
  boost::asio::any_io_executor executor;
  async::Clock* clock = &async::SystemClock::instance();
  async::BlockingPool* blocking = &async::BlockingPool::shared();
};

}  // namespace wexo::sql
