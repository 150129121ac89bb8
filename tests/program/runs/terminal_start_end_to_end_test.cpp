// How the built program starts on the terminal it was given: started as `make run` starts it, the
// first frame shows a one-time sign-in link that signs a browser in, and without a display B shows a
// fresh one instead of opening nothing; a terminal type without a terminfo entry runs headless after
// one warning line (inside tmux), and log lines written to a pipe carry no colour codes.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>

#include "cli/launcher/logging.hpp"
#include "tests/program/support/server_program.hpp"
#include "tests/program/support/tmux_pane.hpp"
#include "tests/support/raw_http.hpp"
#include "tests/support/silent_server.hpp"
#include "tests/support/temp_home.hpp"

namespace wexo::cli {
namespace terminal_start_end_to_end_test {

using namespace std::chrono_literals;
using wexo::testing::kTmux;
using wexo::testing::Pane;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class TerminalStart : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(kTmux)) GTEST_SKIP() << "tmux is not installed (scripts/install-deps installs it)";
    home_.env().set("CI", std::nullopt);
    home_.env().set("NO_COLOR", std::nullopt);
    home_.env().set("WEXO_ADMIN_KEY", "terminal-start-admin-key-0123456789");
    home_.env().set("WEXO_ACCESS_TOKEN_AUTHORITY_URL", std::nullopt);
    home_.env().set("WEXO_DEPLOYMENT_ID", std::nullopt);
    // Port 0: the Server binds any free port.
    wexo::testing::write_text_file(home_.wexo() / "config.toml", "[server]\naddress = \"http://127.0.0.1:0\"\n");
  }

  wexo::testing::TempHome home_;
};

TEST_F(TerminalStart, ATerminalTypeWithoutAnEntryRunsHeadlessAfterOneWarning) {
  Pane pane(home_.home());
  ASSERT_TRUE(pane.start(160, 40)) << pane.last();
  const std::filesystem::path err = home_.home() / "wexo-err.log";
  pane.type("TERM=wexo-no-such-terminal " + std::string(WEXO_BINARY_PATH) + " --server-only 2>" + err.string() +
            "; echo wexo-exit-$?");
  // The Server runs and logs to the terminal as a headless run does.
  ASSERT_FALSE(pane.wait_for_text("wexo server listening addr=").empty()) << pane.last() << read_file(err);
  const std::string warning = read_file(err);
  EXPECT_EQ(warning, "wexo: terminal type \"wexo-no-such-terminal\" is unknown; running without the terminal UI\n");
  pane.press("C-c");
  EXPECT_FALSE(pane.wait_for_text("wexo-exit-0").empty()) << pane.last() << read_file(err);
}

// A configured provider whose upstream accepts connections and never answers holds up no frame:
// the screen is drawn well before any wait on it could end (the Server's status probe gives up
// after 30 s).
TEST_F(TerminalStart, TheFirstFrameDoesNotWaitForASilentProvider) {
  wexo::testing::SilentServer silent;
  wexo::testing::write_text_file(
      home_.wexo() / "config.toml",
      "[server]\naddress = \"http://127.0.0.1:0\"\n\n[gateway]\naddress = \"http://127.0.0.1:0\"\n");
  wexo::testing::write_text_file(
      home_.wexo() / "providers.json",
      R"({"providers":[{"key":"silent","type":"openai-compatible","url":"http://127.0.0.1:)" +
          std::to_string(silent.port()) + R"(/v1","config":{"chatModel":"m"}}]})");
  Pane pane(home_.home());
  ASSERT_TRUE(pane.start(160, 40)) << pane.last();
  pane.type(std::string(WEXO_BINARY_PATH) + "; echo wexo-exit-$?");
  EXPECT_FALSE(pane.wait_for_text("WEXO RESIDENT MODELS", 10s).empty()) << pane.last();
  pane.press("q");
  EXPECT_FALSE(pane.wait_for_text("wexo-exit-0").empty()) << pane.last();
}

// A Console sign-in as the page makes it: the token traded for a session cookie, which the Console's
// runtime API then takes. The status of the trade, and of the call with the cookie (0 when none).
std::pair<int, int> sign_in_with(std::uint16_t port, const std::string& token) {
  const std::string origin = "http://127.0.0.1:" + std::to_string(port);
  const wexo::testing::RawHttpAnswer traded =
      wexo::testing::raw_http(port, {.method = "POST",
                                     .target = "/api/console/session",
                                     .headers = {{"content-type", "application/json"}, {"origin", origin}},
                                     .body = R"({"token":")" + token + R"("})"});
  const std::string set_cookie = traded.header("set-cookie").value_or("");
  if (traded.status != 204 || set_cookie.empty()) return {traded.status, 0};
  const wexo::testing::RawHttpAnswer status = wexo::testing::raw_http(
      port, {.target = "/api/runtime/status", .headers = {{"cookie", set_cookie.substr(0, set_cookie.find(';'))}}});
  return {traded.status, status.status};
}

// `make run` on a terminal: the default roles (the Server and its own Agent Gateway, here on free
// ports), no display. The person at the terminal finds how to get in on the first screen.
TEST_F(TerminalStart, TheFirstFrameShowsASignInLinkAndBShowsAFreshOneWithoutADisplay) {
  wexo::testing::write_text_file(
      home_.wexo() / "config.toml",
      "[server]\naddress = \"http://127.0.0.1:0\"\n\n[gateway]\naddress = \"http://127.0.0.1:0\"\n");
  Pane pane(home_.home());
  ASSERT_TRUE(pane.start(250, 40)) << pane.last();  // wide enough for any link on one line
  const std::regex link("(http://127\\.0\\.0\\.1:([1-9][0-9]*))/?#console_token=([0-9a-f]{64})");
  const auto typed = std::chrono::steady_clock::now();
  pane.type("env -u DISPLAY -u WAYLAND_DISPLAY " + std::string(WEXO_BINARY_PATH) + "; echo wexo-exit-$?");
  const std::string first =
      pane.wait_for([&](const std::string& text) { return std::regex_search(text, link); }, std::chrono::seconds(2));
  const auto shown_after = std::chrono::steady_clock::now() - typed;
  ASSERT_FALSE(first.empty()) << "no sign-in link within 2 s:\n" << pane.last();
  std::cout << "sign-in link on screen after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(shown_after).count() << " ms\n";
  EXPECT_NE(first.find("Sign in to the Console: open this link in a browser on this machine"), std::string::npos)
      << first;
  std::smatch match;
  ASSERT_TRUE(std::regex_search(first, match, link));
  const auto port = static_cast<std::uint16_t>(std::stoi(match[2]));
  const std::string token = match[3];

  // The link works (once), and the screen lets it go once it is spent.
  EXPECT_EQ(sign_in_with(port, token), std::make_pair(204, 200));
  EXPECT_EQ(sign_in_with(port, token).first, 401);
  EXPECT_FALSE(pane.wait_for([&](const std::string& text) { return !std::regex_search(text, link); }).empty())
      << pane.last();

  // B with no display: the status says so and a fresh link is on screen, which signs in too.
  pane.press("b");
  const std::string fallback = pane.wait_for_text("no display to open a browser on");
  ASSERT_FALSE(fallback.empty()) << pane.last();
  EXPECT_NE(fallback.find("open the link above in a browser on this machine"), std::string::npos) << fallback;
  EXPECT_EQ(fallback.find("Dashboard opened"), std::string::npos) << fallback;
  // (B opens the page of what the screen shows, which may be a deep link.)
  std::smatch fresh;
  ASSERT_TRUE(std::regex_search(fallback, fresh, std::regex("console_token=([0-9a-f]{64})"))) << fallback;
  EXPECT_NE(fresh[1].str(), token);
  EXPECT_EQ(sign_in_with(port, fresh[1]), std::make_pair(204, 200));

  pane.press("q");
  EXPECT_FALSE(pane.wait_for_text("wexo-exit-0").empty()) << pane.last();
}

TEST(LogColour, OnlyOnATerminalAndNotWithNoColor) {
  struct Case {
    bool terminal;
    std::optional<std::string> no_color;
    bool colour;
  };
  for (const Case& c : {Case{true, std::nullopt, true}, Case{true, "", true}, Case{true, "1", false},
                        Case{false, std::nullopt, false}, Case{false, "", false}}) {
    EXPECT_EQ(log_colour(c.terminal, c.no_color), c.colour) << c.terminal << " " << c.no_color.value_or("<unset>");
  }
}

// The Server's log lines in a pipe, NO_COLOR unset.
class PipedLog : public wexo::testing::ServerProgramTest {
 protected:
  PipedLog() : ServerProgramTest("piped-log-admin-key-0123456789abcdef", "dep_piped_log") {}
  void prepare_home() override { home_.env().set("NO_COLOR", std::nullopt); }
};

TEST_P(PipedLog, LogLinesCarryNoColourCodes) {
  const std::string out = wexo_->out();
  EXPECT_NE(out.find("wexo server listening addr="), std::string::npos) << out;
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(Dialects, PipedLog, ::testing::Values(sql::Dialect::sqlite),
                         wexo::testing::program_dialect_name);

}  // namespace terminal_start_end_to_end_test
}  // namespace wexo::cli
