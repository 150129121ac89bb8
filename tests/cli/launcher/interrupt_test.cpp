// The interrupt wait and the launcher's shutdown flag.
#include "cli/launcher/interrupt.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include <spdlog/sinks/ostream_sink.h>

#include "common/log/log.hpp"
#include "tests/support/test_io.hpp"

namespace wexo::cli {
namespace interrupt_test {

using namespace std::chrono_literals;

// Two waits are driven on a TestIo: wait_for_interrupt with a facility that fails, and
// launcher_shutdown_signal on a watched flag. The first must complete and log one error; the
// second must end when the flag is true, changes or loses its sender.
asio::awaitable<Result<void, std::string>> failing_facility() {
  co_return unexpected(std::string("signal registration refused"));
}

TEST(WaitForInterrupt, AFailingFacilityLogsOneErrorAndCompletes) {
  wexo::testing::TestIo io;
  std::ostringstream captured;
  const log::LogFilter before = log::current_filter();
  log::set_sinks({std::make_shared<spdlog::sinks::ostream_sink_mt>(captured)});
  // At trace level a further message would be captured too, so the newline count of one is
  // meaningful.
  log::set_filter(log::LogFilter::parse("trace").value());
  io.run(wait_for_interrupt(InterruptFacility(failing_facility)));
  log::set_filter(before);
  // Detaches the sink, which writes into the local stream, before that stream is destroyed.
  log::set_sinks({});
  const std::string text = captured.str();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  EXPECT_NE(text.find("[wexo::launcher] [error] could not install Ctrl-C handler error=signal registration refused"),
            std::string::npos)
      << text;
}

TEST(LauncherShutdownSignal, CompletesAtOnceWhenSetElseAtTheNextChangeOrTheSendersEnd) {
  wexo::testing::TestIo io;
  {
    async::Watch<bool> flag(false);
    auto receiver = flag.subscribe();
    // Set before the wait starts, with no later change to wake it, so the current value must be
    // examined first.
    flag.set(true);
    auto done = io.spawn(launcher_shutdown_signal(receiver));
    EXPECT_EQ(done.wait_for(5s), std::future_status::ready);
  }
  {
    async::Watch<bool> flag(false);
    auto done = io.spawn(launcher_shutdown_signal(flag.subscribe()));
    // The timeout shows that a false flag keeps it waiting.
    EXPECT_EQ(done.wait_for(200ms), std::future_status::timeout);
    flag.set(true);
    EXPECT_EQ(done.wait_for(5s), std::future_status::ready);
  }
  {
    auto flag = std::make_unique<async::Watch<bool>>(false);
    auto done = io.spawn(launcher_shutdown_signal(flag->subscribe()));
    EXPECT_EQ(done.wait_for(200ms), std::future_status::timeout);
    flag.reset();
    EXPECT_EQ(done.wait_for(5s), std::future_status::ready) << "the sender going away also wakes it";
  }
}

}  // namespace interrupt_test
}  // namespace wexo::cli
