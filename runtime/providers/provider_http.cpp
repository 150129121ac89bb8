/*
 * Turns provider settings into requests, and what comes back into success or one line of failure
 * text. A call builds a client, joins the URL, adds the key and sends; provider_send_failure then
 * words the case where no answer was completed, and require_provider_success judges an answer that
 * was. The clients built here share one byte budget, so large answers on one of them reduce what
 * the others may receive.
 */
#include "runtime/providers/provider_http.hpp"

#include "common/json/reader.hpp"
#include "common/net/http_headers.hpp"
#include "common/text/unicode.hpp"
#include "common/text/utf8_length.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace wexo::runtime {

Result<std::string, std::string> provider_url(std::string_view base, std::string_view path) {
  std::string_view trimmed = trim_whitespace(base);
  if (!trimmed.starts_with("http://") && !trimmed.starts_with("https://")) {
    return unexpected(std::string("provider URL must use http or https"));
  }
  while (trimmed.ends_with('/')) trimmed.remove_suffix(1);
  std::string url(trimmed);
  url += '/';
  url += path;
  return url;
}

bool is_header_safe(std::string_view value) { return net::is_valid_header_value(value); }

Result<void, std::string> apply_bearer_auth(net::HttpClientRequest& request, const std::optional<std::string>& token) {
  if (!token) return {};
  const std::string_view trimmed = trim_whitespace(*token);
  if (trimmed.empty()) return {};
  // Checked before the header is set, because a line break inside the value could begin another
  // header line.
  if (!is_header_safe(trimmed))
    return unexpected(std::string("provider API key contains characters a header cannot hold"));
  request.headers.set("authorization", "Bearer " + std::string(trimmed));
  return {};
}

std::shared_ptr<net::ByteBudget> provider_answer_budget() {
  // Created once, on the first call, even when threads race for it; clients hold it by shared_ptr.
  // Its size is 4 * 64 MiB = 256 MiB.
  static const auto budget = std::make_shared<net::ByteBudget>(kProviderAnswerBudgetBytes);
  return budget;
}

Result<net::HttpClient, std::string> build_provider_http_client(
    boost::asio::any_io_executor executor, std::optional<std::chrono::milliseconds> timeout, async::Clock* clock,
    std::optional<net::ProviderAddressPolicy> address_policy) {
  if (!executor) return unexpected(std::string("provider client could not be created: no executor"));
  net::HttpClientOptions options;
  options.total_timeout = timeout.value_or(kProviderCallTimeout);
  // Connecting is part of the whole request, so its limit is never left above the total: with a
  // total of 10 seconds, a longer connect limit becomes 10 seconds.
  options.connect_timeout = std::min(options.connect_timeout, options.total_timeout);
  options.max_response_body = kMaxProviderResponseBytes;
  options.max_idle_per_origin = kProviderIdleConnectionsPerOrigin;
  options.clock = clock;
  options.address_policy = address_policy;
  options.response_budget = provider_answer_budget();
  return net::HttpClient(std::move(executor), std::move(options));
}

std::optional<std::string> provider_error_detail(std::string_view body, std::size_t max_chars) {
  auto parsed = json::read_json(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& document = *parsed;
  const auto error = document.find("error");
  if (error == document.end()) return std::nullopt;
  const Json* value = &*error;
  if (error->is_object()) {
    // Once a "message" member exists it is the only candidate, even when it is not a string. For
    // {"error":{"code":5}} the value stays the object, and the string test below yields none.
    if (const auto message = error->find("message"); message != error->end()) value = &*message;
  }
  if (!value->is_string()) return std::nullopt;
  const std::string_view trimmed = trim_whitespace(value->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  // A copy is required, as the trimmed view points into the parsed document, which is destroyed on
  // return.
  return std::string(utf8_prefix(trimmed, max_chars));
}

std::string provider_failure_message(std::string_view label, int status, std::string_view body) {
  const auto detail = provider_error_detail(body, kMaxProviderErrorDetailChars);
  // The server's own words replace the status: a 401 with {"error":"bad key"} under the label
  // "probe" gives "provider probe failed: bad key".
  if (detail) return fmt::format("provider {} failed: {}", label, *detail);
  return fmt::format("provider {} failed: HTTP {}", label, status);
}

Result<void, std::string> require_provider_success(const net::HttpResponse& response, std::string_view label) {
  // A redirect such as 302 counts as a failure here, since the client does not follow it.
  if (response.status >= 200 && response.status <= 299) return {};
  return unexpected(provider_failure_message(label, response.status, response.body));
}

std::string provider_send_failure(std::string_view prefix, const net::NetError& error) {
  // The prefix is left out for an oversized answer, so that failure reads the same from each
  // caller.
  if (error.code == net::NetErrc::too_large) return std::string(kProviderResponseTooLarge);
  return std::string(prefix) + error.message;
}

}  // namespace wexo::runtime
