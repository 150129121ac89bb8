// validate_provider_input and validate_gateway_provider_input.
#include "server/api/providers/provider_input.hpp"

#include "common/json/writer.hpp"
#include "common/text/unicode.hpp"
#include "gateway/openclaw/local_endpoint.hpp"
#include "server/api/providers/provider_settings.hpp"
#include "server/api/validation/field_rules.hpp"
#include "server/auth/provider_secret.hpp"

namespace wexo::server::api {

namespace {

constexpr std::size_t kNameMaxBytes = 128;
constexpr std::size_t kBaseUrlMaxBytes = 2048;

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

struct Identity {
  std::string key;
  std::string type;
  std::string name;
};

// The trimmed key and type, each an identifier, and the trimmed name (the key when blank).
Result<Identity, ApiError> checked_identity(std::string_view provider_key, std::string_view provider_type,
                                            std::string_view name) {
  const std::string_view key = trim_whitespace(provider_key);
  WEXO_CHECK(validate_protocol_identifier("provider key", key));
  const std::string_view type = trim_whitespace(provider_type);
  WEXO_CHECK(validate_protocol_identifier("provider type", type));
  std::string_view display = trim_whitespace(name);
  if (display.empty()) {
    display = key;
  } else if (display.size() > kNameMaxBytes || holds_nul(display)) {
    return unexpected(ApiError::invalid("invalid provider name"));
  }
  return Identity{std::string(key), std::string(type), std::string(display)};
}

}  // namespace

Result<ProviderConnectionDraft, ApiError> validate_provider_input(std::string_view provider_secret_key,
                                                                  std::string_view provider_key, std::string_view name,
                                                                  const ResolvedProviderSource& source,
                                                                  const std::optional<std::string>& base_url,
                                                                  Json config, Json secrets) {
  WEXO_CHECK(validate_json_object_size("config", config, kProviderObjectLimit));
  const std::string request_base_url(base_url ? trim_whitespace(*base_url) : std::string_view{});
  const std::string_view effective_base_url = trim_whitespace(
      request_base_url.empty() ? std::string_view(source.base_url) : std::string_view(request_base_url));
  WEXO_TRY(Json merged, provider_config_object(source.config, config));
  WEXO_TRY(Identity identity, checked_identity(provider_key, source.provider_type, name));

  const bool base_url_optional = identity.type == "local-whisper" || identity.type == "llama";
  if (!(base_url_optional && effective_base_url.empty())) {
    if (effective_base_url.empty() || effective_base_url.size() > kBaseUrlMaxBytes || holds_nul(effective_base_url)) {
      return unexpected(ApiError::invalid("invalid provider base URL"));
    }
    if (identity.type == "openclaw") {
      if (auto local = openclaw::validate_local_openclaw_url(effective_base_url); !local) {
        return unexpected(ApiError::invalid(std::move(local).error()));
      }
    }
  }
  WEXO_CHECK(validate_json_object_size("config", merged, kProviderObjectLimit));
  WEXO_CHECK(validate_json_object_size("secrets", secrets, kProviderObjectLimit));
  WEXO_TRY(std::vector<std::string> secret_keys, provider_secret_keys(secrets));
  WEXO_TRY(std::optional<std::string> display_secret, provider_display_secret(secrets));
  WEXO_TRY(std::string sealed, auth::encrypt_provider_secret(json::write_json(secrets), provider_secret_key));

  return ProviderConnectionDraft{.provider_key = std::move(identity.key),
                                 .name = std::move(identity.name),
                                 .provider_type = std::move(identity.type),
                                 .base_url = request_base_url,
                                 .encrypted_secret_json = std::move(sealed),
                                 .secret_keys = std::move(secret_keys),
                                 .display_secret = std::move(display_secret),
                                 .config = std::move(config)};
}

Result<ProviderConnectionDraft, ApiError> validate_gateway_provider_input(std::string_view provider_secret_key,
                                                                          std::string_view provider_key,
                                                                          std::string_view name,
                                                                          std::string_view provider_type) {
  WEXO_TRY(Identity identity, checked_identity(provider_key, provider_type, name));
  WEXO_TRY(std::string sealed, auth::encrypt_provider_secret("{}", provider_secret_key));
  return ProviderConnectionDraft{.provider_key = std::move(identity.key),
                                 .name = std::move(identity.name),
                                 .provider_type = std::move(identity.type),
                                 .base_url = {},
                                 .encrypted_secret_json = std::move(sealed),
                                 .secret_keys = {},
                                 .display_secret = std::nullopt,
                                 .config = Json::object()};
}

}  // namespace wexo::server::api
