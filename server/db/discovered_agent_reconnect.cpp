// Database::reconnect_discovered_agent: bring an imported agent's binding to the gateway that now
// serves it, and a discovery-made profile's active version with it.
#include "common/json/member.hpp"
#include "server/db/binding_rows.hpp"
#include "server/db/database.hpp"
#include "server/db/gateway_names.hpp"
#include "server/db/profile_rows.hpp"
#include "server/db/query.hpp"

namespace wexo::server::db {

namespace {

// A null pointer stands for an absent member and simply compares unequal, as does a value of
// another type. The type test must precede get_ref, which throws on a mismatch.
bool is_string_equal(const Json* value, std::string_view expected) {
  return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == expected;
}

// The provider key that decides which source and capabilities belong to the binding: its config's
// string "providerKey" (even an empty one), else its provider column.
std::string expected_provider_key(const AgentBindingRow& binding) {
  const Json* key = json::find_member(binding.config, "providerKey");
  return key != nullptr && key->is_string() ? key->get<std::string>() : binding.provider;
}

// Tests only the ending, because an import writes the tag as the provider type plus "-discovery",
// for example "gateway-discovery", and the type varies.
bool made_by_discovery(const AgentBindingRow& binding) {
  const Json* tag = json::find_member(binding.config, "source");
  return tag != nullptr && tag->is_string() && tag->get_ref<const std::string&>().ends_with("-discovery");
}

// All three conditions must hold, and "managed" must be a real boolean: the string "true" or the
// number 1 does not count. This keeps a source that points at another agent or provider from being
// rewritten.
bool is_managed_source_of(const Json& source, const std::string& provider_key, const std::string& agent_id) {
  const Json* managed = json::find_member(source, "managed");
  return managed != nullptr && managed->is_boolean() && managed->get<bool>() &&
         is_string_equal(json::find_member(source, "providerKey"), provider_key) &&
         is_string_equal(json::find_member(source, "resourceId"), agent_id);
}

// The active version's content with the gateway written into its source and into the binding's
// capabilities; none when both already name it. Internal when a capability that needs the gateway
// has a config that is not an object.
Result<std::optional<NewProfileVersion>, ApiError> reconnected_version(
    const AgentBindingRow& binding, const std::string& provider_key, const ProfileVersionRow& active,
    const std::vector<ProfileCapabilityRow>& capabilities, const std::string& gateway_id) {
  // Starts as a copy of the active version, but with no capabilities; the loop below adds them one
  // by one.
  NewProfileVersion next{.persona = active.persona,
                         .runtime = active.runtime,
                         .presentation = active.presentation,
                         .source = active.source,
                         .capabilities = {},
                         .change_summary = std::string("Reconnected discovered agent")};
  bool changed = false;
  if (!is_string_equal(json::find_member(next.source, "gatewayId"), gateway_id)) {
    next.source["gatewayId"] = gateway_id;
    changed = true;
  }
  // Every capability is copied, also those of other agents or providers, because the new version
  // has to carry the full list. Only the ones that belong to this binding get the new gateway.
  for (const ProfileCapabilityRow& capability : capabilities) {
    ProfileCapabilityDraft draft{.kind = capability.kind,
                                 .provider_type = capability.provider_type,
                                 .provider_key = capability.provider_key,
                                 .resource_id = capability.resource_id,
                                 .config = capability.config,
                                 .input_schema = capability.input_schema,
                                 .output_schema = capability.output_schema};
    const bool belongs = capability.provider_key == provider_key && capability.resource_id == binding.agent_id;
    if (belongs && !is_string_equal(json::find_member(draft.config, "gatewayId"), gateway_id)) {
      // Writing a member by name into an array, string or number would throw, so the type is
      // tested first. A null config is refused too, although the JSON library would quietly turn
      // it into an object.
      if (!draft.config.is_object()) return unexpected(ApiError::internal());
      draft.config["gatewayId"] = gateway_id;
      changed = true;
    }
    next.capabilities.push_back(std::move(draft));
  }
  // An empty result keeps a repeated reconnect to the same gateway from adding an identical
  // version.
  if (!changed) return std::optional<NewProfileVersion>();
  return std::optional<NewProfileVersion>(std::move(next));
}

}  // namespace

// Works in two stages. One transaction moves the binding and renames its profile; after it
// commits, the active version is brought along through separate calls. An error in the second
// stage is returned while the move stays in place, and calling again compares the version with the
// gateway afresh.
Awaitable<Result<void, ApiError>> Database::reconnect_discovered_agent(const Uuid& binding_id,
                                                                       const std::string& gateway_id,
                                                                       const std::string& agent_name) const {
  // Both dialects add agentName when the config lacks it: json_set does so by default, jsonb_set
  // through its last argument. The cast to text gives PostgreSQL a definite type for the
  // parameter, which to_jsonb needs.
  static constexpr sql::Statement move_binding{
      .sqlite =
          "UPDATE agent_bindings SET gateway_id = $2, config = json_set(config, '$.agentName', $3), "
          "updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = $1 RETURNING " WEXO_BINDING_COLUMNS,
      .postgres =
          "UPDATE agent_bindings SET gateway_id = $2, "
          "config = jsonb_set(config, '{agentName}', to_jsonb($3::text), true), updated_at = NOW() "
          "WHERE id = $1 RETURNING " WEXO_BINDING_COLUMNS};
  // Finds the profile through the binding, so the caller needs only the binding id.
  static constexpr sql::Statement rename_profile{
      .sqlite =
          "UPDATE agent_profiles SET name = $2, updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') "
          "WHERE id = (SELECT profile_id FROM agent_bindings WHERE id = $1)",
      .postgres =
          "UPDATE agent_profiles SET name = $2, updated_at = NOW() "
          "WHERE id = (SELECT profile_id FROM agent_bindings WHERE id = $1)"};

  // The binding is read first for its agent id, the name's fallback: an unknown id is NotFound with
  // nothing written.
  WEXO_CO_TRY(const AgentBindingRow before, co_await get_binding(binding_id));
  const std::string name = discovered_agent_name(agent_name, before.agent_id);
  WEXO_CO_TRY(const AgentBindingRow binding,
              co_await transaction([&](sql::Transaction& tx) -> Awaitable<Result<AgentBindingRow, ApiError>> {
                // RETURNING yields the row after the update, so the steps after the transaction
                // work with the config and profile id as they are now stored, not with the earlier
                // read.
                WEXO_CO_TRY(AgentBindingRow moved,
                            co_await fetch_one<AgentBindingRow>(tx, move_binding, binding_id, gateway_id, name));
                WEXO_CO_CHECK(co_await execute(tx, rename_profile, binding_id, name));
                co_return moved;
              }));

  // A binding without the discovery tag is done at this point: it has been moved and its profile
  // renamed, but its versions are left alone.
  if (!made_by_discovery(binding)) co_return Result<void, ApiError>();
  const std::string provider_key = expected_provider_key(binding);
  WEXO_CO_TRY(const AgentProfileRow profile, co_await get_profile(binding.profile_id));
  // Without an active version there is no content to carry over, which counts as success.
  if (!profile.active_version_id) co_return Result<void, ApiError>();
  WEXO_CO_TRY(const ProfileVersionRow active, co_await get_profile_version(profile.id, *profile.active_version_id));
  // The tag describes the binding, while this looks at the version itself: an active version whose
  // source is no longer this managed agent keeps its content.
  if (!is_managed_source_of(active.source, provider_key, binding.agent_id)) co_return Result<void, ApiError>();
  WEXO_CO_TRY(const std::vector<ProfileCapabilityRow> capabilities, co_await list_version_capabilities(active.id));
  WEXO_CO_TRY(const std::optional<NewProfileVersion> next,
              reconnected_version(binding, provider_key, active, capabilities, gateway_id));
  if (!next) co_return Result<void, ApiError>();

  // The change goes into a new version and the active one is not edited. The rollout comes second
  // because it needs the id created here.
  WEXO_CO_TRY(const ProfileVersionRow created, co_await create_profile_version(profile.id, *next));
  // The new version alone carries the rollout (and so becomes the active version).
  std::vector<ProfileRolloutAllocation> whole{ProfileRolloutAllocation{created.id, 10000}};
  auto replaced = set_profile_rollout(profile.id, std::move(whole));
  WEXO_CO_CHECK(co_await std::move(replaced));
  co_return Result<void, ApiError>();
}

}  // namespace wexo::server::db
