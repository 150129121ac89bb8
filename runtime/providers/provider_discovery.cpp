/*
 * Asks a model server for its list with one GET and judges the answer by status alone, and
 * separately turns provider types into labels. The probe builds its own client instead of using
 * the shared one, since it has a shorter limit and may be given a clock.
 */
#include "runtime/providers/provider_discovery.hpp"

#include "runtime/providers/provider_http.hpp"

#include <boost/asio/this_coro.hpp>

namespace wexo::runtime {

namespace asio = boost::asio;

// The strings are taken by value so that they live in the coroutine; the clock is only borrowed
// and must outlive the task.
asio::awaitable<Result<void, std::string>> probe_provider_models(std::string base_url, std::optional<std::string> token,
                                                                 async::Clock* clock) {
  using Failure = Unexpected<std::string>;
  auto client = build_provider_http_client(co_await asio::this_coro::executor, PROBE_TIMEOUT_SECS, clock);
  if (!client) co_return Failure(std::move(client).error());
  auto url = provider_url(base_url, "models");
  if (!url) co_return Failure(std::move(url).error());
  net::HttpClientRequest request;
  request.method = "GET";
  request.url = std::move(url).value();
  // A refused token ends the probe before anything is sent.
  if (auto auth = apply_bearer_auth(request, token); !auth) co_return Failure("provider probe failed: " + auth.error());
  auto response = co_await client->send(std::move(request));
  if (!response) co_return Failure(provider_send_failure("provider probe failed: ", response.error()));
  // The label "probe" makes status failures open with the same "provider probe failed: " as the
  // send failures above.
  co_return require_provider_success(*response, "probe");
}

std::string provider_kind_label(std::string_view type) {
  if (type == "openai-compatible") return "local OpenAI-compatible";
  if (type == "local-whisper") return "whisper.cpp";
  if (type == "llama") return "llama.cpp";
  return std::string(type);
}

std::vector<std::string> provider_kind_labels(const std::map<std::string, ProviderKindEntry>& entries) {
  std::vector<std::string> labels;
  for (const auto& [name, entry] : entries) {
    if (entry.enabled && entry.type) labels.push_back(provider_kind_label(*entry.type));
  }
  return labels;
}

}  // namespace wexo::runtime
