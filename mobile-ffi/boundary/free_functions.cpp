/*
 * Builds the answers of calls that need no object handle and lowers them for the app. Most write
 * their fields in sequence through a NestedWriter, so the order of the put calls is the wire
 * layout and must change together with the app's reader; the WebSocket URL goes out as bare text.
 * Expected failures return as CallFailure items: a rejected address as invalid_config, a failed
 * identity or event loop as runtime.
 */
#include "mobile-ffi/boundary/free_functions.hpp"

#include <exception>
#include <memory>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "common/async/outcome.hpp"
#include "gateway/identity/machine_identity.hpp"
#include "gateway/openclaw/health_probe.hpp"
#include "gateway/openclaw/local_endpoint.hpp"
#include "gateway/server_address.hpp"

namespace wexo::mobile_ffi {

namespace {

void write_endpoint(NestedWriter& out, const openclaw::OpenClawEndpoint& endpoint) {
  out.put_string(endpoint.host);
  out.put_u16(endpoint.port);
}

// WexoProbeStatus variant indexes.
std::int32_t probe_status_index(openclaw::OpenClawProbeStatus status) {
  switch (status) {
    case openclaw::OpenClawProbeStatus::Online: return 1;
    case openclaw::OpenClawProbeStatus::Offline: return 2;
    case openclaw::OpenClawProbeStatus::Unsupported: return 3;
  }
  // Reached only by a value outside the three enumerators, which is then reported with Offline's
  // index.
  return 2;
}

CallFailure invalid_config(std::string message) {
  return CallFailure::item(WexoRuntimeError::invalid_config(std::move(message)));
}

}  // namespace

CallResult<ByteBuffer> default_wexo_runtime_config() {
  return lower_result([](NestedWriter& out) {
    out.put_string(kDefaultServerUrl);
    out.put_string(kDefaultOpenClawUrl);
  });
}

CallResult<ByteBuffer> generate_wexo_gateway_identity() {
  auto identity = gateway::MachineIdentity::generate();
  if (!identity) return unexpected(CallFailure::item(WexoRuntimeError::runtime(identity.error())));
  return lower_result([&](NestedWriter& out) {
    out.put_string(identity->machine_id);
    out.put_string(identity->public_key);
    out.put_string(identity->private_key_pkcs8);
  });
}

CallResult<ByteBuffer> wexo_agent_gateway_websocket_url(const std::string& server_url) {
  auto url = gateway::agent_gateway_connect_url(server_url);
  if (!url) return unexpected(invalid_config(std::move(url).error()));
  return buffer_from_text(*url);
}

CallResult<ByteBuffer> parse_wexo_openclaw_endpoint(const std::string& openclaw_url) {
  auto endpoint = openclaw::validate_local_openclaw_url(openclaw_url);
  if (!endpoint) return unexpected(invalid_config(std::move(endpoint).error()));
  return lower_result([&](NestedWriter& out) { write_endpoint(out, *endpoint); });
}

CallResult<ByteBuffer> probe_wexo_openclaw_gateway(const std::string& openclaw_url) {
  std::optional<asio::io_context> loop;
  try {
    // Constructing the loop can throw when the system refuses its resources. The optional lets it
    // be built inside the try, yet outlive that block.
    loop.emplace(1);
  } catch (const std::exception& failure) {
    return unexpected(CallFailure::item(WexoRuntimeError::runtime(failure.what())));
  }
  async::detail::Outcome<openclaw::OpenClawProbeReport> outcome;
  // This only queues the coroutine. Its result travels through outcome, held by reference, because
  // detached discards the completion.
  asio::co_spawn(*loop, async::detail::capture(openclaw::check_openclaw_health(openclaw_url), outcome), asio::detached);
  // Blocks this thread until the loop runs out of work, so outcome must be filled before take()
  // reads it.
  loop->run();
  const openclaw::OpenClawProbeReport report = outcome.take();
  return lower_result([&](NestedWriter& out) {
    write_endpoint(out, report.endpoint);
    out.put_variant(probe_status_index(report.status));
    out.put_optional_string(report.status == openclaw::OpenClawProbeStatus::Online ? std::nullopt : report.message);
  });
}

}  // namespace wexo::mobile_ffi
