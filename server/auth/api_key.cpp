#include "server/auth/api_key.hpp"

namespace wexo::server::auth {

std::string permissions_stored_text(const ApiKeyPermissions& permissions) { return json::encode_record(permissions); }

Result<ApiKeyPermissions, json::JsonError> parse_permissions_text(std::string_view text) {
  return json::decode_record<ApiKeyPermissions>(text);
}

std::string_view scope_mode(const ApiKeyAgentScope& scope) { return is_selected(scope) ? "selected" : "all"; }

}  // namespace wexo::server::auth
