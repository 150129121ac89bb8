#pragma once
// The checks every provider connection passes before it is stored: loose request values and the
// resolved source become one ProviderConnectionDraft, its secrets enciphered. The first failing
// check's ApiError is returned; nothing is stored or logged.

#include <optional>
#include <string>
#include <string_view>

#include "common/json/value.hpp"
#include "common/result.hpp"
#include "server/api/providers/provider_source.hpp"
#include "server/api/providers/provider_store.hpp"
#include "server/error/api_error.hpp"

namespace wexo::server::api {

// Configuration and secrets objects are each at most this many bytes of compact JSON.
inline constexpr std::size_t kProviderObjectLimit = 65536;

// A registry or custom connection. `provider_secret_key` is the Server's provider secret key setting.
// The draft keeps the request's base URL and configuration; the source's serve only the checks.
Result<ProviderConnectionDraft, ApiError> validate_provider_input(std::string_view provider_secret_key,
                                                                  std::string_view provider_key, std::string_view name,
                                                                  const ResolvedProviderSource& source,
                                                                  const std::optional<std::string>& base_url,
                                                                  Json config, Json secrets);

// A connection whose provider an Agent Gateway serves: no base URL, no configuration, no secrets.
Result<ProviderConnectionDraft, ApiError> validate_gateway_provider_input(std::string_view provider_secret_key,
                                                                          std::string_view provider_key,
                                                                          std::string_view name,
                                                                          std::string_view provider_type);

}  // namespace wexo::server::api
