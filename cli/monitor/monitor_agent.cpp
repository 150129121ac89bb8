/*
 * Expands one agent descriptor into a record per listed capability, each with the model that
 * serves it, and turns such records into composite keys. The model is looked up through a small
 * JSON pointer walker, in which a wrong type, a missing member or a bad index ends in null instead
 * of an exception.
 */
#include "cli/monitor/monitor_agent.hpp"

#include <charconv>
#include <optional>
#include <string_view>

#include "common/json/member.hpp"

namespace wexo::cli {
namespace {

// The result points into the given value without copying, so it is valid only while that value
// lives unchanged.
const std::string* string_member(const Json& value, std::string_view key) {
  const Json* found = json::find_member(value, key);
  return found != nullptr && found->is_string() ? found->get_ptr<const std::string*>() : nullptr;
}

// An RFC 6901 token: "~1" stands for "/", then "~0" for "~".
std::string unescape_token(std::string_view token) {
  // Two passes, in this order: "~01" survives the first and becomes "~1" in the second. Replacing
  // "~0" first would wrongly turn it into "/".
  std::string once;
  for (std::size_t i = 0; i < token.size(); ++i) {
    if (token[i] == '~' && i + 1 < token.size() && token[i + 1] == '1') {
      once.push_back('/');
      ++i;
    } else {
      once.push_back(token[i]);
    }
  }
  std::string out;
  for (std::size_t i = 0; i < once.size(); ++i) {
    if (once[i] == '~' && i + 1 < once.size() && once[i + 1] == '0') {
      out.push_back('~');
      ++i;
    } else {
      out.push_back(once[i]);
    }
  }
  return out;
}

// An array index token: decimal digits without sign or leading zero.
std::optional<std::size_t> array_index(std::string_view token) {
  if (token.empty() || token[0] == '+' || (token[0] == '0' && token.size() != 1)) return std::nullopt;
  std::size_t index = 0;
  const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), index);
  // Digits must fill the whole token, so "12x" is refused, as is a number too large for size_t.
  if (ec != std::errc() || end != token.data() + token.size()) return std::nullopt;
  return index;
}

// The value a JSON pointer names, or null when the path leads nowhere.
const Json* follow_pointer(const Json& root, std::string_view pointer) {
  if (pointer.empty()) return &root;
  if (pointer[0] != '/') return nullptr;
  const Json* at = &root;
  std::size_t start = 1;
  for (;;) {
    const std::size_t slash = pointer.find('/', start);
    // For "/models/chat" the first slash found is at 7, giving "models", and the search resumes at
    // 8. No slash follows, so the count is huge and substr cuts it to the rest, "chat".
    const std::string token = unescape_token(pointer.substr(start, slash - start));
    if (at->is_object()) {
      at = json::find_member(*at, token);
    } else if (at->is_array()) {
      const auto index = array_index(token);
      at = index && *index < at->size() ? &(*at)[*index] : nullptr;
    } else {
      at = nullptr;
    }
    if (at == nullptr || slash == std::string_view::npos) return at;
    start = slash + 1;
  }
}

}  // namespace

std::vector<MonitorAgent> monitor_agents_from_descriptor(const protocol::AgentDescriptor& descriptor) {
  const Json& metadata = descriptor.metadata;
  const std::string* provider = string_member(metadata, "providerKey");
  const std::string provider_key = provider != nullptr ? *provider : descriptor.id;

  std::vector<std::string> capabilities;
  if (const Json* listed = json::find_member(metadata, "capabilities"); listed != nullptr && listed->is_array()) {
    for (const Json& element : *listed) {
      if (element.is_string()) capabilities.push_back(element.get<std::string>());
    }
  }
  // The placeholder guarantees at least one record per descriptor, even when the list is missing
  // or holds no strings.
  if (capabilities.empty()) capabilities.emplace_back("unknown");

  const Json* loaded = json::find_member(metadata, "modelLoaded");
  const bool model_loaded = loaded != nullptr && loaded->is_boolean() && loaded->get<bool>();
  const std::string* shared_model = string_member(metadata, "model");

  std::vector<MonitorAgent> out;
  out.reserve(capabilities.size());
  for (std::string& capability : capabilities) {
    // The capability's own model wins, then the shared one, then the provider key. With "models"
    // {"a": "x"} and "model" "y", capability a gets x and b gets y. The lookup has to precede the
    // move of capability below.
    const Json* per_capability = follow_pointer(metadata, "/models/" + capability);
    std::string model = per_capability != nullptr && per_capability->is_string() ? per_capability->get<std::string>()
                        : shared_model != nullptr                                ? *shared_model
                                                                                 : provider_key;
    out.push_back(MonitorAgent{descriptor.id, descriptor.name, provider_key, std::move(capability), std::move(model),
                               model_loaded});
  }
  return out;
}

void collect_agent_keys(const std::vector<MonitorAgent>& agents, AgentKeySet& keys) {
  // Adds to the keys already collected, so several agent lists can be gathered into one set.
  for (const MonitorAgent& agent : agents) keys.insert(composite_key(agent.agent_id, agent.capability));
}

}  // namespace wexo::cli
