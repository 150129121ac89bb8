// Provider settings and secrets helpers.
#include "server/api/providers/provider_settings.hpp"

#include <algorithm>
#include <map>

#include "common/text/unicode.hpp"
#include "runtime/manifest/validation.hpp"
#include "server/api/validation/field_rules.hpp"

namespace wexo::server::api {

namespace {

constexpr std::size_t kTokenMaxBytes = 4096;
// A token shorter than this shows no characters of itself.
constexpr std::size_t kTokenTailMinCharacters = 12;

bool blank_string(const Json& value) {
  return value.is_string() && trim_whitespace(value.get_ref<const std::string&>()).empty();
}

// The byte offsets at which the UTF-8 characters of `text` start.
std::vector<std::size_t> character_starts(std::string_view text) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0U) != 0x80U) starts.push_back(i);
  }
  return starts;
}

}  // namespace

Result<Json, ApiError> provider_config_object(const Json& base, const Json& overlay) {
  if (!base.is_object() || !overlay.is_object()) {
    return unexpected(ApiError::invalid("provider config must be an object"));
  }
  Json merged = base;
  for (const auto& [key, value] : overlay.items()) merged[key] = value;
  return merged;
}

Result<std::optional<std::string>, ApiError> optional_token_setting(const Json& settings) {
  if (!settings.is_object()) return std::optional<std::string>{};
  const auto token = settings.find("token");
  if (token == settings.end() || token->is_null()) return std::optional<std::string>{};
  if (!token->is_string()) return unexpected(ApiError::invalid("token must be a string"));
  const std::string_view trimmed = trim_whitespace(token->get_ref<const std::string&>());
  if (trimmed.empty()) return std::optional<std::string>{};
  if (trimmed.size() > kTokenMaxBytes || trimmed.find('\0') != std::string_view::npos) {
    return unexpected(ApiError::invalid("invalid token"));
  }
  return std::optional<std::string>(std::string(trimmed));
}

Result<std::vector<std::string>, ApiError> provider_secret_keys(const Json& secrets) {
  if (!secrets.is_object()) return unexpected(ApiError::invalid("secrets must be an object"));
  std::vector<std::string> keys;
  for (const auto& [name, value] : secrets.items()) {
    if (value.is_null() || blank_string(value)) continue;
    const std::string_view trimmed = trim_whitespace(name);
    WEXO_CHECK(validate_protocol_identifier("secret key", trimmed));
    keys.emplace_back(trimmed);
  }
  std::sort(keys.begin(), keys.end());
  return keys;
}

Result<std::optional<std::string>, ApiError> provider_display_secret(const Json& secrets) {
  WEXO_TRY(std::optional<std::string> token, optional_token_setting(secrets));
  if (!token) return std::optional<std::string>{};
  const std::vector<std::size_t> starts = character_starts(*token);
  if (starts.size() < kTokenTailMinCharacters) return std::optional<std::string>("****");
  return std::optional<std::string>("****" + token->substr(starts[starts.size() - 4]));
}

Result<void, ApiError> validate_runtime_provider_settings(runtime::ProviderRequirement& requirement,
                                                          const Json& config) {
  if (!config.is_object()) return unexpected(ApiError::invalid("runtime provider config must be an object"));
  if (const auto type = config.find("runtimeProviderType");
      type != config.end() && type->is_string() && type->get_ref<const std::string&>() != requirement.provider_type) {
    return unexpected(ApiError::conflict("provider " + requirement.id + " is installed as " +
                                         requirement.provider_type + ", not " + type->get_ref<const std::string&>()));
  }
  if (const auto settings = config.find("settings"); settings != config.end()) {
    if (!settings->is_object()) return unexpected(ApiError::invalid("runtime provider settings must be an object"));
    requirement.settings = *settings;
  }
  if (const auto resources = config.find("resources"); resources != config.end()) {
    const bool all_text = resources->is_object() && std::all_of(resources->begin(), resources->end(),
                                                                [](const Json& value) { return value.is_string(); });
    if (!all_text) {
      return unexpected(ApiError::invalid("runtime provider resources must map names to portable references"));
    }
    std::map<std::string, std::string> references;
    for (const auto& [name, value] : resources->items()) references.emplace(name, value.get<std::string>());
    requirement.resources = std::move(references);
  }
  runtime::RuntimeManifest manifest;
  manifest.schema_version = 1;
  manifest.project_id = "runtime-provider-validation";
  manifest.providers.push_back(requirement);
  manifest.metadata = Json::object();
  if (auto valid = runtime::validate_runtime_manifest(manifest); !valid) {
    return unexpected(ApiError::invalid(valid.error().message()));
  }
  return {};
}

}  // namespace wexo::server::api
