/*
 * Turns the provider keys and names that gateways report into values that can stand side by side
 * in listings and session metadata. Candidates pass through scope_gateway_candidates, which drops
 * those of other gateways and has scope_runtime_provider_key rewrite the key of each one kept. The
 * way back goes through find_gateway_provider_candidate, which cannot undo a digest and so scopes
 * each reported key again and compares; it therefore needs candidates as reported, not ones
 * already scoped. Display names take a separate path that trims, checks and falls back. The only
 * state kept between calls is the per-thread last answer in scoped_provider_key.
 */
#include "server/db/gateway_names.hpp"

#include <optional>
#include <string>

#include "common/bytes.hpp"
#include "common/crypto/sha.hpp"
#include "common/encoding/hex.hpp"
#include "common/json/member.hpp"
#include "common/text/printable.hpp"
#include "common/text/unicode.hpp"
#include "common/text/utf8_length.hpp"

namespace wexo::server::db {

namespace {

// A key of 102 characters or more gives 102 + 2 + 24 = 128 characters. Another digest or prefix
// length yields other scoped keys, and ones handed out earlier would no longer match in
// find_gateway_provider_candidate.
constexpr std::size_t kScopedDigestBytes = 12;
// 128 characters in all, less the 24 hex digits of the digest (the "--" is not counted).
constexpr std::size_t kScopedKeyPrefixChars = 102;
constexpr std::string_view kDefaultGatewayName = "Wexo Gateway";

// The trimmed text of a candidate name, when it is an acceptable one.
std::optional<std::string> acceptable_name(const Json* candidate) {
  if (candidate == nullptr || !candidate->is_string()) return std::nullopt;
  const std::string_view trimmed = trim_whitespace(candidate->get_ref<const std::string&>());
  // Length counts characters, not bytes: 128 characters of three bytes each (384 bytes) still
  // pass.
  if (trimmed.empty() || utf8_length(trimmed) > kGatewayNameMaxChars) return std::nullopt;
  // `trimmed` is a view into the candidate's own string, so the result is a copy that outlives the
  // Json.
  return std::string(trimmed);
}

}  // namespace

std::string scoped_provider_key(std::string_view scope, std::string_view key) {
  // A thread asks for the same key of the same gateway again and again (the writer for each trace
  // upload of a gateway): the last answer of each thread is kept, and the digest made only for
  // another scope or key.
  struct Last {
    std::string scope;
    std::string key;
    std::string scoped;
  };
  thread_local std::optional<Last> last;
  if (last && last->scope == scope && last->key == key) return last->scoped;
  const char separator = '\0';
  crypto::Sha256 hasher;
  // The zero byte keeps the two parts apart: without it scope "ab" with key "c" and scope "a" with
  // key "bc" would both hash "abc". The whole key is hashed, so keys that differ only after
  // character 102 still get different suffixes.
  hasher.update(as_bytes(scope)).update(as_bytes(std::string_view(&separator, 1))).update(as_bytes(key));
  const auto digest = hasher.finish();
  std::string out(utf8_prefix(key, kScopedKeyPrefixChars));
  out += "--";
  out += hex_encode(ByteView(digest.data(), kScopedDigestBytes));
  // The arguments are views that may dangle after the call, so the cache stores its own copies.
  last = Last{std::string(scope), std::string(key), out};
  return out;
}

std::string scoped_provider_key_form(std::string_view key) {
  std::string out(utf8_prefix(key, kScopedKeyPrefixChars));
  out += "--";
  // Two hex digits for each digest byte, so 24 zeros.
  out.append(2 * kScopedDigestBytes, '0');
  return out;
}

GatewayAgentEntry scope_runtime_provider_key(GatewayAgentEntry entry) {
  const Json* reported = json::find_member(entry.metadata, "providerKey");
  if (reported == nullptr || !reported->is_string()) return entry;
  // Copied first, because the next line overwrites the value `reported` points to. Scoping an
  // entry twice would put the already scoped key in "runtimeProviderKey" and lose the reported
  // one.
  std::string key = reported->get<std::string>();
  entry.metadata["providerKey"] = scoped_provider_key(entry.gateway_id, key);
  entry.metadata["runtimeProviderKey"] = std::move(key);
  return entry;
}

std::vector<GatewayAgentEntry> scope_gateway_candidates(std::vector<GatewayAgentEntry> candidates,
                                                        const std::set<std::string>& app_gateway_ids) {
  std::vector<GatewayAgentEntry> seen;
  for (auto& candidate : candidates) {
    if (app_gateway_ids.contains(candidate.gateway_id)) {
      seen.push_back(scope_runtime_provider_key(std::move(candidate)));
    }
  }
  return seen;
}

std::optional<GatewayAgentEntry> find_gateway_provider_candidate(std::span<const GatewayAgentEntry> candidates,
                                                                 std::string_view gateway_id, std::string_view agent_id,
                                                                 std::string_view scoped_key) {
  for (const auto& candidate : candidates) {
    if (candidate.gateway_id != gateway_id || candidate.id != agent_id) continue;
    const Json* reported = json::find_member(candidate.metadata, "providerKey");
    if (reported == nullptr || !reported->is_string()) continue;
    if (scoped_provider_key(candidate.gateway_id, reported->get_ref<const std::string&>()) == scoped_key) {
      return candidate;
    }
  }
  return std::nullopt;
}

std::string discovered_agent_name(std::string_view name, std::string_view agent_id) {
  const std::string_view trimmed = trim_whitespace(name);
  // A name that is too long is replaced, not cut: 129 bytes after trimming gives the agent's id,
  // as does a blank name.
  return std::string(is_printable_text(trimmed, 1, kDiscoveredAgentNameMaxBytes) ? trimmed : agent_id);
}

Json gateway_session_metadata_with_name(Json metadata, std::span<const protocol::AgentDescriptor> agents) {
  std::optional<std::string> name = acceptable_name(json::find_member(metadata, "name"));
  if (!name) {
    if (const Json* application = json::find_member(metadata, "application"); application != nullptr) {
      name = acceptable_name(json::find_member(*application, "name"));
    }
  }
  // Only the first agent is asked. When its name is blank or too long, the default is used even if
  // a second agent has a good one.
  if (!name && !agents.empty()) {
    const Json first_name(agents.front().name);
    name = acceptable_name(&first_name);
  }
  // `name` owns its text by now, so the metadata it came from can be moved.
  Json out = metadata.is_object() ? std::move(metadata) : Json::object();
  out["name"] = name ? std::move(*name) : std::string(kDefaultGatewayName);
  return out;
}

}  // namespace wexo::server::db
