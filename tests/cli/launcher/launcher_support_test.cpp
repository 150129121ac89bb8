// Launcher support: task exit texts, the Console address, the browser opener, monitor
// credentials, the pinned Server certificate, the log filter and the monitor's trace events.

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/launcher/console.hpp"
#include "cli/launcher/gateway_certificate.hpp"
#include "cli/launcher/logging.hpp"
#include "cli/launcher/monitor_credentials.hpp"
#include "cli/launcher/task_exit.hpp"
#include "cli/monitor/monitor_records.hpp"
#include "common/log/log.hpp"
#include "common/token_prefixes.hpp"
#include "gateway/session/stored_session.hpp"
#include "tests/support/server_settings_env.hpp"
#include "tests/support/temp_home.hpp"

namespace wexo::cli {
namespace launcher_support_test {

using wexo::testing::table_env;

TEST(DescribeTaskExit, Texts) {
  EXPECT_EQ(describe_task_exit("Wexo Server", {TaskJoinOutcome::Kind::succeeded, ""}),
            "Wexo Server stopped unexpectedly");
  EXPECT_EQ(describe_task_exit("Agent Gateway", {TaskJoinOutcome::Kind::failed, "boom"}), "Agent Gateway failed: boom");
  EXPECT_EQ(describe_task_exit("Agent Gateway", {TaskJoinOutcome::Kind::aborted, "task was cancelled"}),
            "Agent Gateway task failed: task was cancelled");
}

TEST(ConsoleUrl, PublicAddressElseListenAddress) {
  server::ServerConfig config;
  EXPECT_EQ(console_url(config), "http://127.0.0.1:6790");
  config.listen_address = *parse_socket_address("[::1]:7000");
  EXPECT_EQ(console_url(config), "http://[::1]:7000");
  config.server_address = "https://wexo.example.com";
  EXPECT_EQ(console_url(config), "https://wexo.example.com");

  std::ostringstream out;
  announce_console_url(std::nullopt, out);
  EXPECT_EQ(out.str(), "");
  announce_console_url(std::string("http://127.0.0.1:6790"), out);
  EXPECT_EQ(out.str(), "Wexo Console: http://127.0.0.1:6790\n");
}

TEST(ParseLocalConsoleUrl, Cases) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://127.0.0.1:6790/console?tab=agents#x", "127.0.0.1:6790"},
      {"http://[::1]:7000", "[::1]:7000"},
      {"http://192.0.2.2:80/", "192.0.2.2:80"},
      {"http://localhost:6790", "invalid local Console URL http://localhost:6790: invalid socket address syntax"},
      {"http://127.0.0.1", "invalid local Console URL http://127.0.0.1: invalid socket address syntax"},
      {"https://127.0.0.1:6790", "unsupported local Console URL: https://127.0.0.1:6790"},
      {"http:/", "unsupported local Console URL: http:/"},
      {"http://", "invalid local Console URL: http://"},
      {"http:///path", "invalid local Console URL: http:///path"},
  };
  for (const auto& [input, expected] : cases) {
    auto result = parse_local_console_url(input);
    EXPECT_EQ(result ? result->to_string() : result.error(), expected) << input;
  }
}

TEST(OpenInBrowser, OnlyHttpAndHttpsUrlsReachTheOpenerReserialized) {
  std::vector<std::string> opened;
  const UrlOpener recorder = [&](const std::string& url) -> Result<void, std::string> {
    opened.push_back(url);
    return {};
  };
  const std::vector<std::pair<std::string, std::string>> accepted = {
      {"http://127.0.0.1:6790", "http://127.0.0.1:6790/"},
      {"http://[::1]:6790/a b?x=1", "http://[::1]:6790/a%20b?x=1"},
      {"http://localhost:6790", "http://localhost:6790/"},
      {"https://Dashboard.Example.com/console", "https://dashboard.example.com/console"},
      {"http://192.0.2.2:6790", "http://192.0.2.2:6790/"},
      // What a browser would read: the backslash is a path separator, the host stays 127.0.0.1.
      {"http://127.0.0.1:6790\\@evil.example.com", "http://127.0.0.1:6790/@evil.example.com"},
      {"http://x/\"&calc.exe", "http://x/%22&calc.exe"},
  };
  for (const auto& [url, expected] : accepted) {
    ASSERT_TRUE(open_in_browser(url, recorder).has_value()) << url;
    EXPECT_EQ(opened.back(), expected) << url;
  }

  opened.clear();
  const std::vector<std::string> refused = {"http://127.0.0.1:6790\n",
                                            "javascript:alert(1)",
                                            "file:///etc/passwd",
                                            "ftp://dashboard.example.com",
                                            "http://",
                                            "not a url",
                                            "calc.exe",
                                            ""};
  for (const std::string& url : refused) {
    auto result = open_in_browser(url, recorder);
    ASSERT_FALSE(result.has_value()) << url;
    EXPECT_TRUE(result.error().starts_with("failed to launch browser for " + url + ": ")) << result.error();
  }
  EXPECT_TRUE(opened.empty());

  const UrlOpener failing = [](const std::string&) -> Result<void, std::string> {
    return unexpected(std::string("No such file or directory"));
  };
  EXPECT_EQ(open_in_browser("http://127.0.0.1:6790", failing).error(),
            "failed to launch browser for http://127.0.0.1:6790: No such file or directory");
}

TEST(MonitorKeyEnv, Table) {
  wexo::testing::TempHome home;
  const auto empty_file = home.home() / "empty-key";
  const auto key_file = home.home() / "key";
  wexo::testing::write_file_bytes(empty_file, " \n");
  wexo::testing::write_file_bytes(key_file, "  file-key \n");
  const std::string not_both = "set either WEXO_MONITOR_KEY or WEXO_MONITOR_KEY_FILE, not both";
  struct Case {
    std::map<std::string, std::string> env;
    std::string expected;  // "<none>", a key, or an error
  };
  const std::vector<Case> cases = {
      {{}, "<none>"},
      {{{"WEXO_MONITOR_KEY", "   "}}, "<none>"},
      {{{"WEXO_MONITOR_KEY", " monitor-key "}}, "monitor-key"},
      {{{"WEXO_MONITOR_KEY_FILE", key_file.string()}}, "file-key"},
      {{{"WEXO_MONITOR_KEY", "a"}, {"WEXO_MONITOR_KEY_FILE", key_file.string()}}, not_both},
      {{{"WEXO_MONITOR_KEY", "a"}, {"WEXO_MONITOR_KEY_FILE", key_file.string()}, {"WEXO_ADMIN_KEY", "admin"}},
       not_both},
      {{{"WEXO_ADMIN_KEY", "a"}, {"WEXO_ADMIN_KEY_FILE", key_file.string()}}, not_both},
      {{{"WEXO_MONITOR_KEY", " "}, {"WEXO_ADMIN_KEY", "admin"}}, "<none>"},  // the pairs never mix
      {{{"WEXO_ADMIN_KEY", " admin "}}, "admin"},
      {{{"WEXO_ADMIN_KEY_FILE", empty_file.string()}},
       "remote monitor credential " + empty_file.string() + " is empty"},
      {{{"WEXO_MONITOR_KEY_FILE", "/nonexistent/key"}},
       "remote monitor credential /nonexistent/key could not be read: No such file or directory"},
  };
  for (const Case& c : cases) {
    auto key = read_monitor_key_env(table_env(c.env));
    EXPECT_EQ(key ? key->value_or("<none>") : key.error(), c.expected) << c.expected;
  }
  EXPECT_EQ(remote_monitor_key(table_env({{"WEXO_MONITOR_KEY", "  "}})).error(),
            "remote Server monitoring requires WEXO_MONITOR_KEY (a project API key with project read access) or "
            "WEXO_MONITOR_KEY_FILE");
  EXPECT_EQ(remote_monitor_key(table_env({{"WEXO_MONITOR_KEY", "k"}})).value(), "k");
}

TEST(MonitorCredential, KeyAndStoredSession) {
  wexo::testing::TempHome home;
  wexo::testing::clear_server_setting_variables(home.env());
  EXPECT_EQ(resolve_monitor_credential(MonitorKeySource{"explicit"}).value(), "explicit");

  GatewaySettings settings;
  settings.server_address = "http://127.0.0.1:6790";
  settings.profile = "default";
  auto source = stored_session_credential_source(settings);
  ASSERT_TRUE(source.has_value()) << source.error();
  EXPECT_EQ(source->session_key, gateway::gateway_session_state_key("default", "http://127.0.0.1:6790").value());
  EXPECT_TRUE(source->session_key.starts_with("default|http://127.0.0.1:6790"));
  EXPECT_TRUE(std::filesystem::exists(home.wexo() / "runtime.sqlite"));
  // Nothing stored yet: no credential, and no error.
  EXPECT_EQ(resolve_monitor_credential(*source).value(), std::nullopt);

  // A stored session without a Device Token: still no credential; with one: the token.
  auto record =
      gateway::GatewaySessionRecord::create(gateway::MachineIdentity::generate().value(), 1'700'000'000).value();
  const gateway::GatewaySessionStore store{source->session_key, source->store, false};
  ASSERT_TRUE(gateway::save_stored_gateway_session(store, record).has_value());
  EXPECT_EQ(resolve_monitor_credential(*source).value(), std::nullopt);
  record.gateway_id = "gw-1";
  record.device_token = std::string(kGatewayCredentialPrefix).append(40, 'a');
  record.token_generation = 1;
  ASSERT_TRUE(gateway::save_stored_gateway_session(store, record).has_value());
  EXPECT_EQ(resolve_monitor_credential(*source).value(), record.device_token);

  settings.profile = "bad scope!";
  EXPECT_EQ(stored_session_credential_source(settings).error(), "Agent Gateway session scope is invalid");
}

TEST(SetServerCertificate, DecodesOrClears) {
  GatewaySettings settings;
  ASSERT_TRUE(set_server_certificate(settings, std::string_view("AQID")).has_value());
  EXPECT_EQ(settings.server_certificate, (Bytes{1, 2, 3}));
  auto refused = set_server_certificate(settings, std::string_view("AQI"));
  EXPECT_EQ(refused.error(), "server certificate DER is invalid: Invalid padding");
  EXPECT_EQ(settings.server_certificate, (Bytes{1, 2, 3}));
  ASSERT_TRUE(set_server_certificate(settings, std::nullopt).has_value());
  EXPECT_FALSE(settings.server_certificate);
}

TEST(LogFilterChoice, BuiltInFilterAndOverride) {
  const log::LogFilter builtin = choose_log_filter(std::nullopt);
  EXPECT_EQ(builtin.level_for("wexo"), log::Level::info);
  EXPECT_EQ(builtin.level_for("wexo_server"), log::Level::info);
  EXPECT_EQ(builtin.level_for(log::target_http_requests), log::Level::info);
  EXPECT_EQ(builtin.level_for(log::target_gateway), log::Level::info);
  EXPECT_EQ(builtin.level_for("sqlite"), log::Level::off);
  EXPECT_FALSE(builtin.enabled("wexo", log::Level::debug));

  const log::LogFilter fallback = choose_log_filter(std::string("wexo=loud"));
  EXPECT_EQ(fallback.level_for("wexo"), log::Level::info);
  EXPECT_EQ(fallback.level_for("other"), log::Level::off);

  const log::LogFilter chosen = choose_log_filter(std::string("debug,wexo_server=warn"));
  EXPECT_EQ(chosen.level_for("other"), log::Level::debug);
  EXPECT_EQ(chosen.level_for("wexo_server"), log::Level::warn);
}

TEST(TraceIoEvent, FromTheInvocationRecord) {
  const Uuid key(Uuid::Octets{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
  EXPECT_FALSE(trace_io_event(key, MonitorInvocation{}));

  const telemetry::TraceIoSummary input{Json("hello"), false};
  auto input_only = trace_io_event(key, MonitorInvocation{input, std::nullopt});
  ASSERT_TRUE(input_only);
  EXPECT_EQ(input_only->input, Json("hello"));
  EXPECT_FALSE(input_only->output);
  EXPECT_FALSE(input_only->truncated);
  EXPECT_EQ(input_only->invocation_id, key);

  const telemetry::TraceIoSummary flagged{Json("cut"), true};
  auto output_flagged = trace_io_event(key, MonitorInvocation{input, flagged});
  ASSERT_TRUE(output_flagged);
  EXPECT_EQ(output_flagged->output, Json("cut"));
  EXPECT_TRUE(output_flagged->truncated);

  // A value that shows truncation counts even when its flag says otherwise.
  Json marked = Json::object();
  marked["truncated"] = true;
  auto marked_event = trace_io_event(key, MonitorInvocation{std::nullopt, telemetry::TraceIoSummary{marked, false}});
  ASSERT_TRUE(marked_event);
  EXPECT_TRUE(marked_event->truncated);
}

}  // namespace launcher_support_test
}  // namespace wexo::cli
