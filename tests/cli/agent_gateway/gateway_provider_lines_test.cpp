#include "cli/agent_gateway/provider_lines.hpp"

#include <gtest/gtest.h>

#include "cli/agent_gateway/provider_labels.hpp"
#include "common/json/reader.hpp"
#include "gateway/providers/openai_compatible_provider.hpp"
#include "runtime/providers/provider_discovery.hpp"
#include "tests/cli/agent_gateway/agent_gateway_test_support.hpp"
#include "tests/support/free_port.hpp"
#include "tests/support/mock_openai_server.hpp"
#include "tests/support/scripted_openclaw_gateway.hpp"
#include "tests/support/test_io.hpp"

namespace wexo::cli {
namespace gateway_provider_lines_test {

using namespace testing_support;
using openclaw::OpenClawProbeReport;
using openclaw::OpenClawProbeStatus;

// The type is kept exactly as given, so tests can pass misspelled or unknown ones. The
// configuration is an empty object.
gateway::ResolvedAgentProvider provider(std::string key, std::string type) {
  gateway::ResolvedAgentProvider entry;
  entry.key = std::move(key);
  entry.type = std::move(type);
  entry.config = Json::object();
  return entry;
}

// The providers are set directly; the path is there because the line for an empty registry prints
// it.
gateway::GatewayEnrollmentSettings registry(std::vector<gateway::ResolvedAgentProvider> providers) {
  gateway::GatewayEnrollmentSettings settings;
  settings.providers_registry_path = "/home/me/.wexo/providers.json";
  settings.registry = std::move(providers);
  return settings;
}

const openclaw::OpenClawEndpoint kEndpoint{"127.0.0.1", 18789};

// Each case compares the complete output, so an additional line or a missing newline fails too.
TEST(ProviderLines, OneLinePerOutcome) {
  struct Case {
    // A callable and not a text, because the printing must happen later, inside capture().
    std::function<void()> print;
    std::string line;
  };
  const Case cases[] = {
      {[] {
         print_openclaw_provider_line("oc", {OpenClawProbeStatus::Online, std::nullopt, kEndpoint});
       },
       "  oc (OpenClaw): connected at 127.0.0.1:18789\n"},
      {[] {
         // An IPv6 host is joined to the port as it is, without brackets.
         print_openclaw_provider_line("oc", {OpenClawProbeStatus::Online, std::nullopt, {"::1", 9000}});
       },
       "  oc (OpenClaw): connected at ::1:9000\n"},
      {[] {
         // The reason "refused" is left out of the line; it goes to the debug log, as the next
         // test shows.
         print_openclaw_provider_line("oc", {OpenClawProbeStatus::Offline, "refused", kEndpoint});
       },
       "  oc (OpenClaw): offline\n"},
      {[] {
         // An unsupported configuration has no usable endpoint, so the placeholder host and port
         // must not show up in the line.
         print_openclaw_provider_line("oc", {OpenClawProbeStatus::Unsupported, "remote", {"invalid", 0}});
       },
       "  oc (OpenClaw): needs configuration\n"},
      {[] { print_openai_compatible_provider_line("llm", std::nullopt); }, "  llm (OpenAI-compatible): connected\n"},
      {[] { print_openai_compatible_provider_line("llm", "provider probe failed: HTTP 500"); },
       "  llm (OpenAI-compatible): offline\n"},
      {[] {
         // One line for each llama entry, in registry order; the whisper entry between them is
         // skipped. The next case is the reverse.
         print_llama_unavailable(
             registry({provider("l1", "llama"), provider("w", "local-whisper"), provider("l2", "llama")}));
       },
       "  l1 (Llama): unavailable in this Wexo build\n  l2 (Llama): unavailable in this Wexo build\n"},
      {[] {
         print_local_whisper_unavailable(registry({provider("l1", "llama"), provider("w", "local-whisper")}));
       },
       "  w (Local Whisper): unavailable in this Wexo build\n"},
      {[] { print_provider_registry_summary(registry({})); }, "  None configured (/home/me/.wexo/providers.json)\n"},
      {[] {
         // The count covers all entries, including types that are not supported: two entries give
         // "2 configured".
         print_provider_registry_summary(registry({provider("a", "ollama"), provider("b", "vllm")}));
       },
       "  2 configured; no supported provider is available yet\n"},
  };
  for (const Case& c : cases) {
    const Printed printed = capture(c.print);
    EXPECT_EQ(printed.out, c.line);
    EXPECT_EQ(printed.err, "");
  }
}

// The reason for a failure is missing from the printed line, so the log is where a user finds it.
// Usable providers must log nothing, which is checked before the failing ones are printed, because
// the log text accumulates.
TEST(ProviderLines, UnusableProvidersAreLoggedAtDebugWithTheReason) {
  GatewayDebugLog log;
  // capture() is used here to keep the lines out of the test output; its result is ignored.
  capture([] {
    print_openclaw_provider_line("oc", {OpenClawProbeStatus::Online, std::nullopt, kEndpoint});
    print_openai_compatible_provider_line("up", std::nullopt);
  });
  EXPECT_EQ(log.text(), "");
  capture([] {
    print_openclaw_provider_line("oc",
                                 {OpenClawProbeStatus::Offline, std::string(openclaw::kOpenClawUnhealthy), kEndpoint});
    // The event for an unsupported configuration has no endpoint field, unlike the offline event.
    print_openclaw_provider_line("oc2", {OpenClawProbeStatus::Unsupported, "only local hosts", {"invalid", 0}});
    print_openai_compatible_provider_line("llm", "provider probe failed: HTTP 500");
  });
  const std::string text = log.text();
  for (const char* event :
       {"[wexo::gateway] [debug] OpenClaw provider is offline provider_id=oc endpoint=127.0.0.1:18789 "
        "reason=Gateway responded without healthy status\n",
        "[wexo::gateway] [debug] OpenClaw provider configuration is unsupported provider_id=oc2 "
        "reason=only local hosts\n",
        "[wexo::gateway] [debug] OpenAI-compatible provider is offline provider_id=llm "
        "reason=provider probe failed: HTTP 500\n"}) {
    // Each event is searched for anywhere in the log, so their order is not fixed by this test.
    EXPECT_NE(text.find(event), std::string::npos) << event << "\nin:\n" << text;
  }
}

// The lines after real probes: the OpenClaw stand-in answering 503, a remote OpenClaw URL (no
// request), the mock model server and a closed port.
TEST(ProviderLines, AfterRealProbes) {
  wexo::testing::TestIo io;
  wexo::testing::ScriptedOpenClawGateway openclaw_gateway(io.executor());
  openclaw_gateway.script(wexo::testing::OpenClawRoute::health, {503, R"({"ok":false})"});
  wexo::testing::MockOpenAiServer model_server(io.executor());
  // The refused probe depends on this port staying unused until that call.
  const std::uint16_t closed = wexo::testing::free_loopback_port();

  GatewayDebugLog log;
  const auto unhealthy = io.run(openclaw::check_openclaw_health(openclaw_gateway.url()));
  // Refused because the host is not local. The address belongs to a range reserved for
  // documentation, so no real gateway is meant to answer there.
  const auto remote = io.run(openclaw::check_openclaw_health("http://192.0.2.1:18789"));
  const auto served = io.run(runtime::probe_provider_models(model_server.base_url() + "/v1", std::nullopt));
  const auto refused =
      io.run(runtime::probe_provider_models("http://127.0.0.1:" + std::to_string(closed) + "/v1", std::nullopt));
  ASSERT_TRUE(served.has_value()) << served.error();
  ASSERT_FALSE(refused.has_value());

  const Printed printed = capture([&] {
    print_openclaw_provider_line("oc", unhealthy);
    print_openclaw_provider_line("far", remote);
    print_openai_compatible_provider_line("mock", std::nullopt);
    // The error of the real probe is passed on as the reason, and comes back in the last log
    // check.
    print_openai_compatible_provider_line("gone", refused.error());
  });
  EXPECT_EQ(printed.out,
            "  oc (OpenClaw): offline\n  far (OpenClaw): needs configuration\n"
            "  mock (OpenAI-compatible): connected\n  gone (OpenAI-compatible): offline\n");
  // The health probe made exactly one request; a 503 is not tried again.
  EXPECT_EQ(openclaw_gateway.requests().size(), 1u);
  const std::string text = log.text();
  EXPECT_NE(text.find("OpenClaw provider is offline provider_id=oc endpoint=127.0.0.1:" +
                      std::to_string(openclaw_gateway.port()) + " reason=Gateway responded without healthy status"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("OpenClaw provider configuration is unsupported provider_id=far "
                      "reason=only local OpenClaw Gateway hosts are supported"),
            std::string::npos)
      << text;
  // Compared up to the prefix, since the rest depends on how the connection failed.
  EXPECT_NE(text.find("OpenAI-compatible provider is offline provider_id=gone reason=provider probe failed: "),
            std::string::npos)
      << text;
}

// One supported entry among others is enough, and an empty registry has none. Types must match
// exactly: "OpenClaw" fails on its capitals and "openclaw " on the trailing space.
TEST(SupportedProviders, OnlyTheFourKnownTypesExactly) {
  struct Case {
    std::vector<std::string> types;
    bool supported;
  };
  const Case cases[] = {
      {{}, false},
      {{"ollama", "vllm"}, false},
      {{"OpenClaw", "openclaw "}, false},
      {{"ollama", "openclaw"}, true},
      {{"llama"}, true},
      {{"local-whisper"}, true},
      {{"openai-compatible"}, true},
  };
  for (const Case& c : cases) {
    std::vector<gateway::ResolvedAgentProvider> providers;
    // The key is built from the size before the push, so two types get the keys p0 and p1.
    for (const auto& type : c.types) providers.push_back(provider("p" + std::to_string(providers.size()), type));
    EXPECT_EQ(has_supported_provider(registry(providers)), c.supported) << ::testing::PrintToString(c.types);
  }
}

// Varies the metadata alone. The text must be valid JSON, but it need not be an object: arrays and
// null are used below.
protocol::AgentDescriptor described(std::string_view metadata) {
  return protocol::AgentDescriptor{"agent", "Agent", json::read_json(metadata).value()};
}

// The first descriptor comes from the real provider builder, so this also checks that the metadata
// it announces is what the labels read. The three OpenClaw descriptors differ in key or model but
// share one label, so four descriptors give two labels.
TEST(RuntimeProviderLabels, FromAnnouncedProviders) {
  gateway::AgentProviderDefinition local;
  local.key = "local-llm";
  local.type = "openai-compatible";
  local.url = "http://127.0.0.1:8080/v1";
  local.config = Json::object({{"chatModel", "qwen"}});
  auto announced = gateway::build_openai_compatible_provider(local);
  ASSERT_TRUE(announced.has_value()) << announced.error();
  const std::vector<protocol::AgentDescriptor> descriptors = {
      announced->descriptor,
      described(R"({"providerKey":"oc","providerType":"openclaw"})"),
      described(R"({"providerKey":"oc","providerType":"openclaw","model":"b"})"),
      described(R"({"providerKey":"oc2","providerType":"openclaw"})"),
  };
  EXPECT_EQ(runtime_provider_labels(descriptors), (std::vector<std::string>{"OpenAI-compatible (local)", "OpenClaw"}));
}

TEST(RuntimeProviderLabels, OneDescriptorEach) {
  struct Case {
    std::string metadata;
    // Absent means the descriptor adds no label at all, which is different from the label
    // "unknown".
    std::optional<std::string> label;
  };
  // A known `localProviderType` decides first, matched exactly; "OpenClaw" or 7 falls through to
  // `providerType`. That text is trimmed, so " gpu " gives "gpu". A missing or non-string value
  // gives "unknown", while a blank one, one of 49 characters or one with a tab or control
  // character inside gives no label. For openai-compatible, anything but the exact string "local"
  // counts as remote.
  const Case cases[] = {
      {R"({"localProviderType":"llama","providerType":"x"})", "llama.cpp"},
      {R"({"localProviderType":"openclaw"})", "OpenClaw"},
      {R"({"localProviderType":"local-whisper"})", "whisper.cpp"},
      {R"({"localProviderType":"openai-compatible","executionLocation":"local"})", "OpenAI-compatible (local)"},
      {R"({"localProviderType":"openai-compatible"})", "OpenAI-compatible (remote)"},
      {R"({"localProviderType":"openai-compatible","executionLocation":"Local"})", "OpenAI-compatible (remote)"},
      {R"({"localProviderType":"openai-compatible","executionLocation":true})", "OpenAI-compatible (remote)"},
      {R"({"localProviderType":"OpenClaw","providerType":"wexo-runtime"})", "wexo-runtime"},
      {R"({"localProviderType":"OpenClaw","providerType":"openclaw"})", "OpenClaw"},
      {R"({"localProviderType":7,"providerType":" gpu "})", "gpu"},
      {R"({"providerType":5})", "unknown"},
      {R"({})", "unknown"},
      {R"([])", "unknown"},
      {R"(null)", "unknown"},
      {R"({"providerType":"   "})", std::nullopt},
      {R"({"providerType":")" + std::string(48, 'x') + R"("})", std::string(48, 'x')},
      {R"({"providerType":")" + std::string(49, 'x') + R"("})", std::nullopt},
      {R"({"providerType":"two\twords"})", std::nullopt},
      {R"({"providerType":"a\u0085b"})", std::nullopt},
      {R"({"providerType":"\u00a0gpu\u0085"})", "gpu"},
  };
  for (const Case& c : cases) {
    const std::vector<protocol::AgentDescriptor> one = {described(c.metadata)};
    // No label is expected as an empty list, not as a list with an empty string.
    const auto expected = c.label ? std::vector<std::string>{*c.label} : std::vector<std::string>{};
    EXPECT_EQ(runtime_provider_labels(one), expected) << c.metadata;
  }
  EXPECT_TRUE(runtime_provider_labels({}).empty());
}

}  // namespace gateway_provider_lines_test
}  // namespace wexo::cli
