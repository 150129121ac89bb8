#pragma once
// Shorthands for the telemetry and redaction tests.

#include "common/json/reader.hpp"
#include "common/uuid.hpp"
#include "gateway/telemetry/telemetry_records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace wexo::telemetry::testing {

// The value of a JSON text that must read (a failed expectation and null otherwise).
inline Json parsed(std::string_view text) {
  auto value = json::read_json(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? *value : Json();
}

// `unit` written `count` times.
inline std::string repeated(std::string_view unit, std::size_t count) {
  std::string out;
  out.reserve(unit.size() * count);
  for (std::size_t i = 0; i < count; ++i) out += unit;
  return out;
}

// A batch that passes validate_runtime_telemetry_batch: one "invocationStarted" event, no terminal.
inline RuntimeTelemetryBatch valid_runtime_telemetry_batch() {
  RuntimeTelemetryBatch batch;
  batch.deployment_id = Uuid::parse("8f14e45f-ceea-467f-a4b2-3b7e0a5c9d21").value();
  batch.trace_id = "trace-1";
  batch.invocation_id = "inv:1";
  batch.project_id = "app_1";
  batch.endpoint = "chat.v1";
  batch.agent_id = "agent-1";
  batch.started_at_ms = 1700000000000;
  TraceTelemetry started = TraceInvocationStarted{"openai", "chat", "gpt-x"};
  batch.events.assign(1, started);
  return batch;
}

}  // namespace wexo::telemetry::testing
