// WexoEmbeddedGateway through the loaded library, as the app's bindings call it: the configuration
// record, the status record, a boolean argument that cannot be read, and one start and stop.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "gateway/identity/machine_identity.hpp"
#include "tests/mobile-ffi/runtime_host.hpp"
#include "tests/support/free_port.hpp"
#include "tests/support/temp_dir.hpp"

namespace wexo::testing {
namespace gateway_abi_test {

using namespace std::chrono_literals;

TEST(MobileGatewayAbi, ConstructorStatusStartAndStop) {
  HostRuntime runtime;
  ASSERT_EQ(HostRuntime::create("project-1", &runtime).code, 0);
  TempDir dir;
  const std::string server = "http://127.0.0.1:" + std::to_string(free_loopback_port());
  const std::string path = (dir.path() / "gateway.sqlite").string();

  // A record that is cut short cannot be read; a refused configuration is the item's error.
  const Reply cut = call_export<std::uint64_t>("fn_constructor_wexoembeddedgateway_new", runtime.clone(),
                                               text(nested_string(server)));
  EXPECT_EQ(cut.code, 2);
  EXPECT_EQ(cut.bytes.rfind("Failed to convert arg 'config':\nnot enough bytes remaining in buffer", 0), 0u)
      << cut.bytes;
  const Reply refused = call_export<std::uint64_t>("fn_constructor_wexoembeddedgateway_new", runtime.clone(),
                                                   text(config_record(server, path, "[]")));
  EXPECT_EQ(refused.code, 1);
  const HostError refusal = read_error(refused);
  EXPECT_EQ(refusal.variant, 1);
  EXPECT_EQ(refusal.message, "gateway metadata must be a JSON object");

  const Reply created = call_export<std::uint64_t>("fn_constructor_wexoembeddedgateway_new", runtime.clone(),
                                                   text(config_record(server, path, "{}")));
  ASSERT_EQ(created.code, 0) << created.bytes;
  ASSERT_NE(created.number, 0u);
  const HostGateway gateway(created.number);
  const Reply fresh = gateway.call<ByteBuffer>("status");
  ASSERT_EQ(fresh.code, 0);
  EXPECT_EQ(fresh.bytes, be32(1) + std::string(4, '\0'));  // Stopped, nothing else

  const std::string key = gateway::MachineIdentity::generate().value().private_key_pkcs8;
  const Reply bad_flag =
      gateway.call<void>("start_with_monitor_io", text(key), text(none()), text(none()), static_cast<std::int8_t>(2));
  EXPECT_EQ(bad_flag.code, 2);
  EXPECT_EQ(bad_flag.bytes, "Failed to convert arg 'capture_monitor_io':\nunexpected byte for Boolean");
  const HostError bad_key = read_error(gateway.call<void>("start", text("nope"), text(none()), text(none())));
  EXPECT_EQ(bad_key.variant, 2);
  EXPECT_EQ(bad_key.message, "Gateway machine private key is invalid");
  const HostError bad_token =
      read_error(gateway.call<void>("start", text(key), text(some("wexo_gc_short")), text(none())));
  EXPECT_EQ(bad_token.message, "invalid Gateway Device Token");

  ASSERT_EQ(
      gateway.call<void>("start_with_monitor_io", text(key), text(none()), text(none()), static_cast<std::int8_t>(1))
          .code,
      0);
  // Nothing listens on the port: the worker reports its failed connection and retries.
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  while (gateway.state() != 4 && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(10ms);
  const Reply retrying = gateway.call<ByteBuffer>("status");
  ASSERT_EQ(retrying.code, 0);
  EXPECT_EQ(retrying.bytes.substr(0, 5), be32(4) + std::string(1, '\1'));
  EXPECT_NE(retrying.bytes.find("Agent Gateway connection failed: "), std::string::npos);
  ASSERT_EQ(gateway.call<void>("stop").code, 0);
  EXPECT_EQ(gateway.call<ByteBuffer>("status").bytes, be32(1) + std::string(4, '\0'));
}

}  // namespace gateway_abi_test
}  // namespace wexo::testing
