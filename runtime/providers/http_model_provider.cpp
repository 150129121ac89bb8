/*
 * Builds a provider from checked settings, fills its capability map and hands each invocation to
 * the coroutine that makes the HTTP call. Keys are normalised only on registration, while lookups
 * compare them as given, so a caller must ask with the trimmed lower-case form. The map has no
 * lock, which is why registration has to end before invocations share the provider.
 */
#include "runtime/providers/http_model_provider.hpp"

#include "common/text/unicode.hpp"
#include "runtime/providers/capability_call.hpp"
#include "runtime/providers/provider_http.hpp"

namespace wexo::runtime {

Result<HttpModelProvider, RuntimeError> HttpModelProvider::create(std::string name, std::string base_url,
                                                                  std::optional<std::string> api_key) {
  if (trim_whitespace(name).empty()) return unexpected(invalid_definition("provider name is required"));
  // Run only for its check of the base URL; the joined URL is dropped and base_url is stored
  // untrimmed.
  if (auto checked = provider_url(base_url, "models"); !checked) {
    return unexpected(invalid_definition(std::move(checked).error()));
  }
  auto key = trim_optional_text(api_key);
  if (key && !is_header_safe(*key)) {
    return unexpected(invalid_definition("provider API key contains characters a header cannot hold"));
  }
  return HttpModelProvider(std::move(name), std::move(base_url), std::move(key));
}

Result<void, RuntimeError> register_provider_capability(HttpModelProvider& provider, std::string_view key,
                                                        HttpProviderCapability capability) {
  std::string normalized(trim_whitespace(key));
  // Measured after trimming, so surrounding white space does not count towards the limit.
  if (normalized.empty() || normalized.size() > kMaxProviderCapabilityKeyBytes) {
    return unexpected(invalid_definition("provider capability is invalid"));
  }
  // Folds ASCII letters only and leaves other bytes alone, so the length checked above still
  // holds; " Chat " is stored as "chat".
  for (char& c : normalized) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // An existing entry is assigned in place, so a pointer obtained earlier from capability() then
  // shows the new value.
  provider.capabilities_.insert_or_assign(std::move(normalized), std::move(capability));
  return {};
}

Result<HttpModelProvider, RuntimeError> HttpModelProvider::with_capability(std::string_view key,
                                                                           HttpProviderCapability capability) && {
  // The provider is moved out only after registration succeeded; on failure it stays in the
  // caller's object.
  if (auto registered = register_provider_capability(*this, key, std::move(capability)); !registered) {
    return unexpected(std::move(registered).error());
  }
  return std::move(*this);
}

const HttpProviderCapability* HttpModelProvider::capability(std::string_view key) const {
  // The map's transparent comparator lets a string_view be looked up without building a
  // std::string.
  const auto found = capabilities_.find(key);
  return found == capabilities_.end() ? nullptr : &found->second;
}

bool HttpModelProvider::supports_capability(std::string_view capability) const {
  return capabilities_.find(capability) != capabilities_.end();
}

boost::asio::awaitable<ProviderOutcome> HttpModelProvider::invoke_with_observer(ProviderRequest request,
                                                                                InvocationCancellation cancellation,
                                                                                InvocationObserver observer) {
  // Not a coroutine: everything of the request but the capability and the data is released here.
  return run_http_capability_call(*this, std::move(request.capability), std::move(request.data),
                                  std::move(cancellation), std::move(observer));
}

}  // namespace wexo::runtime
