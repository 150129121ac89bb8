#pragma once
// Whether a provider connection's provider answers, decided by its type:
//
//   "openai-compatible", "elevenlabs"   GET {baseUrl}/models (10 s), through the Server's address policy
//   "openclaw"                          GET /health on the local OpenClaw Gateway (2 s, no token)
//   "local-whisper"                     the model file inside ~/.wexo/models
//   "llama"                             online, nothing checked
//   any other type                      unsupported
//
// A probe never fails: every problem is an "offline" or "unsupported" outcome with its message. An
// "openai-compatible" provider that answers its model list also reports the model ids it listed; one
// that answers with another status reports that status (a 404 most often means a base URL without
// its "/v1").

#include <optional>
#include <string>
#include <vector>

#include "common/async/awaitable.hpp"
#include "server/api/providers/provider_resolution.hpp"
#include "server/state/app_state.hpp"

namespace wexo::server::api {

inline constexpr std::chrono::seconds kProviderProbeTimeout{10};

struct ProbeOutcome {
  std::string status;                  // "online", "offline" or "unsupported"
  std::optional<std::string> message;  // none for "online"
  std::vector<std::string> models;     // ids of the provider's model list, in its order
  std::optional<int> http_status;      // the HTTP status of a provider that answered with a refusal
};

// The model ids of an OpenAI-style model list (`data[].id`): at most kMaxListedModels, each a string
// of 1 to 256 bytes of valid UTF-8 without control characters; anything else is left out.
inline constexpr std::size_t kMaxListedModels = 500;
std::vector<std::string> listed_model_ids(std::string_view body);

// In self-hosted mode a refused reply reads "provider probe failed: HTTP {status}" whatever its
// body; in local mode the body's error message is shown as the provider gave it (trimmed, cut to
// 512 characters).
asio::awaitable<ProbeOutcome> probe_provider(const AppState& state, const ResolvedProviderConnection& connection);

}  // namespace wexo::server::api
