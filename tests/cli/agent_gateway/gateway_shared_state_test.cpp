#include "cli/agent_gateway/shared_state.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <stdexcept>

#include "cli/agent_gateway/device_info.hpp"
#include "cli/agent_gateway/task_slot.hpp"
#include "common/json/writer.hpp"
#include "tests/cli/agent_gateway/agent_gateway_test_support.hpp"

namespace wexo::cli {
namespace gateway_shared_state_test {

using namespace testing_support;

const std::string kToken = "wexo_gu_" + std::string(48, 'c');

TEST(GatewayDeviceInfo, HostNameFromTheFirstUsableVariable) {
  struct Case {
    std::optional<std::string> hostname, host, computername;
    std::string expected;
  };
  const Case cases[] = {
      {"box", "other", "pc", "box"},
      {" box\t", std::nullopt, std::nullopt, "box"},
      {"   ", std::nullopt, "pc", "local computer"},  // a blank value does not fall through
      {"", "other", std::nullopt, "local computer"},
      {"\xff", "other", std::nullopt, "other"},  // not UTF-8: skipped
      {std::nullopt, std::nullopt, "pc", "pc"},
      {std::nullopt, std::nullopt, std::nullopt, "local computer"},
  };
  for (const Case& c : cases) {
    wexo::testing::EnvGuard env;
    env.set("HOSTNAME", c.hostname);
    env.set("HOST", c.host);
    env.set("COMPUTERNAME", c.computername);
    const Json info = gateway_device_info();
    EXPECT_EQ(info["device"]["hostname"], c.expected) << c.hostname.value_or("(unset)");
    EXPECT_EQ(info["name"], "Wexo on " + c.expected);
  }
  wexo::testing::EnvGuard env;
  env.set("HOSTNAME", "box");
  EXPECT_EQ(json::write_json(gateway_device_info()),
            R"({"application":{"name":"Wexo","version":"0.1.12"},"device":{"architecture":"x86_64","hostname":"box"},)"
            R"("kind":"computer","name":"Wexo on box","platform":"windows"})");
}

class SessionView : public ::testing::Test {
 protected:
  Result<std::optional<std::string>, std::string> link(std::string_view console) {
    return gateway_session_view(*shared.session_view, console);
  }
  GatewaySharedState shared = GatewaySharedState::create();
};

TEST_F(SessionView, OnlyAnUnclaimedGuestViewOnAnotherOriginGivesALink) {
  EXPECT_EQ(link("http://127.0.0.1:6790").value(), std::nullopt);  // no view

  show_pending_pairing(*shared.session_view, "http://127.0.0.1:6790", std::nullopt, guest_app().id,
                       guest_app().deployment_id);
  EXPECT_EQ(link("http://127.0.0.1:3000").value(), std::nullopt);

  show_guest_app(*shared.session_view, "http://localhost:6790/", Bytes{1, 2}, guest_app());
  struct Case {
    std::string console;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"http://LocalHost:6790/console?x#y", std::nullopt},  // same origin, host case and path aside
      {"  http://localhost:6790  ", std::nullopt},
      {"HTTP://localhost:6790", "http://localhost:6790/pair#claim_token=" + kToken},  // no origin
      {"http://localhost:3000/app", "http://localhost:3000/pair#claim_token=" + kToken},
      {"https://localhost:6790", "https://localhost:6790/pair#claim_token=" + kToken},
  };
  for (const Case& c : cases) EXPECT_EQ(link(c.console).value(), c.expected) << c.console;
  EXPECT_EQ(link("ftp://localhost").error(), "dashboard URL must be a valid HTTP or HTTPS URL");
}

TEST_F(SessionView, AViewWithoutServerOriginLinksOnEveryConsole) {
  show_guest_app(*shared.session_view, "localhost:6790", std::nullopt, guest_app());
  EXPECT_EQ(link("http://localhost:6790").value(), "http://localhost:6790/pair#claim_token=" + kToken);
}

TEST_F(SessionView, ClaimingFollowsTheAppId) {
  show_guest_app(*shared.session_view, "http://127.0.0.1:6790", std::nullopt, guest_app());
  mark_guest_app_claimed(*shared.session_view, guest_app().deployment_id, true);  // another id
  EXPECT_TRUE(link("http://127.0.0.1:3000").value().has_value());
  mark_guest_app_claimed(*shared.session_view, guest_app().id, true);
  EXPECT_EQ(link("http://127.0.0.1:3000").value(), std::nullopt);
  mark_guest_app_claimed(*shared.session_view, guest_app().id, false);
  EXPECT_TRUE(link("http://127.0.0.1:3000").value().has_value());
}

TEST_F(SessionView, ClearEmptiesTheViewAndTheDeviceToken) {
  show_guest_app(*shared.session_view, "http://127.0.0.1:6790", std::nullopt, guest_app());
  set_gateway_device_token(*shared.device_token, "wexo_gc_token");
  EXPECT_EQ(shared.device_token->read([](const auto& token) { return token; }).value(), "wexo_gc_token");
  clear_session_view(*shared.session_view, *shared.device_token);
  EXPECT_EQ(shared.session_view->read([](const auto& view) { return view; }).value(), std::nullopt);
  EXPECT_EQ(shared.device_token->read([](const auto& token) { return token; }).value(), std::nullopt);
  EXPECT_FALSE(shared.control_client->get());
}

TEST_F(SessionView, APoisonedSlotIsUnavailableAndLeftAlone) {
  show_guest_app(*shared.session_view, "http://127.0.0.1:6790", std::nullopt, guest_app());
  EXPECT_THROW((void)shared.session_view->write([](auto&) { throw std::runtime_error("failed while held"); }),
               std::runtime_error);
  EXPECT_EQ(link("http://127.0.0.1:3000").error(), "App state is unavailable");
  show_pending_pairing(*shared.session_view, "http://127.0.0.1:6790", std::nullopt, Uuid{}, Uuid{});
  mark_guest_app_claimed(*shared.session_view, guest_app().id, true);
  clear_session_view(*shared.session_view, *shared.device_token);
  EXPECT_EQ(link("http://127.0.0.1:3000").error(), "App state is unavailable");
}

asio::awaitable<void> sleep_long() {
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::hours(1));
  co_await timer.async_wait(asio::use_awaitable);
}

TEST(TaskSlot, ReplacingAbortsTheOlderTaskAndAbortEmptiesTheSlot) {
  asio::io_context io;
  TaskSlot slot;
  const auto first = gateway::TaskHandle::spawn(io.get_executor(), sleep_long());
  replace_running_task(slot, first);
  io.poll();
  EXPECT_FALSE(first.is_finished());

  const auto second = gateway::TaskHandle::spawn(io.get_executor(), sleep_long());
  replace_running_task(slot, second);
  io.poll();
  EXPECT_TRUE(first.is_finished());
  EXPECT_FALSE(second.is_finished());

  abort_running_task(slot);
  io.poll();
  EXPECT_TRUE(second.is_finished());
  EXPECT_FALSE(slot.read([](const auto& handle) { return handle.has_value(); }).value());
  abort_running_task(slot);  // nothing left to abort
}

}  // namespace gateway_shared_state_test
}  // namespace wexo::cli
