#include "runtime/manifest/validation.hpp"

#include "runtime/manifest/encoding.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace wexo::runtime {
namespace {

bool is_ascii_letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_digit(unsigned char c) { return c >= '0' && c <= '9'; }

bool is_portable_byte(unsigned char c) {
  return is_ascii_letter(c) || is_ascii_digit(c) || c == '-' || c == '.' || c == ':' || c == '_';
}

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Empty, or made only of Unicode white space. Bytes that are not well-formed UTF-8 count as text.
bool is_blank(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = lead < 0x80           ? 1
                         : (lead >> 5) == 0x6  ? 2
                         : (lead >> 4) == 0xE  ? 3
                         : (lead >> 3) == 0x1E ? 4
                                               : 0;
    if (length == 0 || i + length > text.size()) return false;
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      c = (c << 6) | (next & 0x3F);
    }
    if (!is_unicode_white_space(c)) return false;
    i += length;
  }
  return true;
}

Result<void, RuntimeError> fail(std::string detail) { return unexpected(invalid_definition(std::move(detail))); }

Result<void, RuntimeError> duplicate(std::string_view kind, std::string_view id) {
  return fail(fmt::format("duplicate {} {}", kind, id));
}

Result<void, RuntimeError> validate_counts(const RuntimeManifest& manifest) {
  if (manifest.providers.size() > MAX_MANIFEST_PROVIDERS) return fail("runtime manifest contains too many providers");
  if (manifest.agents.size() > MAX_MANIFEST_AGENTS) return fail("runtime manifest contains too many agents");
  if (manifest.endpoints.size() > MAX_MANIFEST_ENDPOINTS) return fail("runtime manifest contains too many endpoints");
  return {};
}

Result<void, RuntimeError> validate_resources(const std::map<std::string, std::string>& resources) {
  for (const auto& [name, reference] : resources) {
    WEXO_CHECK(validate_portable_identifier("resource", name));
    if (reference.empty() || reference.size() > MAX_RESOURCE_REFERENCE_BYTES) {
      return fail(fmt::format("resource reference must be between 1 and {} bytes", MAX_RESOURCE_REFERENCE_BYTES));
    }
    if (is_filesystem_path(reference)) return fail("runtime manifests cannot contain filesystem paths");
  }
  return {};
}

using IdSet = std::unordered_set<std::string_view>;

Result<void, RuntimeError> validate_providers(const std::vector<ProviderRequirement>& providers, IdSet& seen) {
  for (const auto& provider : providers) {
    WEXO_CHECK(validate_portable_identifier("provider", provider.id));
    WEXO_CHECK(validate_portable_identifier("provider type", provider.provider_type));
    if (!seen.insert(provider.id).second) return duplicate("provider", provider.id);
    WEXO_CHECK(validate_capabilities(provider.capabilities));
    WEXO_CHECK(validate_manifest_json(provider.settings, "provider settings"));
    WEXO_CHECK(validate_resources(provider.resources));
  }
  return {};
}

// Agents by id; the first agent of the list wins when an id repeats.
using AgentIndex = std::unordered_map<std::string_view, const AgentDefinition*>;

Result<void, RuntimeError> validate_agents(const std::vector<AgentDefinition>& agents, const IdSet& providers,
                                           AgentIndex& index) {
  for (const auto& agent : agents) {
    WEXO_CHECK(validate_portable_identifier("agent", agent.id));
    WEXO_CHECK(validate_portable_identifier("provider", agent.provider));
    if (is_blank(agent.name)) return fail("agent name is required");
    if (!providers.contains(agent.provider)) return unexpected(RuntimeError::ProviderNotRegistered(agent.provider));
    if (!index.emplace(agent.id, &agent).second) return duplicate("agent", agent.id);
    WEXO_CHECK(validate_capabilities(agent.capabilities));
    WEXO_CHECK(validate_manifest_json(agent.metadata, "agent metadata"));
  }
  return {};
}

Result<void, RuntimeError> validate_endpoints(const std::vector<EndpointDefinition>& endpoints,
                                              const AgentIndex& agents) {
  IdSet seen;
  seen.reserve(endpoints.size());
  for (const auto& endpoint : endpoints) {
    WEXO_CHECK(validate_portable_identifier("endpoint", endpoint.name));
    WEXO_CHECK(validate_portable_identifier("agent", endpoint.agent));
    WEXO_CHECK(validate_portable_identifier("capability", endpoint.capability));
    auto found = agents.find(endpoint.agent);
    if (found == agents.end()) return unexpected(RuntimeError::AgentNotRegistered(endpoint.agent));
    if (!seen.insert(endpoint.name).second) return duplicate("endpoint", endpoint.name);
    if (endpoint.timeout_ms < 1 || endpoint.timeout_ms > MAX_ENDPOINT_TIMEOUT_MS) {
      return fail(fmt::format("endpoint timeout must be between 1 and {} milliseconds", MAX_ENDPOINT_TIMEOUT_MS));
    }
    const AgentDefinition& agent = *found->second;
    if (std::find(agent.capabilities.begin(), agent.capabilities.end(), endpoint.capability) ==
        agent.capabilities.end()) {
      return unexpected(RuntimeError::CapabilityNotSupported(agent.provider, endpoint.capability));
    }
  }
  return {};
}

// Every step but the size check.
Result<void, RuntimeError> validate_definitions(const RuntimeManifest& manifest) {
  if (manifest.schema_version != RUNTIME_MANIFEST_SCHEMA_VERSION) {
    return fail(fmt::format("unsupported runtime manifest schema version {}", manifest.schema_version));
  }
  WEXO_CHECK(validate_portable_identifier("project", manifest.project_id));
  WEXO_CHECK(validate_counts(manifest));
  IdSet providers;
  providers.reserve(manifest.providers.size());
  WEXO_CHECK(validate_providers(manifest.providers, providers));
  AgentIndex agents;
  agents.reserve(manifest.agents.size());
  WEXO_CHECK(validate_agents(manifest.agents, providers, agents));
  WEXO_CHECK(validate_endpoints(manifest.endpoints, agents));
  return validate_manifest_json(manifest.metadata, "manifest metadata");
}

Result<std::string, RuntimeError> validated_encoding(const RuntimeManifest& manifest) {
  WEXO_CHECK(validate_definitions(manifest));
  WEXO_TRY(std::string bytes, encode_runtime_manifest(manifest));
  if (bytes.size() > MAX_MANIFEST_JSON_BYTES) return unexpected(invalid_definition("runtime manifest is too large"));
  return bytes;
}

}  // namespace

bool is_credential_field_name(std::string_view key) {
  std::string normalised;
  normalised.reserve(key.size());
  for (char ch : key) {
    const auto c = static_cast<unsigned char>(ch);
    if (is_ascii_letter(c)) {
      normalised += static_cast<char>(c | 0x20);
    } else if (is_ascii_digit(c)) {
      normalised += ch;
    }
  }
  return std::find(CREDENTIAL_FIELD_NAMES.begin(), CREDENTIAL_FIELD_NAMES.end(), normalised) !=
         CREDENTIAL_FIELD_NAMES.end();
}

bool is_filesystem_path(std::string_view text) {
  if (text.empty()) return false;
  if (text.front() == '/') return true;
  if (text.starts_with("file://")) return true;
  if (text.size() < 3) return false;
  return is_ascii_letter(static_cast<unsigned char>(text[0])) && text[1] == ':' && (text[2] == '/' || text[2] == '\\');
}

Result<void, RuntimeError> validate_portable_identifier(std::string_view label, std::string_view text) {
  const bool valid =
      !text.empty() && text.size() <= MAX_PORTABLE_IDENTIFIER_BYTES &&
      std::all_of(text.begin(), text.end(), [](char c) { return is_portable_byte(static_cast<unsigned char>(c)); });
  if (!valid) return fail(fmt::format("{} must be a portable identifier", label));
  return {};
}

Result<void, RuntimeError> validate_capabilities(std::span<const std::string> capabilities) {
  if (capabilities.empty()) return fail("at least one capability is required");
  for (const auto& capability : capabilities) WEXO_CHECK(validate_portable_identifier("capability", capability));
  return {};
}

Result<void, RuntimeError> validate_manifest_json(const Json& value, std::string_view label) {
  struct Item {
    const std::string* key;  // the member's key, or null for the root and array elements
    const Json* value;
  };
  std::vector<Item> pending{{nullptr, &value}};
  while (!pending.empty()) {
    const Item item = pending.back();
    pending.pop_back();
    if (item.key != nullptr && is_credential_field_name(*item.key)) {
      return fail(fmt::format("runtime manifest {} contains a credential field", label));
    }
    const Json& current = *item.value;
    if (current.is_string()) {
      if (is_filesystem_path(current.get_ref<const std::string&>())) {
        return fail(fmt::format("runtime manifest {} contains a filesystem path", label));
      }
    } else if (current.is_array()) {
      const auto& elements = current.get_ref<const Json::array_t&>();
      for (auto it = elements.rbegin(); it != elements.rend(); ++it) pending.push_back({nullptr, &*it});
    } else if (current.is_object()) {
      const auto& members = current.get_ref<const Json::object_t&>();
      for (auto it = members.rbegin(); it != members.rend(); ++it) pending.push_back({&it->first, &it->second});
    }
  }
  return {};
}

Result<void, RuntimeError> validate_runtime_manifest(const RuntimeManifest& manifest) {
  WEXO_CHECK(validated_encoding(manifest));
  return {};
}

Result<std::string, RuntimeError> canonical_manifest_bytes(const RuntimeManifest& manifest) {
  return validated_encoding(manifest);
}

}  // namespace wexo::runtime
