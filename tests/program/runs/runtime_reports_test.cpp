// --status and --doctor of the built program in a fresh HOME, and the command line's dispatch:
// help and version without any configuration, the last mode option winning, parse and load errors.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "cli/agent_gateway/gateway_status_file.hpp"
#include "cli/cli.hpp"
#include "tests/support/config_file_state.hpp"
#include "tests/support/free_port.hpp"
#include "tests/support/mock_openai_server.hpp"
#include "tests/support/run_process.hpp"
#include "tests/support/scripted_openclaw_gateway.hpp"
#include "tests/support/silent_server.hpp"
#include "tests/support/temp_home.hpp"
#include "tests/support/test_io.hpp"

namespace wexo::cli {
namespace runtime_reports_test {

namespace fs = std::filesystem;

// No line is indented unless it is a provider line ("  <key> (<kind>): ...") or the registry
// summary, and none carries a tab.
void expect_report_layout(const std::string& out) {
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_EQ(line.find('\t'), std::string::npos) << line;
    // An unindented line needs only the tab check. Empty lines, such as the one before
    // "Providers", stop here too.
    if (line.empty() || line[0] != ' ') continue;
    // "  llm (OpenAI-compatible): connected" passes: two spaces, a key at index 2, then " (" and
    // "): ". A third space of indentation fails the test on line[2]. A line that is just two
    // spaces reads the terminating null there, which std::string allows.
    const bool provider = line.starts_with("  ") && line[2] != ' ' && line.find(" (") != std::string::npos &&
                          line.find("): ") != std::string::npos;
    // "  None configured (<path>)" ends in ")" with no colon after it, so the provider pattern
    // does not cover it. The other summary begins with a count, so only its tail is compared.
    const bool summary = line.starts_with("  None configured (") ||
                         line.ends_with(" configured; no supported provider is available yet");
    EXPECT_TRUE(provider || summary) << "indented: \"" << line << "\"";
  }
}

// The status names the Console of the default configuration, without a token.
constexpr const char* kConsoleLine =
    "\nConsole: http://127.0.0.1:6790 (sign in with the one-time link `wexo` shows when it starts)";

// Runs the program as a child process and compares its whole output. The two sides meet through
// the files below home_.wexo() and through the environment set on home_.env(). GoogleTest builds a
// new fixture for each test, so no configuration carries over from one test to the next.
class Reports : public ::testing::Test {
 protected:
  // The expected texts are compared byte for byte and hold no colour sequences.
  Reports() { home_.env().set("NO_COLOR", "1"); }

  fs::path config_path() const { return home_.wexo() / "config.toml"; }

  // The name picks the profile: "edge.toml" is what `-p edge` loads, and the default is the file
  // read without -p. The state directory does not exist at the start of a test, so it is created
  // first; create_directories accepts one that is already there.
  void write_config(const std::string& text, const std::string& name = "config.toml") {
    fs::create_directories(home_.wexo());
    test::write_text(home_.wexo() / name, text);
  }
  // Takes the entries as JSON text already joined by commas and puts them into the array
  // unescaped. A second call in the same test stands for a new provider list.
  void write_providers(const std::string& entries) {
    fs::create_directories(home_.wexo());
    test::write_text(home_.wexo() / "providers.json", "{\"providers\":[" + entries + "]}");
  }
  // An OpenAI-compatible entry names the model of its agent, as it must to serve.
  static std::string provider(const std::string& key, const std::string& type, const std::string& url) {
    // The comma is part of the fragment, so leaving the fragment out still gives valid JSON. The
    // type is compared exactly: "OpenAI-Compatible" gets no config. With key "llm" and type
    // "openai-compatible" the entry ends in "url":"...","config":{"chatModel":"m"}}.
    const std::string config = type == "openai-compatible" ? R"(,"config":{"chatModel":"m"})" : "";
    return R"({"key":")" + key + R"(","type":")" + type + R"(","url":")" + url + R"(")" + config + "}";
  }

  // Each run goes through here, so each report gets the layout check without its test asking for
  // it.
  wexo::testing::ProcessOutcome wexo(std::vector<std::string> args) {
    wexo::testing::ProcessOutcome outcome = wexo::testing::run_process(WEXO_BINARY_PATH, args);
    // The prefix matches the titles of both reports, as "Wexo runtime doctor" begins with it too.
    // Help, version and the empty output of an early error are left out.
    if (outcome.out.starts_with("Wexo runtime")) expect_report_layout(outcome.out);
    return outcome;
  }

  // The lines both forms print before the local gateway's section.
  std::string local_status_head() const {
    // Fits a home without a config.toml: the report still names that path and falls back to the
    // default address, with both Server and gateway configured. A test that writes its own
    // configuration has to spell out its expected head. The newline before "Console" comes from
    // kConsoleLine.
    return "Wexo runtime\nConfiguration: " + config_path().string() + "\nServer: configured" + kConsoleLine +
           "\nAgent Gateway: configured\n"
           "Wexo Agent Gateway status\nState: " +
           home_.wexo().string() + "\nRuntime: http://127.0.0.1:6790\n\nProviders\n";
  }
  std::string local_doctor_head() const {
    // Unlike the status, the doctor prints no Server, Console or "Agent Gateway: configured" line
    // for a local gateway, and it says "State directory" where the status says "State".
    return "Wexo runtime doctor\nConfiguration: " + config_path().string() +
           "\nWexo Agent Gateway doctor\nState directory: " + home_.wexo().string() +
           "\nRuntime: http://127.0.0.1:6790\n\nProviders\n";
  }

  wexo::testing::TempHome home_;
  // Declared after home_, so it is destroyed before it. The mock servers the tests build on its
  // executor are locals of the test body and are gone before either member.
  wexo::testing::TestIo io_;
};

TEST_F(Reports, HelpAndVersionNeedNoHomeAndTheLastModeOptionWins) {
  // Both variables are removed, so neither can supply a home directory. Help and version have to
  // work before any path is looked up.
  home_.env().set("HOME", std::nullopt);
  home_.env().set("USERPROFILE", std::nullopt);
  const wexo::testing::ProcessOutcome help = wexo({"--help"});
  EXPECT_EQ(help.exit_status, 0);
  // help_text() is linked into this test as well, so the comparison below follows any edit of the
  // text. The fixed size does not: a change of the help has to be made here too.
  EXPECT_EQ(help.out.size(), 1297u);
  EXPECT_EQ(help.out, help_text());
  EXPECT_EQ(help.err, "");
  const wexo::testing::ProcessOutcome version = wexo({"-V"});
  EXPECT_EQ(version.exit_status, 0);
  EXPECT_EQ(version.out, "wexo 0.1.12\n");
  EXPECT_EQ(wexo({"--version", "--help"}).out, help_text());
  EXPECT_TRUE(fs::is_empty(home_.home()));

  // The runs from here on look for a configuration and need the home again.
  home_.env().set("HOME", home_.home().string());
  const wexo::testing::ProcessOutcome bogus = wexo({"--bogus"});
  EXPECT_EQ(bogus.exit_status, 1);
  EXPECT_EQ(bogus.out, "");
  EXPECT_EQ(bogus.err, "wexo: unknown option: --bogus\n");
  // A command line that fails to parse ends before the state directory is created.
  EXPECT_FALSE(fs::exists(home_.wexo()));

  // A profile named with -p must have its file, whereas the default profile may go without one, as
  // the local gateway tests below rely on.
  const wexo::testing::ProcessOutcome missing = wexo({"--status", "-p", "missing"});
  EXPECT_EQ(missing.exit_status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err,
            "wexo: Wexo configuration profile " + (home_.wexo() / "missing.toml").string() + " was not found\n");

  write_config("[server]\naddress = \"http://127.0.0.1:6790\"\n");
  // --no-browser and --server-only come last and still leave the doctor in charge: they are
  // accepted beside a mode option and do not replace it.
  const wexo::testing::ProcessOutcome doctor = wexo({"--status", "--doctor", "--no-browser", "--server-only"});
  EXPECT_EQ(doctor.exit_status, 0) << doctor.err;
  EXPECT_TRUE(doctor.out.starts_with("Wexo runtime doctor\n")) << doctor.out;
  const wexo::testing::ProcessOutcome status = wexo({"--doctor", "--status"});
  EXPECT_EQ(status.exit_status, 0) << status.err;
  // The newline matters: without it the doctor's title would match as well.
  EXPECT_TRUE(status.out.starts_with("Wexo runtime\n")) << status.out;
}

TEST_F(Reports, WithoutAGatewayBothReportOnlyTheConfiguration) {
  // A file with a [server] table and no [gateway] table means no gateway. That differs from having
  // no file at all, where a local gateway counts as configured.
  write_config("[server]\naddress = \"http://127.0.0.1:6790\"\n");
  const wexo::testing::ProcessOutcome status = wexo({"--status"});
  EXPECT_EQ(status.exit_status, 0) << status.err;
  EXPECT_EQ(status.out, "Wexo runtime\nConfiguration: " + config_path().string() + "\nServer: configured" +
                            kConsoleLine + "\nAgent Gateway: not configured\n");
  EXPECT_EQ(status.err, "");

  const wexo::testing::ProcessOutcome doctor = wexo({"--doctor"});
  EXPECT_EQ(doctor.exit_status, 0) << doctor.err;
  EXPECT_EQ(doctor.out,
            "Wexo runtime doctor\nConfiguration: " + config_path().string() + "\nAgent Gateway: not configured\n");

  // For this address the Console line carries no hint about the sign-in link, so kConsoleLine
  // cannot be used in the expected text. The profile adds a line of its own after the
  // configuration path.
  write_config("[server]\naddress = \"https://203.0.113.10\"\n", "edge.toml");
  const wexo::testing::ProcessOutcome profiled = wexo({"--status", "-p", "edge"});
  EXPECT_EQ(profiled.exit_status, 0) << profiled.err;
  EXPECT_EQ(profiled.out, "Wexo runtime\nConfiguration: " + (home_.wexo() / "edge.toml").string() +
                              "\nProfile: edge\nServer: configured\nConsole: https://203.0.113.10\n"
                              "Agent Gateway: not configured\n");
}

TEST_F(Reports, AGatewayElsewhereIsNamedAndNoProviderIsChecked) {
  // This server would answer a probe. It is listed so that its empty request log at the end shows
  // that neither report contacted a provider.
  wexo::testing::MockOpenAiServer model(io_.executor());
  write_providers(provider("llm", "openai-compatible", model.base_url() + "/v1"));
  write_config("[server]\naddress = \"http://127.0.0.1:6790\"\n\n[gateway]\naddress = \"https://203.0.113.9:7443/\"\n");
  const wexo::testing::ProcessOutcome status = wexo({"--status"});
  EXPECT_EQ(status.exit_status, 0) << status.err;
  EXPECT_EQ(status.out, "Wexo runtime\nConfiguration: " + config_path().string() + "\nServer: configured" +
                            kConsoleLine +
                            "\nAgent Gateway: configured\n"
                            "Agent Gateway location: remote (https://203.0.113.9:7443/)\n");
  const wexo::testing::ProcessOutcome doctor = wexo({"--doctor"});
  EXPECT_EQ(doctor.exit_status, 0) << doctor.err;
  EXPECT_EQ(doctor.out, "Wexo runtime doctor\nConfiguration: " + config_path().string() +
                            "\nAgent Gateway: remote (https://203.0.113.9:7443/)\n");
  EXPECT_TRUE(model.requests().empty());
}

TEST_F(Reports, ALocalGatewayShowsItsStateProvidersAndSession) {
  // Nothing has been written yet, so this run covers the defaults: the provider section names the
  // file it would read, and the exit status is still 0.
  const wexo::testing::ProcessOutcome empty = wexo({"--status"});
  EXPECT_EQ(empty.exit_status, 0) << empty.err;
  EXPECT_EQ(empty.out, local_status_head() + "  None configured (" + (home_.wexo() / "providers.json").string() +
                           ")\nSession: not established\n");
  EXPECT_EQ(empty.err, "");

  wexo::testing::MockOpenAiServer model(io_.executor());
  // Three kinds of entry: a known type this build cannot run, one that answers, and an unknown
  // type. The last gets no line at all in the report, not even an error.
  write_providers(provider("big", "llama", "") + "," + provider("llm", "openai-compatible", model.base_url() + "/v1") +
                  "," + provider("odd", "unknown-kind", "http://127.0.0.1:9"));
  const wexo::testing::ProcessOutcome listed = wexo({"--status"});
  EXPECT_EQ(listed.exit_status, 0) << listed.err;
  EXPECT_EQ(listed.out, local_status_head() +
                            "  big (Llama): unavailable in this Wexo build\n"
                            "  llm (OpenAI-compatible): connected\n"
                            "Session: not established\n");
  // One status run probes the provider once. The run before it had no providers, so it adds
  // nothing to the count.
  EXPECT_EQ(model.requests_to(wexo::testing::MockRoute::models).size(), 1u);
}

// An entry its server answers for, that names no model, cannot serve: both reports say why
// instead of "connected"; a port-0 Server's Console is named as such.
TEST_F(Reports, AnEntryWithoutAModelNeedsConfigurationAndPortZeroIsNamed) {
  wexo::testing::MockOpenAiServer model(io_.executor());
  // Written by hand because provider() would add a chatModel to this type.
  write_providers(R"({"key":"lm-studio","type":"openai-compatible","url":")" + model.base_url() + R"(/v1"})");
  const std::string line =
      "  lm-studio (OpenAI-compatible): needs configuration: OpenAI-compatible provider lm-studio requires "
      "config.chatModel or config.embeddingModel\n";
  for (const char* mode : {"--status", "--doctor"}) {
    const wexo::testing::ProcessOutcome report = wexo({mode});
    EXPECT_EQ(report.exit_status, 0) << report.err;
    // The mode is turned into a std::string so that the texts are compared, not the pointers.
    const std::string head = std::string(mode) == "--status" ? local_status_head() : local_doctor_head();
    EXPECT_EQ(report.out, head + line + "Session: not established\n");
  }
  // Written only after the loop, since both heads expect the default address. The slash at the end
  // of the address is not repeated in the Console line.
  write_config("[server]\naddress = \"http://127.0.0.1:0/\"\n");
  const wexo::testing::ProcessOutcome status = wexo({"--status"});
  EXPECT_EQ(status.exit_status, 0) << status.err;
  EXPECT_NE(status.out.find("\nConsole: http://127.0.0.1:0 (port 0: a free port at each start; `wexo` shows it with "
                            "a one-time sign-in link)\n"),
            std::string::npos)
      << status.out;
  EXPECT_EQ(status.out.find("console_token"), std::string::npos);
}

// A gateway of the profile running (here: this test process) left its last status, which --status
// shows after the session; one whose process has ended is not shown.
TEST_F(Reports, TheStatusOfARunningGatewayFollowsItsSession) {
  const std::string head = local_status_head() + "  None configured (" + (home_.wexo() / "providers.json").string() +
                           ")\nSession: not established\n";
  GatewayStatusFile file(gateway_status_file_path(home_.wexo(), "default"));
  file.record(gateway::RelayStatus::connected, "");
  file.record(gateway::RelayStatus::degraded,
              "Trace uploads are failing: 3 trace records dropped from the full upload queue");
  // The child reads the file from disk, so both records must be there before it starts. Of the
  // two, only the later one, degraded, is shown.
  file.wait_written();
  const wexo::testing::ProcessOutcome degraded = wexo({"--status"});
  EXPECT_EQ(degraded.exit_status, 0) << degraded.err;
  EXPECT_EQ(degraded.out,
            head + "Relay: degraded: Trace uploads are failing: 3 trace records dropped from the full upload queue\n");

  // With an empty message the line ends after the state, without a second colon.
  file.record(gateway::RelayStatus::connected, "");
  file.wait_written();
  EXPECT_EQ(wexo({"--status"}).out, head + "Relay: connected\n");

  // A process that has ended: the gateway is not running any more.
  const wexo::testing::ProcessOutcome ended = wexo::testing::run_process("/bin/sh", {"-c", "echo $$"});
  // `$$` is the shell's own process id, and run_process hands over its output once the shell has
  // ended. The newline from echo is cut off, since the id goes into the JSON as a number.
  const std::string pid = ended.out.substr(0, ended.out.find('\n'));
  // Replaces the file this process recorded. The state is one that would be shown for a live
  // process, so the absent Relay line comes from the process id alone.
  test::write_text(gateway_status_file_path(home_.wexo(), "default"),
                   R"({"message":"","pid":)" + pid + R"(,"state":"degraded"})");
  EXPECT_EQ(wexo({"--status"}).out, head);
}

TEST_F(Reports, DisabledProvidersAreListedAndCheckedAndTypesCompareExactly) {
  wexo::testing::MockOpenAiServer model(io_.executor());
  // Written by hand because provider() has no way to set "enabled".
  write_providers(R"({"key":"off","type":"openai-compatible","enabled":false,"url":")" + model.base_url() +
                  R"(/v1","config":{"chatModel":"m"}},)" +
                  provider("caps", "OpenAI-Compatible", model.base_url() + "/v1"));
  for (const char* mode : {"--status", "--doctor"}) {
    const wexo::testing::ProcessOutcome report = wexo({mode});
    EXPECT_EQ(report.exit_status, 0) << report.err;
    const std::string head = std::string(mode) == "--status" ? local_status_head() : local_doctor_head();
    EXPECT_EQ(report.out, head + "  off (OpenAI-compatible): connected\nSession: not established\n");
  }
  // The disabled one, once per report; the capitalised type is no OpenAI-compatible provider.
  EXPECT_EQ(model.requests_to(wexo::testing::MockRoute::models).size(), 2u);

  // With no supported entry left, the summary takes the place of the provider lines and counts the
  // unsupported one. Beside a supported entry, as above, it goes unmentioned.
  write_providers(provider("caps", "OpenAI-Compatible", model.base_url() + "/v1"));
  const wexo::testing::ProcessOutcome unsupported = wexo({"--status"});
  EXPECT_EQ(unsupported.out,
            local_status_head() + "  1 configured; no supported provider is available yet\nSession: not established\n");
}

TEST_F(Reports, TheDoctorAsksEachAnsweringOpenClawGatewayForItsAgents) {
  wexo::testing::ScriptedOpenClawGateway ready(io_.executor());
  ready.set_default(wexo::testing::OpenClawRoute::models,
                    {.body = R"({"data":[{"id":"openclaw/main"},{"id":"openclaw/helper","name":"Helper"}]})"});
  wexo::testing::ScriptedOpenClawGateway broken(io_.executor());
  // This gateway still counts as connected, because the provider line rests on the health check.
  // The unusable agent list only shows in the doctor's second section.
  broken.set_default(wexo::testing::OpenClawRoute::models, {.body = "<html>", .content_type = "text/html"});
  const std::string offline = "http://127.0.0.1:" + std::to_string(wexo::testing::free_loopback_port());
  // The four entries lead to four outcomes: agents listed, agents unavailable, nothing listening
  // on the port, and an https URL, which needs configuration even though its host is loopback.
  write_providers(provider("oc-ready", "openclaw", ready.url()) + "," +
                  provider("oc-broken", "openclaw", broken.url()) + "," + provider("oc-offline", "openclaw", offline) +
                  "," + provider("oc-remote", "openclaw", "https://127.0.0.1:18789"));

  const wexo::testing::ProcessOutcome doctor = wexo({"--doctor"});
  EXPECT_EQ(doctor.exit_status, 0) << doctor.err;
  // The provider lines come first, then the session, then one OpenClaw line for each entry in the
  // order of the file. The two ids in the scripted answer make "2 agents".
  EXPECT_EQ(doctor.out, local_doctor_head() +
                            "  oc-ready (OpenClaw): connected at 127.0.0.1:" + std::to_string(ready.port()) +
                            "\n"
                            "  oc-broken (OpenClaw): connected at 127.0.0.1:" +
                            std::to_string(broken.port()) +
                            "\n"
                            "  oc-offline (OpenClaw): offline\n"
                            "  oc-remote (OpenClaw): needs configuration\n"
                            "Session: not established\n"
                            "OpenClaw provider oc-ready: ready (2 agents)\n"
                            "OpenClaw provider oc-broken: unavailable (OpenClaw agent discovery is unavailable; enable "
                            "gateway.http.endpoints.chatCompletions)\n"
                            "OpenClaw provider oc-offline: start its Gateway on loopback.\n"
                            "OpenClaw provider oc-remote: use a loopback URL such as http://127.0.0.1:18789\n");
  EXPECT_EQ(ready.requests_to(wexo::testing::OpenClawRoute::models).size(), 1u);

  // The status form checks health only.
  const wexo::testing::ProcessOutcome status = wexo({"--status"});
  EXPECT_EQ(status.exit_status, 0) << status.err;
  EXPECT_EQ(status.out.find("OpenClaw provider "), std::string::npos) << status.out;
  EXPECT_EQ(ready.requests_to(wexo::testing::OpenClawRoute::models).size(), 1u);
  // One health check from the doctor and one from the status, while the count of agent requests
  // stays at the doctor's one.
  EXPECT_EQ(ready.requests_to(wexo::testing::OpenClawRoute::health).size(), 2u);
}

TEST_F(Reports, ProvidersAreProbedOneAfterAnotherAndAnOfflineOneIsNoFailure) {
  wexo::testing::SilentServer silent;
  wexo::testing::MockOpenAiServer model(io_.executor());
  // The silent provider is listed first, so the report has to get past it before it can print the
  // line of the one that answers.
  write_providers(provider("slow", "openai-compatible", "http://127.0.0.1:" + std::to_string(silent.port()) + "/v1") +
                  "," + provider("fast", "openai-compatible", model.base_url() + "/v1"));
  const wexo::testing::ProcessOutcome status = wexo({"--status"});
  EXPECT_EQ(status.exit_status, 0) << status.err;
  EXPECT_EQ(status.out, local_status_head() +
                            "  slow (OpenAI-compatible): offline\n"
                            "  fast (OpenAI-compatible): connected\n"
                            "Session: not established\n");
}

TEST_F(Reports, AnErrorAfterSomeLinesKeepsThemAndEndsWithStatusOne) {
  // Five characters, below the minimum of 16.
  home_.env().set("WEXO_AGENT_GATEWAY_BOOTSTRAP_TOKEN", "short");
  const wexo::testing::ProcessOutcome status = wexo({"--status"});
  EXPECT_EQ(status.exit_status, 1);
  // The output stops just before the local gateway's own section, where local_status_head() would
  // go on with "Wexo Agent Gateway status". What was printed by then stays on stdout, and the
  // error goes to stderr alone.
  EXPECT_EQ(status.out, "Wexo runtime\nConfiguration: " + config_path().string() + "\nServer: configured" +
                            kConsoleLine + "\nAgent Gateway: configured\n");
  EXPECT_EQ(status.err, "wexo: WEXO_AGENT_GATEWAY_BOOTSTRAP_TOKEN must contain 16-512 characters\n");

  const wexo::testing::ProcessOutcome doctor = wexo({"--doctor"});
  EXPECT_EQ(doctor.exit_status, 1);
  // The doctor has printed less by the time it fails, as it has no Server, Console or gateway line
  // before that section.
  EXPECT_EQ(doctor.out, "Wexo runtime doctor\nConfiguration: " + config_path().string() + "\n");
  EXPECT_EQ(doctor.err, "wexo: WEXO_AGENT_GATEWAY_BOOTSTRAP_TOKEN must contain 16-512 characters\n");
}

}  // namespace runtime_reports_test
}  // namespace wexo::cli
