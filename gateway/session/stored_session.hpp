#pragma once
// The gateway session kept as host state in the runtime store (namespace "agent-gateway-session"),
// one per state key: the scope the caller chose and the Server address.
//
//   WEXO_TRY(std::string key, gateway_session_state_key("gateway", "https://wexo.example"));
//   WEXO_TRY(auto stored, load_stored_gateway_session(*store, key, std::nullopt, std::nullopt));
//   if (!stored) { WEXO_TRY(auto identity, MachineIdentity::generate()); ... }
//   WEXO_CHECK(save_stored_gateway_session({key, store, false}, record));
//
// Errors are texts; store failures come as "runtime store failed: ...". The calls are short and
// synchronous (one SQLite statement each).

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "gateway/session/session_record.hpp"
#include "runtime/store/sqlite_runtime_store.hpp"

namespace wexo::gateway {

inline constexpr std::string_view kGatewaySessionNamespace = "agent-gateway-session";

// Where a record is saved.
struct GatewaySessionStore {
  std::string state_key;  // from gateway_session_state_key
  std::shared_ptr<runtime::SqliteRuntimeStore> runtime_store;
  // The identity and the Device Token come from the host application at every load and are never
  // written to the store (the mobile library's in-app gateway).
  bool external_credentials = false;
};

// The scope (1 to 128 ASCII letters, digits, "-", ":", "_"; else "Agent Gateway session scope is
// invalid"), "|" and the Server address serialized with trailing slashes of its path removed. The
// address must pass agent_gateway_connect_url's rules (its error is returned unchanged); a bare
// single-label host is taken as the cleartext rule allows it without a name look-up, so the key
// never depends on whether a look-up answers (connecting still checks the host). Longer than 512
// bytes: "Agent Gateway session key is too long".
Result<std::string, std::string> gateway_session_state_key(std::string_view scope, std::string_view server_address);

// The stored record, or none (nothing stored, or a version other than 2). A value that does not
// decode: "stored Agent Gateway session is invalid: <reason>". A supplied identity must equal a
// stored one ("stored Gateway session does not match the supplied Machine identity"); with none
// supplied the stored one is used ("stored Gateway session requires an external Machine
// identity" when there is none). A supplied Device Token must equal a stored one ("stored Gateway
// session does not match the supplied Device Token"); without any token the gateway id,
// generation, expiry and resume id are dropped. The record is then validated. Nothing stored is
// changed.
Result<std::optional<GatewaySessionRecord>, std::string> load_stored_gateway_session(
    runtime::SqliteRuntimeStore& store, std::string_view state_key, const std::optional<MachineIdentity>& identity,
    const std::optional<std::string>& device_token);

// Validates the record and replaces the stored value under the store's key (version 2; without
// identity and Device Token when the credentials are external).
Result<void, std::string> save_stored_gateway_session(const GatewaySessionStore& store,
                                                      const GatewaySessionRecord& record);

}  // namespace wexo::gateway
