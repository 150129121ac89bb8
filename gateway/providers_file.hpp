#pragma once
// Reading the Agent Gateway's provider registry, ~/.wexo/providers.json: the providers a machine's
// owner lets the gateway use, validated and with their credentials resolved.
//
//   {"providers":[{"key":"local-llm","type":"openai-compatible","url":"http://127.0.0.1:8080/v1",
//                  "auth":{"tokenEnv":"LLM_TOKEN"},"config":{"chatModel":"qwen"}}]}
//
// Every object is strict: an unknown member, a member given twice ("key" and its alias "id"
// together included) or a missing "key"/"type" makes the whole file invalid.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/codec.hpp"
#include "common/json/value.hpp"
#include "common/result.hpp"

namespace wexo::gateway {

// The longest credential a provider entry may carry.
inline constexpr std::size_t kMaxProviderTokenBytes = 4096;

struct AgentProviderAuthDefinition {
  std::optional<std::string> token;      // the credential itself
  std::optional<std::string> token_env;  // the name of a variable holding it
};

struct AgentProviderDefinition {
  std::string key;  // also read as "id"
  std::optional<std::string> name;
  std::string type;
  std::string url;
  std::optional<bool> enabled;  // false: the entry is dropped before any check
  std::optional<AgentProviderAuthDefinition> auth;
  Json config = Json::object();
};

struct AgentProvidersFile {
  std::vector<AgentProviderDefinition> providers;
};

// One enabled, checked entry.
struct ResolvedAgentProvider {
  std::string key;                   // as written
  std::string type;                  // ASCII lower case
  std::string url;                   // trimmed; may be empty for "local-whisper" and "llama"
  std::optional<std::string> name;   // trimmed; none when empty
  std::optional<std::string> token;  // the resolved credential
  Json config;                       // an object

  friend bool operator==(const ResolvedAgentProvider& a, const ResolvedAgentProvider& b) {
    return a.key == b.key && a.type == b.type && a.url == b.url && a.name == b.name && a.token == b.token &&
           json::json_equal(a.config, b.config);
  }
};

// The definitions of the file; none when nothing is at the path or it holds only white space. Only a
// regular file of at most kMaxSettingsFileBytes is read (read_regular_text_file_if_exists).
// "<path> could not be read: <reason>"; "<path> is not a valid agent providers file: <reason>".
Result<std::vector<AgentProviderDefinition>, std::string> read_agent_providers_file(const std::filesystem::path& path);

// The enabled definitions checked in file order; the first failure ends the load: "invalid agent
// provider key length" / "... characters" (3 to 128 of letters, digits, "-", ".", ":", "_"), the
// same for "agent provider type", "agent provider <key> url is required", "agent provider <key>
// config must be an object", and the credential texts of resolve_provider_token.
Result<std::vector<ResolvedAgentProvider>, std::string> load_agent_providers(const std::filesystem::path& path);
// The same for definitions already read.
Result<std::vector<ResolvedAgentProvider>, std::string> resolve_agent_providers(
    std::vector<AgentProviderDefinition> definitions);

// Every definition, in file order, as the reports list and check them: disabled ones too, the type
// as written, the URL and name trimmed, the credential when it resolves (none otherwise). Nothing
// is refused here.
std::vector<ResolvedAgentProvider> agent_registry_entries(const std::vector<AgentProviderDefinition>& definitions);

// The credential of an entry: the trimmed token, or the trimmed value of the variable tokenEnv
// names; none when neither is given. Both given: "agent provider <key> auth cannot set both token
// and tokenEnv"; a bad variable name, an unset or blank variable, or a credential longer than 4096
// bytes or holding a control character give their own texts.
Result<std::optional<std::string>, std::string> resolve_provider_token(
    std::string_view key, const std::optional<AgentProviderAuthDefinition>& auth);

// "providers.json" in the folder when anything exists at that path.
std::optional<std::filesystem::path> existing_providers_registry_path(const std::filesystem::path& folder);

}  // namespace wexo::gateway

namespace wexo::json {

template <>
struct RecordTraits<gateway::AgentProviderAuthDefinition> {
  using T = gateway::AgentProviderAuthDefinition;
  static constexpr std::string_view name = "AgentProviderAuthDefinition";
  static constexpr auto fields = std::tuple{optional("token", &T::token), optional("tokenEnv", &T::token_env)};
};

template <>
struct RecordTraits<gateway::AgentProviderDefinition> {
  using T = gateway::AgentProviderDefinition;
  static constexpr std::string_view name = "AgentProviderDefinition";
  static constexpr auto fields = std::tuple{field("key", &T::key).alias("id"),
                                            optional("name", &T::name),
                                            field("type", &T::type),
                                            with_default("url", &T::url),
                                            optional("enabled", &T::enabled),
                                            optional("auth", &T::auth),
                                            with_default("config", &T::config, [] { return Json::object(); })};
};

template <>
struct RecordTraits<gateway::AgentProvidersFile> {
  using T = gateway::AgentProvidersFile;
  static constexpr std::string_view name = "AgentProvidersFile";
  static constexpr auto fields = std::tuple{with_default("providers", &T::providers)};
};

}  // namespace wexo::json
