#pragma once
// Agent keys: two texts joined by one NUL character, with no escaping. A roster agent is keyed by
// its agent id and capability; an agent known from routes and invocations by its agent id and an
// empty second text.

#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "cli/monitor/seeded_hash.hpp"

namespace wexo::cli {

std::string composite_key(std::string_view first, std::string_view second);

// A set of agent keys (or other texts), looked up by view without copying.
using AgentKeySet = std::unordered_set<std::string, SeededHash, std::equal_to<>>;

}  // namespace wexo::cli
