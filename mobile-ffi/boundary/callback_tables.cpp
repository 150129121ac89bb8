#include "mobile-ffi/boundary/callback_tables.hpp"

#include <atomic>
#include <string>

#include "mobile-ffi/boundary/boundary_fault.hpp"

namespace wexo::mobile_ffi {

namespace {

std::atomic<const CallbackTableWexoAgentProvider*> agent_provider_slot{nullptr};
std::atomic<const CallbackTableWexoStreamingAgentProvider*> streaming_agent_provider_slot{nullptr};

template <class Table>
const Table& read_slot(const std::atomic<const Table*>& slot, const char* interface_name) {
  const Table* table = slot.load(std::memory_order_acquire);
  if (table == nullptr) throw BoundaryFault(std::string("callback table of ") + interface_name + " is not set");
  return *table;
}

}  // namespace

void register_agent_provider_table(const CallbackTableWexoAgentProvider* table) noexcept {
  agent_provider_slot.store(table, std::memory_order_release);
}

void register_streaming_agent_provider_table(const CallbackTableWexoStreamingAgentProvider* table) noexcept {
  streaming_agent_provider_slot.store(table, std::memory_order_release);
}

const CallbackTableWexoAgentProvider& agent_provider_table() {
  return read_slot(agent_provider_slot, "WexoAgentProvider");
}

const CallbackTableWexoStreamingAgentProvider& streaming_agent_provider_table() {
  return read_slot(streaming_agent_provider_slot, "WexoStreamingAgentProvider");
}

}  // namespace wexo::mobile_ffi
