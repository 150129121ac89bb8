#pragma once
// Short kind labels of the providers the Agent Gateway announces ("OpenClaw", "OpenAI-compatible
// (local)", "llama.cpp", ...), for the terminal UI.

#include <span>
#include <string>
#include <vector>

#include "gateway/protocol/handshake.hpp"

namespace wexo::cli {

// One label per descriptor from its metadata's "localProviderType", else its "providerType"
// (exact string values only; "unknown" without either), trimmed; a label that is empty, longer than
// 48 bytes or holds a control character is dropped, and so is a repeated one. First-appearance order.
std::vector<std::string> runtime_provider_labels(std::span<const protocol::AgentDescriptor> descriptors);

}  // namespace wexo::cli
