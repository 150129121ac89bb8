#include "gateway/providers_file.hpp"

#include "common/platform/env.hpp"
#include "common/platform/file_read.hpp"
#include "common/text/printable.hpp"
#include "common/text/unicode.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace wexo::gateway {
namespace {

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == ':' || c == '_';
}

Result<void, std::string> check_name(std::string_view text, std::string_view label) {
  if (text.size() < 3 || text.size() > 128) return unexpected(fmt::format("invalid {} length", label));
  if (!std::all_of(text.begin(), text.end(), is_name_char))
    return unexpected(fmt::format("invalid {} characters", label));
  return {};
}

bool metadata_readable(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

bool is_env_name(std::string_view name) {
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  return !name.empty() && letter(name.front()) &&
         std::all_of(name.begin() + 1, name.end(), [&](char c) { return letter(c) || (c >= '0' && c <= '9'); });
}

// At most 4096 bytes, no character below U+0020 or from U+007F to U+009F.
bool is_clean_credential(std::string_view token) {
  return token.size() <= kMaxProviderTokenBytes && is_free_of_control_characters(token);
}

std::string ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

Result<std::vector<AgentProviderDefinition>, std::string> read_agent_providers_file(const std::filesystem::path& path) {
  if (!metadata_readable(path)) return std::vector<AgentProviderDefinition>();
  auto text = read_regular_text_file_if_exists(path, kMaxSettingsFileBytes);
  if (!text) return unexpected(fmt::format("{} could not be read: {}", path.string(), text.error()));
  if (!*text) return unexpected(fmt::format("{} could not be read: {}", path.string(), std::strerror(ENOENT)));
  if (trim_whitespace(**text).empty()) return std::vector<AgentProviderDefinition>();
  auto file = json::decode_record<AgentProvidersFile>(**text);
  if (!file)
    return unexpected(fmt::format("{} is not a valid agent providers file: {}", path.string(), file.error().text()));
  return std::move(file->providers);
}

Result<std::optional<std::string>, std::string> resolve_provider_token(
    std::string_view key, const std::optional<AgentProviderAuthDefinition>& auth) {
  const std::optional<std::string> token = auth ? trim_optional_text(auth->token) : std::nullopt;
  const std::optional<std::string> token_env = auth ? trim_optional_text(auth->token_env) : std::nullopt;
  if (!token && !token_env) return std::optional<std::string>();
  if (token && token_env)
    return unexpected(fmt::format("agent provider {} auth cannot set both token and tokenEnv", key));
  std::string credential;
  if (token_env) {
    if (!is_env_name(*token_env)) {
      return unexpected(fmt::format("agent provider {} auth.tokenEnv must be an environment variable name", key));
    }
    const std::optional<std::string> value = env_text(*token_env);
    if (!value) return unexpected(fmt::format("agent provider {} auth.tokenEnv {} is not set", key, *token_env));
    credential = std::string(trim_whitespace(*value));
    if (credential.empty())
      return unexpected(fmt::format("agent provider {} auth.tokenEnv {} is empty", key, *token_env));
  } else {
    credential = *token;
  }
  if (!is_clean_credential(credential))
    return unexpected(fmt::format("agent provider {} token contains invalid characters", key));
  return std::optional<std::string>(std::move(credential));
}

Result<std::vector<ResolvedAgentProvider>, std::string> load_agent_providers(const std::filesystem::path& path) {
  WEXO_TRY(std::vector<AgentProviderDefinition> definitions, read_agent_providers_file(path));
  return resolve_agent_providers(std::move(definitions));
}

std::vector<ResolvedAgentProvider> agent_registry_entries(const std::vector<AgentProviderDefinition>& definitions) {
  std::vector<ResolvedAgentProvider> entries;
  entries.reserve(definitions.size());
  for (const AgentProviderDefinition& definition : definitions) {
    auto token = resolve_provider_token(definition.key, definition.auth);
    entries.push_back(ResolvedAgentProvider{
        definition.key, definition.type, std::string(trim_whitespace(definition.url)),
        trim_optional_text(definition.name), token ? std::move(*token) : std::nullopt, definition.config});
  }
  return entries;
}

Result<std::vector<ResolvedAgentProvider>, std::string> resolve_agent_providers(
    std::vector<AgentProviderDefinition> definitions) {
  std::vector<ResolvedAgentProvider> providers;
  for (AgentProviderDefinition& definition : definitions) {
    if (definition.enabled == false) continue;
    WEXO_CHECK(check_name(definition.key, "agent provider key"));
    WEXO_CHECK(check_name(definition.type, "agent provider type"));
    std::string type = ascii_lower(std::move(definition.type));
    std::string url(trim_whitespace(definition.url));
    if (url.empty() && type != "local-whisper" && type != "llama") {
      return unexpected(fmt::format("agent provider {} url is required", definition.key));
    }
    if (!definition.config.is_object()) {
      return unexpected(fmt::format("agent provider {} config must be an object", definition.key));
    }
    WEXO_TRY(std::optional<std::string> token, resolve_provider_token(definition.key, definition.auth));
    providers.push_back(ResolvedAgentProvider{std::move(definition.key), std::move(type), std::move(url),
                                              trim_optional_text(definition.name), std::move(token),
                                              std::move(definition.config)});
  }
  return providers;
}

std::optional<std::filesystem::path> existing_providers_registry_path(const std::filesystem::path& folder) {
  std::filesystem::path path = folder / "providers.json";
  if (!metadata_readable(path)) return std::nullopt;
  return path;
}

}  // namespace wexo::gateway
