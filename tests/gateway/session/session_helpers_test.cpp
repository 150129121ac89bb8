// The wall clock in Unix milliseconds and the OpenClaw reply check.

#include <gtest/gtest.h>

#include "gateway/session/session_helpers.hpp"

namespace wexo::gateway {
namespace session_helpers_test {

using std::chrono::system_clock;

TEST(SessionHelpers, UnixTimeMsTruncatesAndRefusesTimesBeforeTheEpoch) {
  const system_clock::time_point epoch{};
  EXPECT_EQ(unix_time_ms(epoch).value(), 0u);
  EXPECT_EQ(unix_time_ms(epoch + std::chrono::microseconds(1'999'999)).value(), 1999u);
  auto before = unix_time_ms(epoch - std::chrono::nanoseconds(1));
  ASSERT_FALSE(before);
  EXPECT_EQ(before.error(), "system clock is before the Unix epoch");
  auto now = unix_time_ms();
  ASSERT_TRUE(now);
  EXPECT_GT(*now, 1'600'000'000'000u);
}

TEST(SessionHelpers, OpenClawReplyMustHoldText) {
  EXPECT_EQ(require_openclaw_reply(std::string("hello")).value(), "hello");
  for (const std::optional<std::string>& missing : {std::optional<std::string>(), std::optional<std::string>("")}) {
    auto failed = require_openclaw_reply(missing);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "OpenClaw chat completion did not contain a reply");
  }
}

}  // namespace session_helpers_test
}  // namespace wexo::gateway
