#pragma once
// Looking at providers before anything runs through them: whether an OpenAI-compatible model
// server answers and accepts its key, and short labels for the kinds of the configured providers.

#include "common/async/clock.hpp"
#include "common/result.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace wexo::runtime {

// The limit on one whole probe request, from connecting to the end of the answer.
inline constexpr std::chrono::seconds PROBE_TIMEOUT_SECS{10};

// GET <base>/models (trailing "/" of the base removed) with a bearer header when the token is not
// blank; any 2xx is success, the list itself is not looked at. Failures, first step wins:
// "provider URL must use http or https"; "provider probe failed: <client error>" (connection
// refused, TLS, the 10-second limit); "provider probe failed: <the server's error message, or HTTP
// and the status>" for any other status (redirects are not followed). `clock` times the limit
// (the system clock when null).
boost::asio::awaitable<Result<void, std::string>> probe_provider_models(std::string base_url,
                                                                        std::optional<std::string> token,
                                                                        async::Clock* clock = nullptr);

// What provider_kind_labels reads of a provider entry.
struct ProviderKindEntry {
  bool enabled = false;
  std::optional<std::string> type;
};

// "local OpenAI-compatible" for "openai-compatible", "whisper.cpp" for "local-whisper", "llama.cpp"
// for "llama", any other type name itself.
std::string provider_kind_label(std::string_view type);

// One label per enabled entry that has a type, in key order; duplicates stay.
std::vector<std::string> provider_kind_labels(const std::map<std::string, ProviderKindEntry>& entries);

}  // namespace wexo::runtime
