/*
 * Turns small integers into ids, messages and keys, so a test can name the same invocation or
 * agent twice and get equal values without storing them. The number given as agent_n becomes both
 * the route agent id of a Begin and the agent part of its route key, and a Complete built with the
 * same generation and inv carries the ids of that Begin. Payloads are strings padded to a
 * requested encoded length, which lets a test work out byte totals by hand.
 */
#pragma once
// Pieces the capture corpus tests share: ids, values of a chosen encoded size, capture messages,
// a provider that is never called, and agent descriptors from JSON text.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "cli/monitor/agent_key.hpp"
#include "cli/monitor/capture_records.hpp"
#include "common/json/reader.hpp"
#include "gateway/protocol/handshake.hpp"

namespace wexo::cli::testing {

// Both numbers are written big-endian, kind into bytes 0-3 and n into bytes 12-15, with zeros
// between. So id_of(1, 258) has byte 3 = 1, byte 14 = 1 and byte 15 = 2, and ids of one kind sort
// by n.
inline Uuid id_of(std::uint32_t kind, std::uint32_t n) {
  Uuid::Octets bytes{};
  for (int i = 0; i < 4; ++i) {
    bytes[i] = static_cast<std::uint8_t>(kind >> (24 - 8 * i));
    bytes[12 + i] = static_cast<std::uint8_t>(n >> (24 - 8 * i));
  }
  return Uuid(bytes);
}
inline Uuid invocation(std::uint32_t n) { return id_of(1, n); }
inline Uuid agent(std::uint32_t n) { return id_of(2, n); }
inline std::string agent_text(std::uint32_t n) { return agent(n).to_string(); }
inline std::string route_key(std::uint32_t agent_n, std::string_view capability = "chat") {
  return composite_key(agent_text(agent_n), capability);
}

// A JSON string whose compact encoding is exactly `bytes` long (at least 2).
inline SharedJson value_of_size(std::uint64_t bytes) {
  // The two quotes take the other 2 bytes, and 'x' needs no escaping: 10 gives eight letters.
  return std::make_shared<const Json>(std::string(static_cast<std::size_t>(bytes - 2), 'x'));
}

// A Begin whose two request values ("{}" and a string) encode to `bytes` together (at least 4).
inline capture_message::Begin begin(std::uint64_t generation, std::uint32_t inv, std::uint32_t agent_n,
                                    std::uint64_t bytes = 100, std::string capability = "chat") {
  // With the default of 100, "{}" takes 2 bytes and the request string 98, of which 96 are
  // letters.
  return capture_message::Begin{.extra = "Agent",
                                .detail = "live-provider",
                                .capability = std::move(capability),
                                .attributes = std::make_shared<const Json>(Json::object()),
                                .request = value_of_size(bytes - 2),
                                .generation = generation,
                                .invocation_id = invocation(inv),
                                .route_agent_id = agent(agent_n),
                                .timing_ms = 0};
}
inline capture_message::Complete complete(std::uint64_t generation, std::uint32_t inv,
                                          std::uint64_t response_bytes = 10) {
  return capture_message::Complete{
      .generation = generation, .invocation_id = invocation(inv), .response = value_of_size(response_bytes)};
}

class FakeProvider final : public gateway::AgentGatewayProvider {
 public:
  explicit FakeProvider(std::string key) : key_(std::move(key)) {}
  std::string provider_key() const override { return key_; }
  std::string provider_type() const override { return "wexo-runtime"; }
  gateway::ProviderCall invoke(std::string, SharedJson, SharedJson, std::chrono::milliseconds) override {
    // The co_return makes this a coroutine, so a ProviderCall is returned without being built by
    // hand.
    co_return Json(nullptr);
  }

 private:
  std::string key_;
};

inline protocol::AgentDescriptor descriptor(std::string id, std::string name, std::string_view metadata) {
  return protocol::AgentDescriptor{std::move(id), std::move(name), json::read_json(metadata).value()};
}

}  // namespace wexo::cli::testing
