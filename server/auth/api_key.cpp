/*
 * Writes and reads the permission set through the one field list in its RecordTraits, and answers
 * scope and capability questions from the decoded values.
 */
#include "server/auth/api_key.hpp"

namespace wexo::server::auth {

std::string permissions_stored_text(const ApiKeyPermissions& permissions) { return json::encode_record(permissions); }

Result<ApiKeyPermissions, json::JsonError> parse_permissions_text(std::string_view text) {
  return json::decode_record<ApiKeyPermissions>(text);
}

std::string_view scope_mode(const ApiKeyAgentScope& scope) { return is_selected(scope) ? "selected" : "all"; }

bool allows_capability(const ApiKeyPermissions& permissions, const std::optional<std::string>& capability_kind) {
  // Kinds match exactly, so "Chat" is refused. The runtime, agents and project permissions play no
  // part: a key holding only those gets false for every kind.
  if (!capability_kind) return false;
  const std::string_view kind = *capability_kind;
  const auto granted = [](EndpointPermission p) { return p != EndpointPermission::none; };
  if (kind == "chat" || kind == "tool") return granted(permissions.chatCompletions);
  if (kind == "embedding") return granted(permissions.embeddings);
  if (kind == "speech") return granted(permissions.speech);
  if (kind == "transcription") return granted(permissions.transcriptions);
  if (kind == "realtime") return granted(permissions.realtime);
  // A new kind stays refused until it has a line above.
  return false;
}

}  // namespace wexo::server::auth
