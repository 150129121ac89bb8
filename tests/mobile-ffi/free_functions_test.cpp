// The five free functions called through the loaded library, with their exact result bytes.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "common/async/io_runtime.hpp"
#include "gateway/openclaw/health_probe.hpp"
#include "mobile-ffi/boundary/nested_reader.hpp"
#include "tests/mobile-ffi/loaded_library.hpp"
#include "tests/support/free_port.hpp"
#include "tests/support/scripted_openclaw_gateway.hpp"

namespace wexo::testing {
namespace free_functions_test {

using mobile_ffi::NestedReader;
using NoArgument = ByteBuffer(CallStatus*);
using StringArgument = ByteBuffer(ByteBuffer, CallStatus*);

std::string length_prefixed(std::string_view text) {
  std::string out(4, '\0');
  out[3] = static_cast<char>(text.size());
  return out + std::string(text);
}

// The encoded WexoRuntimeError of a failed call.
std::string encoded_error(int variant, std::string_view message) {
  return std::string{'\0', '\0', '\0', static_cast<char>(variant)} + length_prefixed(message);
}

struct Outcome {
  int code = 0;
  std::string bytes;  // the result, or the error buffer when code != 0
};

Outcome call(std::string_view item) {
  LoadedLibrary& lib = LoadedLibrary::get();
  CallStatus status = fresh_status();
  const ByteBuffer out = lib.fn<NoArgument>(ffi_name("fn_func_" + std::string(item)))(&status);
  if (status.code != 0) return {status.code, lib.take_error(status)};
  return {0, lib.take(out)};
}

Outcome call(std::string_view item, std::string_view argument) {
  LoadedLibrary& lib = LoadedLibrary::get();
  CallStatus status = fresh_status();
  const ByteBuffer out =
      lib.fn<StringArgument>(ffi_name("fn_func_" + std::string(item)))(lib.buffer(argument), &status);
  if (status.code != 0) {
    EXPECT_EQ(out.data, nullptr);
    return {status.code, lib.take_error(status)};
  }
  return {0, lib.take(out)};
}

TEST(MobileFreeFunctions, DefaultConfig) {
  const Outcome config = call("default_wexo_runtime_config");
  ASSERT_EQ(config.code, 0);
  EXPECT_EQ(config.bytes, length_prefixed("http://127.0.0.1:6790") + length_prefixed("http://127.0.0.1:18789"));
}

TEST(MobileFreeFunctions, GeneratedIdentitiesAreNewEachTime) {
  std::optional<std::string> first_id;
  for (int i = 0; i < 2; ++i) {
    const Outcome identity = call("generate_wexo_gateway_identity");
    ASSERT_EQ(identity.code, 0);
    NestedReader in(as_bytes(identity.bytes));
    const std::string machine_id = in.string().value();
    const std::string public_key = in.string().value();
    const std::string private_key = in.string().value();
    ASSERT_TRUE(in.finish().has_value());
    EXPECT_EQ(machine_id.size(), 72u);
    EXPECT_EQ(machine_id.rfind("machine-", 0), 0u);
    EXPECT_EQ(machine_id.find_first_not_of("0123456789abcdef", 8), std::string::npos);
    EXPECT_EQ(public_key.size(), 43u);
    EXPECT_FALSE(private_key.empty());
    if (first_id) {
      EXPECT_NE(*first_id, machine_id);
    }
    first_id = machine_id;
  }
}

TEST(MobileFreeFunctions, AgentGatewayWebSocketUrl) {
  struct Case {
    std::string server_url;
    int code;
    std::string text;  // the URL, or the InvalidConfig message
  };
  const Case cases[] = {
      {"http://localhost/base/", 0, "ws://localhost/base/v1/agent-gateway/connect"},
      {"https://wexo.example.com", 0, "wss://wexo.example.com/v1/agent-gateway/connect"},
      {"http://127.0.0.1:6790", 0, "ws://127.0.0.1:6790/v1/agent-gateway/connect"},
      {"http://example.com", 1,
       "Remote Wexo Server addresses must use https so agent gateway credentials are encrypted"},
      {"https://example.com/?a=1", 1, "Wexo Server address must not include credentials, a query, or a fragment"},
      {"ftp://example.com", 1, "Wexo Server address must use http or https"},
      {"not a url", 1, "Wexo Server address must be a valid HTTP or HTTPS URL"},
  };
  for (const Case& c : cases) {
    const Outcome url = call("wexo_agent_gateway_websocket_url", c.server_url);
    ASSERT_EQ(url.code, c.code) << c.server_url << ": " << url.bytes;
    EXPECT_EQ(url.bytes, c.code == 0 ? c.text : encoded_error(1, c.text)) << c.server_url;
  }
}

TEST(MobileFreeFunctions, ParseOpenClawEndpoint) {
  struct Case {
    std::string url;
    int code;
    std::string bytes;
  };
  const Case cases[] = {
      {"http://127.0.0.1", 0, length_prefixed("127.0.0.1") + "\x49\x65"},
      {"http://localhost", 0, length_prefixed("localhost") + "\x49\x65"},
      {"http://[::1]:9000/", 0, length_prefixed("::1") + "\x23\x28"},
      {"https://127.0.0.1", 1, encoded_error(1, "only local http:// OpenClaw Gateway URLs are supported")},
      {"http://gateway.example.com", 1, encoded_error(1, "only local OpenClaw Gateway hosts are supported")},
  };
  for (const Case& c : cases) {
    const Outcome endpoint = call("parse_wexo_openclaw_endpoint", c.url);
    EXPECT_EQ(endpoint.code, c.code) << c.url;
    EXPECT_EQ(endpoint.bytes, c.bytes) << c.url;
  }
  // The exact bytes of the documented example: 00 00 00 09, "127.0.0.1", 49 65.
  EXPECT_EQ(call("parse_wexo_openclaw_endpoint", "http://127.0.0.1").bytes.size(), 15u);
}

struct ProbeReport {
  std::string host;
  std::uint16_t port = 0;
  std::int32_t status = 0;
  std::optional<std::string> message;
};

ProbeReport probe(std::string_view url) {
  const Outcome outcome = call("probe_wexo_openclaw_gateway", url);
  EXPECT_EQ(outcome.code, 0) << outcome.bytes;
  NestedReader in(as_bytes(outcome.bytes));
  ProbeReport report;
  report.host = in.string().value();
  report.port = in.u16().value();
  report.status = in.variant("WexoProbeStatus", 3).value();
  report.message = in.optional_string().value();
  EXPECT_TRUE(in.finish().has_value());
  return report;
}

constexpr std::int32_t kOnline = 1, kOffline = 2, kUnsupported = 3;

TEST(MobileFreeFunctions, ProbeOfARefusedAddressIsUnsupported) {
  const ProbeReport report = probe("https://127.0.0.1:18789");
  EXPECT_EQ(report.host, "invalid");
  EXPECT_EQ(report.port, 0);
  EXPECT_EQ(report.status, kUnsupported);
  EXPECT_EQ(report.message, "only local http:// OpenClaw Gateway URLs are supported");
}

TEST(MobileFreeFunctions, ProbeAgainstTheStandInGateway) {
  async::IoRuntime io(2);
  io.start();
  ScriptedOpenClawGateway gateway(io.executor());
  struct Case {
    OpenClawReply reply;
    std::int32_t status;
    std::optional<std::string> message;  // "*": any text
  };
  const Case cases[] = {
      {{.status = 204, .body = ""}, kOnline, std::nullopt},
      {{.status = 200, .body = "not json"}, kOnline, std::nullopt},
      {{.status = 404}, kOffline, "Gateway responded without healthy status"},
      {{.status = 503}, kOffline, "Gateway responded without healthy status"},
      {{.status = 200, .delay = std::chrono::seconds(4)}, kOffline, "*"},
  };
  for (const Case& c : cases) {
    gateway.script(OpenClawRoute::health, c.reply);
    const auto started = std::chrono::steady_clock::now();
    const ProbeReport report = probe(gateway.url());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(3500));
    EXPECT_EQ(report.host, "127.0.0.1");
    EXPECT_EQ(report.port, gateway.port());
    EXPECT_EQ(report.status, c.status) << c.reply.status;
    if (c.message == "*") {
      ASSERT_TRUE(report.message.has_value());
      EXPECT_FALSE(report.message->empty());
    } else {
      EXPECT_EQ(report.message, c.message) << c.reply.status;
    }
  }
  const auto requests = gateway.requests_to(OpenClawRoute::health);
  ASSERT_EQ(requests.size(), std::size(cases));
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/health");
  gateway.stop();
}

TEST(MobileFreeFunctions, ProbeOfAClosedPortCarriesTheClientText) {
  const std::string url = "http://127.0.0.1:" + std::to_string(free_loopback_port());
  const ProbeReport report = probe(url);
  EXPECT_EQ(report.status, kOffline);
  async::IoRuntime io(1);
  io.start();
  const openclaw::OpenClawProbeReport direct = io.block_on(openclaw::check_openclaw_health(url));
  ASSERT_TRUE(direct.message.has_value());
  EXPECT_EQ(report.message, direct.message);
}

}  // namespace free_functions_test
}  // namespace wexo::testing
