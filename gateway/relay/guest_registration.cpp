/*
 * Records a newly created guest App and makes it known, in a fixed order: update the session
 * record, save it, print, then call the observer. The save gates the rest, so nothing is announced
 * that was not stored. The secret masking applies to the console text alone; the observer receives
 * the full summary.
 */
#include "gateway/relay/guest_registration.hpp"

#include "common/text/utf8_length.hpp"
#include "gateway/relay/console_output.hpp"
#include "gateway/relay_tls.hpp"
#include "gateway/session/session_file.hpp"

namespace wexo::gateway {
namespace {

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";
constexpr std::size_t kShownHead = 8;
constexpr std::size_t kShownTail = 4;
// At 17 characters, 8 + 4 are shown and 5 stay hidden; anything shorter is replaced entirely.
constexpr std::size_t kShortestMaskedSecret = 17;

GuestProjectSummary summary_of(const control::GuestProjectBootstrap& bootstrap) {
  return GuestProjectSummary{bootstrap.app.id,        bootstrap.app.app_id,      bootstrap.app.slug,
                             bootstrap.deployment.id, bootstrap.deployment.name, bootstrap.endpoint_path,
                             bootstrap.api_key,       bootstrap.claim_token,     bootstrap.expires_at};
}

}  // namespace

std::string mask_secret(std::string_view secret) {
  const std::size_t length = utf8_length(secret);
  if (length < kShortestMaskedSecret) return std::string(kEllipsis);
  const std::string_view head = utf8_prefix(secret, kShownHead);
  // Lengths count characters, not bytes, so the tail is found by measuring the prefix before it.
  // For 20 characters the prefix covers 16, and the bytes after it are the last 4; cutting by byte
  // count could split a multi-byte character.
  const std::string_view before_tail = utf8_prefix(secret, length - kShownTail);
  std::string out(head);
  out += kEllipsis;
  out += secret.substr(before_tail.size());
  return out;
}

Result<void, std::string> register_guest_app(const RelaySessionConfig& config, GatewaySessionRecord& record,
                                             const control::GuestProjectBootstrap& bootstrap,
                                             const std::optional<GatewaySessionStore>& store,
                                             const std::shared_ptr<const GuestAppObserver>& observer) {
  GuestProjectSummary summary = summary_of(bootstrap);
  record.guest_app = summary;
  // The session to resume is dropped in the same save that stores the new App, so the file does
  // not pair the two.
  record.resume_session_id.reset();
  WEXO_CHECK(persist_gateway_session(config.session_file, record, store));
  if (!config.quiet) {
    auto endpoint = server_endpoint_url(config.server_url, summary.endpoint_path);
    // When no full URL can be built from the server URL, the bare path is shown instead of failing
    // a registration that is already saved.
    const std::string shown_endpoint = endpoint ? std::move(*endpoint) : summary.endpoint_path;
    console_println(false, "\nProject registered\n  Project:  " + summary.app_slug + "\n  Endpoint: " + shown_endpoint +
                               "\n  API key:  " + mask_secret(summary.api_key) + "\n  Expires:  " + summary.expires_at);
  }
  // Both the shared pointer and the function it holds may be empty.
  if (observer && *observer) (*observer)(summary);
  return {};
}

}  // namespace wexo::gateway
