// The catalog of gateway-advertised providers.
#include "server/api/providers/gateway_provider_catalog.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "common/crypto/sha.hpp"
#include "common/log/log.hpp"
#include "common/text/unicode.hpp"
#include "server/api/validation/field_rules.hpp"

namespace wexo::server::api {

namespace {

// The type an advertisement gets when it names none. In a gateway's provider list a blank type
// counts as none too; in an agent's metadata it does not, since that text is taken unchanged.
constexpr const char* kDefaultProviderType = "wexo-runtime";
// Counted in bytes after trimming, not in characters: a name of 128 bytes passes, one of 129 is
// refused.
constexpr std::size_t kProviderNameMaxBytes = 128;

// The trimmed text of a string member that is not blank.
std::optional<std::string> non_blank(const Json& object, const char* member) {
  const auto found = object.find(member);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  const std::string_view trimmed = trim_whitespace(found->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// A string member taken unchanged.
std::optional<std::string> text_member(const Json& object, const char* member) {
  const auto found = object.find(member);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

void merge_or_warn(GatewayProviderMap& catalog, const db::GatewaySessionRow& session, const std::string& key,
                   const std::string& type, const std::string& name,
                   const std::optional<std::string>& local_provider_type, std::vector<std::string> capabilities) {
  auto merged = merge_gateway_provider(catalog, session, key, type, name, local_provider_type, std::move(capabilities));
  if (!merged) {
    log::server().warn("skipping a provider advertised by gateway {}: {}", session.gateway_id,
                       merged.error().display());
  }
}

}  // namespace

// The id depends on the key alone, so two gateways that advertise the same key share it and a
// rebuilt catalog gives it again. The merge passes the trimmed key; " claw" and "claw" would hash
// to different ids.
Uuid gateway_provider_id(std::string_view provider_key) {
  // A catalog takes one id per advertised key: one digest context per thread serves them all.
  static constexpr std::array<std::uint8_t, 16> kZeros{};
  thread_local crypto::Sha256 stream;
  crypto::Sha256Digest digest;
  try {
    digest = stream.update(ByteView(kZeros.data(), kZeros.size())).update(as_bytes(provider_key)).finish();
  } catch (...) {
    stream = crypto::Sha256();  // never leave part of this input in the next one
    throw;
  }
  Uuid::Octets octets{};
  // The octets go in as they are, with no version or variant bits set here; altering them would
  // change the id that a key already has.
  std::copy_n(digest.begin(), octets.size(), octets.begin());
  return Uuid(octets);
}

std::vector<std::string> advertised_capabilities(const Json& value) {
  std::vector<std::string> out;
  if (!value.is_object()) return out;
  const auto list = value.find("capabilities");
  if (list == value.end() || !list->is_array()) return out;
  // Items that are blank or not strings are dropped without spoiling the rest: [" chat ",
  // "vision", 7, "", "chat"] gives ["chat", "vision"]. The sort below has to come before
  // std::unique, which removes only neighbouring duplicates.
  for (const Json& item : *list) {
    if (!item.is_string()) continue;
    const std::string_view trimmed = trim_whitespace(item.get_ref<const std::string&>());
    if (!trimmed.empty()) out.emplace_back(trimmed);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

Result<void, ApiError> merge_gateway_provider(GatewayProviderMap& catalog, const db::GatewaySessionRow& session,
                                              std::string_view key, std::string_view type, std::string_view name,
                                              const std::optional<std::string>& local_provider_type,
                                              std::vector<std::string> capabilities) {
  // The checks all come before the map is touched, which is what keeps a refused advertisement
  // from leaving a half-built entry. The trimmed key is the one that gets checked, stored and
  // hashed.
  const std::string provider_key(trim_whitespace(key));
  WEXO_CHECK(validate_protocol_identifier("provider key", provider_key));
  const std::string provider_type(trim_whitespace(type));
  WEXO_CHECK(validate_protocol_identifier("provider type", provider_type));
  std::string display(trim_whitespace(name));
  // A blank name is replaced by the key, which has already passed its own check.
  if (display.empty()) {
    display = provider_key;
  } else if (display.size() > kProviderNameMaxBytes || display.find('\0') != std::string::npos) {
    return unexpected(ApiError::invalid("invalid provider name"));
  }

  // For a key already present, try_emplace hands back the stored entry; its id, gatewayId, status
  // and created_at then stay those of the session that brought the key first.
  auto [at, inserted] = catalog.try_emplace(provider_key);
  CatalogProviderEntry& entry = at->second;
  if (inserted) {
    entry.id = gateway_provider_id(provider_key);
    entry.provider_key = provider_key;
    entry.name = display;
    entry.config = Json::object();
    entry.config["gatewayId"] = session.gateway_id;
    entry.config["source"] = "agent-gateway";
    entry.status = "online";
    entry.created_at = session.connected_at;
  }
  // A name equal to the key is treated as no name at all, so a later advertisement may fill in a
  // better one. Key "claw" without a name, then "Claw Box", then "Other" ends as "Claw Box",
  // because the third no longer finds name and key equal.
  if (entry.name == entry.provider_key && display != provider_key) entry.name = display;
  entry.provider_type = provider_type;
  entry.updated_at = session.last_seen_at;
  entry.last_checked_at = session.last_seen_at;
  if (local_provider_type) {
    const std::string_view local = trim_whitespace(*local_provider_type);
    if (!local.empty() && entry.config.is_object()) entry.config["localProviderType"] = std::string(local);
  }
  // Capabilities add up over the advertisements of a key: ["chat", "tools"] merged with ["chat",
  // "vision"] becomes ["chat", "tools", "vision"]. With none stored and none offered, the member
  // is not created.
  if (entry.config.is_object() && (!capabilities.empty() || entry.config.contains("capabilities"))) {
    std::vector<std::string> all = advertised_capabilities(entry.config);
    all.insert(all.end(), std::make_move_iterator(capabilities.begin()), std::make_move_iterator(capabilities.end()));
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    entry.config["capabilities"] = all;
  }
  return {};
}

void gateway_provider_entries(GatewayProviderMap& catalog, const db::GatewaySessionRow& session) {
  if (!session.metadata.is_object()) return;
  const auto providers = session.metadata.find("providers");
  if (providers == session.metadata.end() || !providers->is_array()) return;
  for (const Json& element : *providers) {
    if (!element.is_object()) continue;
    // The first of the three members that holds more than blanks wins, so {"id": " ", "key":
    // "claw"} gives "claw". With none of them the element is passed over without a warning.
    std::optional<std::string> key = non_blank(element, "id");
    if (!key) key = non_blank(element, "key");
    if (!key) key = non_blank(element, "providerKey");
    if (!key) continue;
    std::optional<std::string> type = non_blank(element, "type");
    if (!type) type = non_blank(element, "providerType");
    const std::string name = non_blank(element, "name").value_or(*key);
    merge_or_warn(catalog, session, *key, type.value_or(kDefaultProviderType), name,
                  non_blank(element, "localProviderType"), advertised_capabilities(element));
  }
}

void agent_provider_entries(GatewayProviderMap& catalog, const db::GatewaySessionRow& session) {
  if (!session.agents.is_array()) return;
  for (const Json& agent : session.agents) {
    // An agent without a metadata object reads as empty metadata, which has no providerKey, and so
    // is skipped silently.
    const Json empty = Json::object();
    const Json* metadata = &empty;
    if (agent.is_object()) {
      const auto found = agent.find("metadata");
      if (found != agent.end() && found->is_object()) metadata = &*found;
    }
    // A blank providerKey is not skipped here, unlike in the provider list: the merge trims it and
    // leaves it to the identifier check.
    const std::optional<std::string> key = text_member(*metadata, "providerKey");
    if (!key) continue;
    const std::string type = text_member(*metadata, "providerType").value_or(kDefaultProviderType);
    const std::string name = text_member(*metadata, "providerName").value_or(*key);
    merge_or_warn(catalog, session, *key, type, name, text_member(*metadata, "localProviderType"),
                  advertised_capabilities(*metadata));
  }
}

std::vector<CatalogProviderEntry> gateway_provider_entries_of(const std::vector<db::GatewaySessionRow>& sessions,
                                                              const std::optional<std::string>& gateway_id) {
  GatewayProviderMap catalog;
  for (const auto& session : sessions) {
    if (session.status != "connected") continue;
    if (gateway_id && session.gateway_id != *gateway_id) continue;
    gateway_provider_entries(catalog, session);
    agent_provider_entries(catalog, session);
  }
  std::vector<CatalogProviderEntry> out;
  out.reserve(catalog.size());
  // std::map walks its keys in ascending order, which gives the promised order without a sort.
  for (auto& [key, entry] : catalog) out.push_back(std::move(entry));
  return out;
}

sql::Awaitable<Result<std::vector<CatalogProviderEntry>, ApiError>> gateway_provider_catalog(
    const db::Database& database, std::optional<std::string> gateway_id) {
  auto read = database.list_gateway_sessions();
  auto sessions = co_await std::move(read);
  if (!sessions) co_return unexpected(std::move(sessions).error());
  co_return gateway_provider_entries_of(*sessions, gateway_id);
}

sql::Awaitable<Result<CatalogProviderEntry, ApiError>> find_gateway_provider(const db::Database& database,
                                                                             std::string provider_key,
                                                                             std::optional<std::string> gateway_id) {
  auto read = gateway_provider_catalog(database, std::move(gateway_id));
  auto entries = co_await std::move(read);
  if (!entries) co_return unexpected(std::move(entries).error());
  for (auto& entry : *entries) {
    // Catalog keys are trimmed, while the wanted key is compared as given, so one with blanks
    // around it finds nothing.
    if (entry.provider_key == provider_key) co_return std::move(entry);
  }
  co_return unexpected(ApiError::not_found());
}

}  // namespace wexo::server::api
