#pragma once
// The roster entry that producers send to the terminal UI (`MonitorAgent`), one per capability of
// an agent descriptor.

#include <string>
#include <vector>

#include "cli/monitor/agent_key.hpp"
#include "gateway/protocol/handshake.hpp"

namespace wexo::cli {

struct MonitorAgent {
  std::string agent_id;    // the descriptor's id
  std::string agent_name;  // the descriptor's name
  std::string provider_key;
  std::string capability;
  std::string model;
  bool model_loaded = false;
};

// One entry per capability, in the order of the metadata's "capabilities" (its string elements;
// "unknown" when there are none). `provider_key` is metadata "providerKey" or the id; `model` the
// first string of "/models/<capability>", "model" and the provider key; `model_loaded` metadata
// "modelLoaded" or false. Other shapes of these members count as absent.
std::vector<MonitorAgent> monitor_agents_from_descriptor(const protocol::AgentDescriptor& descriptor);

// Inserts every entry's key (agent id, capability) into `keys`.
void collect_agent_keys(const std::vector<MonitorAgent>& agents, AgentKeySet& keys);

}  // namespace wexo::cli
