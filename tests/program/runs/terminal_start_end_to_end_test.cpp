// How the built program starts on the terminal it was given: a terminal type without a terminfo
// entry runs headless after one warning line (inside tmux), and log lines written to a pipe carry
// no colour codes.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "cli/launcher/logging.hpp"
#include "tests/program/support/server_program.hpp"
#include "tests/program/support/tmux_pane.hpp"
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
