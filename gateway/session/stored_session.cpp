#include "gateway/session/stored_session.hpp"

#include "common/text/unicode.hpp"
#include "common/url/url.hpp"
#include "gateway/server_address.hpp"

#include <algorithm>

namespace wexo::gateway {
namespace {

constexpr std::size_t kMaxStateKeyBytes = 512;

bool is_scope_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == ':' || c == '_';
}

// Answers every name with the loopback address: the address rules without a name look-up.
Result<std::vector<SocketAddress>, std::string> without_lookup(const std::string&, std::uint16_t port) {
  return std::vector<SocketAddress>{SocketAddress{boost::asio::ip::address_v4::loopback(), port}};
}

StoredGatewaySession to_stored(const GatewaySessionRecord& record, bool external_credentials) {
  StoredGatewaySession stored;
  stored.version = kStoredGatewaySessionVersion;
  if (!external_credentials) {
    stored.identity = record.identity;
    stored.device_token = record.device_token;
  }
  stored.gateway_id = record.gateway_id;
  stored.token_generation = record.token_generation;
  stored.token_expires_at = record.token_expires_at;
  stored.resume_session_id = record.resume_session_id;
  stored.pending_app_id = record.pending_app_id;
  stored.created_at_unix = record.created_at_unix;
  stored.guest_app = record.guest_app;
  stored.pairing = record.pairing;
  return stored;
}

}  // namespace

Result<std::string, std::string> gateway_session_state_key(std::string_view scope, std::string_view server_address) {
  if (scope.empty() || scope.size() > 128 || !std::all_of(scope.begin(), scope.end(), is_scope_char)) {
    return unexpected(std::string("Agent Gateway session scope is invalid"));
  }
  WEXO_CHECK(agent_gateway_connect_url(server_address, without_lookup));
  auto url = Url::parse(trim_whitespace(server_address));
  if (!url) return unexpected(std::string("Agent Gateway server URL is invalid"));
  std::string_view path = url->path();
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const Url trimmed = url->with_path(path.empty() ? std::string_view("/") : path);
  std::string key = std::string(scope) + "|" + trimmed.serialize();
  if (key.size() > kMaxStateKeyBytes) return unexpected(std::string("Agent Gateway session key is too long"));
  return key;
}

Result<std::optional<GatewaySessionRecord>, std::string> load_stored_gateway_session(
    runtime::SqliteRuntimeStore& store, std::string_view state_key, const std::optional<MachineIdentity>& identity,
    const std::optional<std::string>& device_token) {
  auto value = store.get_host_state(kGatewaySessionNamespace, state_key);
  if (!value) return unexpected(value.error().message());
  if (!*value) return std::optional<GatewaySessionRecord>();
  auto decoded = json::decode_record_from_value<StoredGatewaySession>(**value);
  if (!decoded) return unexpected("stored Agent Gateway session is invalid: " + decoded.error().detail());
  StoredGatewaySession& stored = *decoded;
  if (stored.version != kStoredGatewaySessionVersion) return std::optional<GatewaySessionRecord>();

  GatewaySessionRecord record;
  if (identity) {
    if (stored.identity && !(*stored.identity == *identity)) {
      return unexpected(std::string("stored Gateway session does not match the supplied Machine identity"));
    }
    record.identity = *identity;
  } else if (stored.identity) {
    record.identity = std::move(*stored.identity);
  } else {
    return unexpected(std::string("stored Gateway session requires an external Machine identity"));
  }

  if (device_token && stored.device_token && *stored.device_token != *device_token) {
    return unexpected(std::string("stored Gateway session does not match the supplied Device Token"));
  }
  if (device_token) {
    record.device_token = device_token;
  } else {
    record.device_token = std::move(stored.device_token);
  }
  if (record.device_token) {
    record.gateway_id = std::move(stored.gateway_id);
    record.token_generation = stored.token_generation;
    record.token_expires_at = std::move(stored.token_expires_at);
    record.resume_session_id = stored.resume_session_id;
  }
  record.pending_app_id = std::move(stored.pending_app_id);
  record.created_at_unix = stored.created_at_unix;
  record.guest_app = std::move(stored.guest_app);
  record.pairing = std::move(stored.pairing);
  WEXO_CHECK(validate_gateway_session_record(record));
  return std::optional<GatewaySessionRecord>(std::move(record));
}

Result<void, std::string> save_stored_gateway_session(const GatewaySessionStore& store,
                                                      const GatewaySessionRecord& record) {
  WEXO_CHECK(validate_gateway_session_record(record));
  const Json value = json::to_value(to_stored(record, store.external_credentials));
  auto saved = store.runtime_store->put_host_state(kGatewaySessionNamespace, store.state_key, value);
  if (!saved) return unexpected(saved.error().message());
  return {};
}

}  // namespace wexo::gateway
