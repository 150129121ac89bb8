#pragma once
// The model parameters a provider span records: the generation and runtime settings found in the
// configuration of what serves an invocation (a profile capability's config, or an agent binding's).

#include <array>
#include <string_view>

#include "common/json/value.hpp"

namespace wexo::server::api {

// The setting keys, in ascending byte order. Both spellings of a setting are keys of their own.
inline constexpr std::array<std::string_view, 14> kRuntimeSettingKeys = {
    "backend",      "contextSize",    "dimensions",      "gpuLayers",   "maxTokens", "max_tokens", "model",
    "quantization", "responseFormat", "response_format", "temperature", "topP",      "top_p",      "voice"};

// A new object with the members of `config` whose key is one of kRuntimeSettingKeys (matched byte for
// byte) and whose value is a boolean, a number (kept as it is held: integer or double) or a text.
// Anything else, and a configuration that is not an object, gives fewer members, never an error.
Json runtime_settings_from_config(const Json& config);

}  // namespace wexo::server::api
