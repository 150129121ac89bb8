#pragma once
// The Ctrl-C of launcher tests. A wait for it parks in a CancellationToken whose state the waiting
// frame holds, so one still parked when the test's io_context stops is never freed (LeakSanitizer
// reports the frames). The destructor presses it and waits for every wait to end: declare it after
// the TestIo, so that it goes first, while the io threads still run.

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "cli/launcher/interrupt.hpp"
#include "common/async/cancellation_token.hpp"

namespace wexo::cli::test {

class TestInterrupts {
 public:
  TestInterrupts() = default;
  TestInterrupts(const TestInterrupts&) = delete;
  TestInterrupts& operator=(const TestInterrupts&) = delete;
  ~TestInterrupts() {
    press();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (active_->load() > 0 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // Interrupts every wait, those to come included.
  void press() const { token_.cancel(); }

  InterruptFacility facility() const {
    return [token = token_, active = active_] { return wait(token, active); };
  }

 private:
  static asio::awaitable<Result<void, std::string>> wait(async::CancellationToken token,
                                                         std::shared_ptr<std::atomic<int>> active) {
    ++*active;
    struct Leave {
      std::atomic<int>& count;
      ~Leave() { --count; }
    } leave{*active};
    co_await token.cancelled();
    co_return Result<void, std::string>();
  }

  async::CancellationToken token_;
  std::shared_ptr<std::atomic<int>> active_ = std::make_shared<std::atomic<int>>(0);
};

}  // namespace wexo::cli::test
