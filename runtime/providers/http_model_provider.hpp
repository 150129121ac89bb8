#pragma once
// HttpModelProvider: the runtime provider for one OpenAI-compatible HTTP provider connection (a model
// server reached over http or https, optionally with an API key). Each registered capability says
// which kind of call an invocation makes: chat completions, embeddings, text-to-speech (the voice in
// the path, the key in "xi-api-key") or audio transcriptions (multipart upload).
//
//   auto provider = HttpModelProvider::create("http-provider", base_url, api_key)
//                       .and_then([](HttpModelProvider p) {
//                         return std::move(p).with_capability("chat", HttpProviderCapability::Chat{"gpt", persona});
//                       });
//   std::shared_ptr<CapabilityProvider> shared = std::make_shared<HttpModelProvider>(std::move(provider).value());
//
// Registration happens before the provider is shared; afterwards it is only read, so any number of
// invocations may run on it at once. The calls share one HTTP client per io context, which keeps
// connections alive per origin (provider_client_pool.hpp).

#include "common/json/value.hpp"
#include "common/net/address_policy.hpp"
#include "common/result.hpp"
#include "runtime/errors.hpp"
#include "runtime/provider.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace wexo::runtime {

// The longest capability key, in bytes.
inline constexpr std::size_t kMaxProviderCapabilityKeyBytes = 128;

struct HttpChatCapability {
  std::string model;             // written into every chat completion request
  Json config = Json::object();  // "systemPrompt" and "files" build a system message
};
struct HttpEmbeddingCapability {
  std::string model;
  // False passes the provider's JSON answer on without looking at its rows, for a caller that checks
  // and shapes the answer itself.
  bool check_rows = true;
};
struct HttpSpeechCapability {
  std::string resource_id;  // the voice placed into the text-to-speech path
};
struct HttpTranscriptionCapability {
  std::string model;         // multipart field "model"
  std::string file_name;     // of the uploaded audio part
  std::string content_type;  // of the uploaded audio part
};

// The variant, not the key it is registered under, decides the kind of HTTP call.
struct HttpProviderCapability {
  using Chat = HttpChatCapability;
  using Embedding = HttpEmbeddingCapability;
  using Speech = HttpSpeechCapability;
  using Transcription = HttpTranscriptionCapability;
  using Variant = std::variant<Chat, Embedding, Speech, Transcription>;

  template <class V>
  requires std::is_constructible_v<Variant, V&&> HttpProviderCapability(V&& v) : variant(std::forward<V>(v)) {}

  Variant variant;
};

class HttpModelProvider final : public CapabilityProvider {
 public:
  // The name must hold a non-whitespace character ("provider name is required") and the trimmed
  // base URL must start with "http://" or "https://" ("provider URL must use http or https"), both
  // as RuntimeError::InvalidDefinition. Name and URL are kept as passed; the key is trimmed and a
  // blank key is kept as none. A key holding CR, LF or NUL is refused ("provider API key contains
  // characters a header cannot hold").
  static Result<HttpModelProvider, RuntimeError> create(std::string name, std::string base_url,
                                                        std::optional<std::string> api_key);

  // Registers `capability` under `key` trimmed and ASCII-lower-cased (1 to 128 bytes, else
  // InvalidDefinition "provider capability is invalid"), replacing an earlier entry of that key.
  Result<HttpModelProvider, RuntimeError> with_capability(std::string_view key, HttpProviderCapability capability) &&;

  // Where the Server's provider connections may connect (owner-supplied URLs): every resolved
  // address must pass the policy and the checked ones are connected. A self-hosted policy also keeps
  // the provider's own words out of failures: a non-2xx answer is reported by its status alone
  // ("provider chat completion failed: HTTP 500"). Without a policy (the gateway's own providers)
  // nothing is checked.
  HttpModelProvider with_address_policy(net::ProviderAddressPolicy policy) && {
    address_policy_ = policy;
    return std::move(*this);
  }
  const std::optional<net::ProviderAddressPolicy>& address_policy() const { return address_policy_; }

  const std::string& name() const { return name_; }
  const std::string& base_url() const { return base_url_; }
  const std::optional<std::string>& api_key() const { return api_key_; }
  // The capability registered under exactly `key`, if any.
  const HttpProviderCapability* capability(std::string_view key) const;

  // True when `capability` is, byte for byte, a registered key (no trimming or case folding).
  bool supports_capability(std::string_view capability) const override;

  // Keeps only the request's capability and data; the call itself is described in capability_call.hpp.
  boost::asio::awaitable<ProviderOutcome> invoke_with_observer(ProviderRequest request,
                                                               InvocationCancellation cancellation,
                                                               InvocationObserver observer) override;

 private:
  friend Result<void, RuntimeError> register_provider_capability(HttpModelProvider& provider, std::string_view key,
                                                                 HttpProviderCapability capability);

  HttpModelProvider(std::string name, std::string base_url, std::optional<std::string> api_key)
      : name_(std::move(name)), base_url_(std::move(base_url)), api_key_(std::move(api_key)) {}

  std::string name_;
  std::string base_url_;
  std::optional<std::string> api_key_;
  std::optional<net::ProviderAddressPolicy> address_policy_;
  std::map<std::string, HttpProviderCapability, std::less<>> capabilities_;
};

// The in-place form of HttpModelProvider::with_capability.
Result<void, RuntimeError> register_provider_capability(HttpModelProvider& provider, std::string_view key,
                                                        HttpProviderCapability capability);

}  // namespace wexo::runtime
