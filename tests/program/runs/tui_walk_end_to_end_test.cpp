// The terminal UI walked as a person uses it: the built program hosting the Server and its own
// Agent Gateway runs inside tmux on a fresh home, with two OpenAI-compatible model servers on
// loopback (the second answers faster). A chat completion shows up in the agents table; the trace
// inspector shows its input, exports it to the editor, the optimization panel measures the real
// routes, a plan is activated and undone (each reaching its model server), and Q gives the terminal
// back in cooked mode.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/json/reader.hpp"
#include "common/json/writer.hpp"
#include "tests/program/support/program_call.hpp"
#include "tests/program/support/server_program.hpp"
#include "tests/program/support/tmux_pane.hpp"
#include "tests/support/mock_openai_server.hpp"
#include "tests/support/run_process.hpp"
#include "tests/support/temp_home.hpp"
#include "tests/support/test_io.hpp"

namespace wexo::cli {
namespace tui_walk_end_to_end_test {

using namespace std::chrono_literals;
using wexo::testing::MockReply;
using wexo::testing::MockRoute;

// SetUp gives this key to the program through its environment and call() sends it back as the
// default credential, so both sides have to use this one constant.
constexpr const char* kAdminKey = "tui-walk-admin-key-0123456789abcdef";

using wexo::testing::kTmux;
using wexo::testing::Pane;

// Compares whole whitespace-separated words, because stty prints a switched-off flag with a
// leading dash: "-echo" or "echoe" must not count as "echo", which a plain substring search would
// accept.
bool has_word(const std::string& text, const std::string& word) {
  std::istringstream words(text);
  for (std::string w; words >> w;) {
    if (w == word) return true;
  }
  return false;
}

// The content is spliced into the JSON as it stands, so it has to be text that needs no escaping.
std::string chat_reply(const std::string& content) {
  return R"({"id":"chatcmpl-walk","object":"chat.completion","created":0,"model":"walk-model","choices":[{"index":0,)"
         R"("message":{"role":"assistant","content":")" +
         content + R"("},"finish_reason":"stop"}],"usage":{"prompt_tokens":1,"completion_tokens":2,"total_tokens":3}})";
}

class TuiWalk : public ::testing::Test {
 protected:
  // All of this has to be in place before the test starts the program, which reads its environment
  // and the files under the home. The mock servers are already members by then, so their base URLs
  // can go into providers.json.
  void SetUp() override {
    if (!std::filesystem::exists(kTmux)) GTEST_SKIP() << "tmux is not installed (scripts/install-deps installs it)";
    // The two replies differ in text, so a chat's answer tells which server produced it, and the
    // 300 ms delay gives the measurement a clear winner.
    slow_.set_default(MockRoute::chat_completions, MockReply{.body = chat_reply("Hello from slow"), .delay = 300ms});
    fast_.set_default(MockRoute::chat_completions, MockReply{.body = chat_reply("Hello from fast")});
    home_.env().set("CI", std::nullopt);
    home_.env().set("NO_COLOR", std::nullopt);
    // By convention VISUAL is preferred to EDITOR, so a value left here could keep the copying
    // script from being run.
    home_.env().set("VISUAL", std::nullopt);
    home_.env().set("WEXO_ACCESS_TOKEN_AUTHORITY_URL", std::nullopt);
    home_.env().set("WEXO_DEPLOYMENT_ID", std::nullopt);
    home_.env().set("WEXO_ADMIN_KEY", kAdminKey);
    // The editor copies the exported file beside the home.
    editor_ = home_.home() / "copy-editor.sh";
    copy_ = home_.home() / "exported-copy.json";
    // The script takes the exported file as its first argument. The quotes keep either path in one
    // piece if it contains spaces.
    wexo::testing::write_text_file(editor_, "#!/bin/sh\ncp \"$1\" '" + copy_.string() + "'\n");
    std::filesystem::permissions(editor_, std::filesystem::perms::owner_all);
    home_.env().set("EDITOR", editor_.string());
    // Port 0: the Server binds a free port, which the header's Console address names.
    wexo::testing::write_text_file(
        home_.wexo() / "config.toml",
        "[server]\naddress = \"http://127.0.0.1:0\"\n\n[gateway]\naddress = \"http://127.0.0.1:0\"\n");
    // Both entries offer the same chat model, so the servers can stand in for each other. The key
    // "slow" is also the agent id that import_slow_agent() looks for.
    wexo::testing::write_text_file(
        home_.wexo() / "providers.json",
        R"({"providers":[{"key":"slow","type":"openai-compatible","url":")" + slow_.base_url() +
            R"(/v1","config":{"chatModel":"walk-model"}},{"key":"fast","type":"openai-compatible","url":")" +
            fast_.base_url() + R"(/v1","config":{"chatModel":"walk-model"}}]})");
  }

  // Usable only after the test has read the port from the screen; until then port_ is 0.
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  wexo::testing::ProgramAnswer call(std::string method, const std::string& path,
                                    std::optional<std::string> body = std::nullopt,
                                    std::optional<std::string> authorization = std::nullopt) {
    // Only an absent authorization falls back to the admin key. An empty string is still a value
    // and is sent as given.
    if (!authorization) authorization = std::string("Wexo ") + kAdminKey;
    return wexo::testing::call_program(io_, client_, std::move(method), origin() + path, body, authorization);
  }
  // Polls on the calling thread and tests the condition at least once. The limit is checked only
  // between polls, so a slow condition can overrun it. False means the time ran out, and an
  // exception from the condition ends the wait.
  bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = 30s) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      std::this_thread::sleep_for(100ms);
    }
    return true;
  }
  bool gateway_connected() {
    try {
      return call("GET", "/v1/status").json["agentGateways"] == 1;
    } catch (const std::exception&) {
      return false;  // not listening yet
    }
  }

  // The "slow" agent of the connected gateway as a profile the local App's deployments may invoke
  // remotely, and an App key; the profile's slug.
  std::string import_slow_agent() {
    // Also fills app_key_, which chat() needs. Checks here are EXPECT because ASSERT cannot be
    // used in a function that returns a value, so the caller looks at HasFailure() before going
    // on.
    Json import = Json::object();
    wexo::testing::ProgramAnswer agents;
    // The result is not needed: import stays empty until the agent is listed, and the check after
    // the loop reports a timeout together with the last answer.
    eventually([&] {
      agents = call("GET", "/v1/apps/local-app/agents");
      for (const Json& agent : agents.json["agents"]) {
        if (agent["id"] != "slow") continue;
        import["gatewayId"] = agent["gatewayId"];
        import["agentId"] = agent["id"];
        import["providerKey"] = agent["metadata"]["providerKey"];
      }
      return !import.empty();
    });
    EXPECT_FALSE(import.empty()) << agents.body;
    const auto imported = call("POST", "/v1/apps/local-app/agents/import", json::write_json(import));
    EXPECT_TRUE(imported.status == 200 || imported.status == 201) << imported.body;
    const auto deployments = call("GET", "/v1/apps/local-app/deployments");
    for (const Json& deployment : deployments.json["deployments"]) {
      const auto enabled = call("PATCH", "/v1/apps/local-app/deployments/" + deployment["name"].get<std::string>(),
                                R"({"remoteInvocationEnabled":true})");
      EXPECT_EQ(enabled.status, 200) << enabled.body;
    }
    std::string app_id;
    wexo::testing::ProgramAnswer apps;
    eventually([&] {
      apps = call("GET", "/v1/apps");
      for (const Json& app : apps.json["apps"]) {
        if (app["slug"] == "local-app") app_id = app["id"].get<std::string>();
      }
      return !app_id.empty();
    });
    // The path names the App by its slug, but the body wants its id, hence the lookup above.
    const auto key = call("POST", "/v1/apps/local-app/api-keys", R"({"name":"walk","projectId":")" + app_id + R"("})");
    EXPECT_EQ(key.status, 201) << key.body << "\n" << apps.body;
    app_key_ = "Bearer " + key.json["apiKey"]["key"].get<std::string>();
    return imported.json["profile"]["slug"].get<std::string>();
  }
  // The profile slug goes in as the model. The request is identical each time, so a different
  // answering server can only come from a change of route.
  wexo::testing::ProgramAnswer chat(const std::string& profile) {
    return call("POST", "/local-app/v1/chat/completions",
                R"({"model":")" + profile + R"(","messages":[{"role":"user","content":"Hello"}]})", app_key_);
  }
  // A running total that includes the requests made by the optimization panel, so callers compare
  // it with an earlier count.
  std::size_t chats(const wexo::testing::MockOpenAiServer& server) const {
    return server.requests_to(MockRoute::chat_completions).size();
  }

  // Declared first because the servers and the client are built on its executor; members are
  // destroyed in reverse order, so it also outlives them.
  wexo::testing::TestIo io_;
  wexo::testing::MockOpenAiServer slow_{io_.executor()};
  wexo::testing::MockOpenAiServer fast_{io_.executor()};
  net::HttpClient client_{io_.executor()};
  wexo::testing::TempHome home_;
  std::uint16_t port_ = 0;  // read from the screen once the program runs
  std::filesystem::path editor_;
  std::filesystem::path copy_;
  std::string app_key_;
};

TEST_F(TuiWalk, ChatInspectExportMeasureActivateUndoAndQuit) {
  Pane pane(home_.home());
  // The messages matched below are long and contain spaces; a row break inside one would stop it
  // from matching, hence the wide pane.
  ASSERT_TRUE(pane.start(200, 45)) << pane.last();
  const std::filesystem::path err = home_.home() / "wexo-err.log";
  // Standard error goes to a file so that it cannot disturb the screen. Semicolons rather than &&
  // let the exit status and the terminal settings print even when the program fails.
  pane.type(std::string(WEXO_BINARY_PATH) + " 2>" + err.string() + "; echo wexo-exit-$?; stty -a");
  ASSERT_FALSE(pane.wait_for_text(" AGENTS ").empty()) << pane.last();
  const std::regex bound_origin("http://127\\.0\\.0\\.1:([1-9][0-9]*)");
  std::smatch match;
  const std::string header =
      pane.wait_for([&](const std::string& text) { return std::regex_search(text, bound_origin); });
  // Covers a timed-out wait too, since an empty screen has no match. The match points into header,
  // which therefore has to stay alive.
  ASSERT_TRUE(std::regex_search(header, match, bound_origin)) << pane.last();
  port_ = static_cast<std::uint16_t>(std::stoi(match[1]));
  ASSERT_TRUE(eventually([&] { return gateway_connected(); })) << pane.capture();
  const std::string profile = import_slow_agent();
  ASSERT_FALSE(HasFailure());

  // A chat completion puts the agent in the table.
  const auto first = chat(profile);
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(first.json["choices"][0]["message"]["content"], "Hello from slow");
  ASSERT_FALSE(pane.wait_for_text("✓ PASS").empty()) << pane.last();

  // The agent, its request, then the I/O tab of the trace.
  pane.press("Enter");
  // Each key is sent only after the previous view has appeared; sent earlier, it could reach the
  // wrong view.
  ASSERT_FALSE(pane.wait_for_text("1 capability").empty()) << pane.last();
  pane.press("Enter");
  ASSERT_FALSE(pane.wait_for_text("TRACE ").empty()) << pane.last();
  pane.press("Tab");
  ASSERT_FALSE(pane.wait_for_text("INPUT · CHAT").empty()) << pane.last();

  // The editor gets the exported trace.
  pane.press("E");
  const std::string exported = pane.wait_for_text("Exported redacted Trace to ");
  ASSERT_FALSE(exported.empty()) << pane.last();
  std::smatch path;
  ASSERT_TRUE(std::regex_search(exported, path, std::regex("Exported redacted Trace to (\\S+\\.json)"))) << exported;
  struct stat info {};
  ASSERT_EQ(::stat(path[1].str().c_str(), &info), 0) << path[1];
  // The mask drops the file type bits, leaving the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // The message on screen does not prove that the editor has run, so the copy is waited for
  // separately.
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(copy_); }));
  std::ifstream copied(copy_);
  const std::string copy_text((std::istreambuf_iterator<char>(copied)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(json::read_json(copy_text).has_value()) << copy_text.substr(0, 200);
  std::filesystem::remove(path[1].str());

  // Back to the agents, then the optimization panel measures the real routes.
  pane.press("Left");
  // Two steps back match the two Enter presses that led from the agents to the trace.
  pane.press("Left");
  ASSERT_FALSE(pane.wait_for_text("Sort: ").empty()) << pane.last();
  pane.press("O");
  ASSERT_FALSE(pane.wait_for_text("● MEASURING", 10s).empty()) << pane.last();
  const std::string measured = pane.wait_for_text(" to Dashboard history", 60s);
  ASSERT_FALSE(measured.empty()) << pane.last();
  EXPECT_TRUE(std::regex_search(
      measured, std::regex("Measured [0-9]+ real route combination\\(s\\) · Saved comparison "
                           "[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12} to Dashboard history")))
      << measured;
  EXPECT_NE(measured.find("fastest-local"), std::string::npos) << measured;

  // The recommended plan routes the agent to the faster server, and undoing it back again.
  pane.press("A");
  const std::string activated = pane.wait_for_text(" for new invocations (generation ");
  ASSERT_FALSE(activated.empty()) << pane.last();
  std::smatch generation;
  ASSERT_TRUE(std::regex_search(activated, generation,
                                std::regex("Activated \\S+ for new invocations \\(generation ([0-9]+)\\)")))
      << activated;
  // Counted after the measurement, which sends requests of its own, so that the next chat alone
  // accounts for the difference.
  const std::size_t slow_before = chats(slow_);
  const std::size_t fast_before = chats(fast_);
  const auto routed = chat(profile);
  ASSERT_EQ(routed.status, 200) << routed.body;
  EXPECT_EQ(routed.json["choices"][0]["message"]["content"], "Hello from fast");
  EXPECT_EQ(chats(fast_), fast_before + 1);
  EXPECT_EQ(chats(slow_), slow_before);

  pane.press("U");
  // Undoing moves the generation forward instead of back: a plan activated as generation 4 is
  // undone as generation 5.
  const std::string next = std::to_string(std::stoull(generation[1].str()) + 1);
  ASSERT_FALSE(pane.wait_for_text("Restored the previous routes (generation " + next + ")").empty()) << pane.last();
  const auto restored = chat(profile);
  ASSERT_EQ(restored.status, 200) << restored.body;
  EXPECT_EQ(restored.json["choices"][0]["message"]["content"], "Hello from slow");
  // The earlier count still serves as the base, because the chat under the activated plan left the
  // slow server's total unchanged.
  EXPECT_EQ(chats(slow_), slow_before + 1);

  // Q ends the program and the terminal is cooked again.
  pane.press("Q");
  const std::string after = pane.wait_for([](const std::string& text) {
    // The typed command line itself contains "wexo-exit-", so it is "eol", from the stty listing,
    // that shows the commands after the program have run.
    return text.find("wexo-exit-") != std::string::npos && text.find("eol") != std::string::npos;
  });
  ASSERT_FALSE(after.empty()) << pane.last();
  const auto typed = after.find("stty -a");
  // Starts after the typed command line, whose own "echo" would otherwise satisfy the check for
  // the terminal flag of that name.
  const std::string shown = after.substr(after.find('\n', typed == std::string::npos ? 0 : typed));
  EXPECT_NE(shown.find("wexo-exit-0"), std::string::npos) << shown;
  EXPECT_TRUE(has_word(shown, "icanon")) << shown;
  EXPECT_TRUE(has_word(shown, "echo")) << shown;
}

}  // namespace tui_walk_end_to_end_test
}  // namespace wexo::cli
