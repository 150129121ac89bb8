#pragma once
// Shorthands shared by the control client and control record tests.

#include <string>
#include <string_view>

#include "common/uuid.hpp"
#include "runtime/trace_record.hpp"

namespace wexo::control::testing {

inline constexpr const char* kUuid = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
inline constexpr const char* kOtherUuid = "11111111-2222-3333-4444-555555555555";

inline Uuid uuid(std::string_view text) { return Uuid::parse(text).value(); }

// A valid completed trace record without agent, provider and capability.
inline runtime::RuntimeTraceRecord trace_record(std::string id) {
  runtime::RuntimeTraceRecord record;
  record.id = std::move(id);
  record.project_id = "shop";
  record.invocation_id = "inv-1";
  record.endpoint = "chat";
  record.status = "completed";
  record.duration_ms = 12;
  record.created_at_ms = 1700000000000;
  return record;
}

}  // namespace wexo::control::testing
