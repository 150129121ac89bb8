#pragma once
// Keeps a strand busy, for at most 10 s, until release(): work that runs beside the strand goes on
// meanwhile, work queued behind it waits.
//
//   BusyStrand busy(strand);
//   ... run what must not wait for the strand, then:
//   busy.release();
//   EXPECT_TRUE(busy.released_in_time());

#include <atomic>
#include <chrono>
#include <future>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/post.hpp>

namespace wexo::testing {

class BusyStrand {
 public:
  explicit BusyStrand(const boost::asio::any_io_executor& strand) {
    boost::asio::post(strand, [state = state_] {
      state->in_time.set_value(state->released.wait_for(std::chrono::seconds(10)) == std::future_status::ready);
    });
  }
  BusyStrand(const BusyStrand&) = delete;
  BusyStrand& operator=(const BusyStrand&) = delete;
  ~BusyStrand() { release(); }

  // Once; from any thread (a task released by it may call it while the test later ends).
  void release() {
    if (!released_.exchange(true)) state_->release.set_value();
  }
  // Whether release() came before the strand stopped waiting; waits for the strand's handler.
  bool released_in_time() { return in_time_.get(); }

 private:
  struct State {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<bool> in_time;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::future<bool> in_time_ = state_->in_time.get_future();
  std::atomic<bool> released_{false};
};

}  // namespace wexo::testing
