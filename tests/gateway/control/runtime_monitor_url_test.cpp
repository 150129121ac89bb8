// The monitor client's address of a Server's monitor stream.
#include "gateway/control/runtime_monitor_url.hpp"

#include <gtest/gtest.h>

namespace wexo::control {
namespace runtime_monitor_url_test {

TEST(RuntimeMonitorUrl, MapsTheSchemeAndReplacesThePath) {
  struct Case {
    std::string address, url;
  };
  for (const Case& c : {Case{" https://h:6790/p?q=1 ", "wss://h:6790/v1/runtime-monitor/connect?q=1"},
                        Case{"http://127.0.0.1:6790", "ws://127.0.0.1:6790/v1/runtime-monitor/connect"},
                        Case{"\thttp://user:pw@h/a/b/\n", "ws://user:pw@h/v1/runtime-monitor/connect"},
                        Case{"HTTPS://H", "wss://h/v1/runtime-monitor/connect"}}) {
    const auto url = runtime_monitor_url(c.address);
    ASSERT_TRUE(url.has_value()) << c.address << ": " << url.error();
    EXPECT_EQ(url->serialize(), c.url) << c.address;
  }
}

TEST(RuntimeMonitorUrl, Refusals) {
  const auto ftp = runtime_monitor_url("ftp://h:6790/p");
  ASSERT_FALSE(ftp.has_value());
  EXPECT_EQ(ftp.error(), "server address scheme ftp is not supported");
  for (const char* address : {"", "   ", " \t ", "https://", "http://h:99999"}) {
    const auto url = runtime_monitor_url(address);
    ASSERT_FALSE(url.has_value()) << address;
    EXPECT_TRUE(url.error().starts_with("server address is invalid: ")) << address << ": " << url.error();
  }
  const auto ws = runtime_monitor_url("ws://h/");
  ASSERT_FALSE(ws.has_value());
  EXPECT_EQ(ws.error(), "server address scheme ws is not supported");
}

}  // namespace runtime_monitor_url_test
}  // namespace wexo::control
