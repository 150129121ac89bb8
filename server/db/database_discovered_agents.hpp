// The Database methods of one area, Discovered agents: defined in agent_references.cpp,
// discovered_agent_import.cpp, discovered_agent_reconnect.cpp (all in server/db/). Part of the
// class body: server/db/database.hpp includes it between the braces of class Database, and nothing
// else may.
#ifndef WEXO_DATABASE_CLASS_BODY
#error "included by server/db/database.hpp only, inside class Database"
#endif

// The distinct (provider key, resource id) pairs that the active versions of the App's unarchived
// profiles serve: each capability's resource id, else its version source's "resourceId" (as text);
// pairs without either are left out. No order.
Awaitable<Result<std::vector<ProfileAgentRef>, ApiError>> list_profile_agent_refs(Uuid project_id) const;
// One row per archived profile of the App and binding of it (one row with empty binding values for
// a profile without bindings), most recently updated first, then by name; the fallbacks of each
// column are ArchivedAgentRow's. A version's first capability is its oldest (then lowest id).
Awaitable<Result<std::vector<ArchivedAgentRow>, ApiError>> list_archived_agents(Uuid project_id) const;
// The App's profile bound to the agent on that gateway under that provider key (normalised with
// discovered_provider_key; a binding's key is its config's non-empty "providerKey", else its
// provider column): an unarchived one first, else the one archived first, then the oldest. None
// when no binding matches.
Awaitable<Result<std::optional<DiscoveredAgentProfile>, ApiError>> find_discovered_agent_profile(
    const Uuid& project_id, const std::string& agent_id, const std::string& provider_key,
    const std::string& gateway_id) const;
// The binding that represents the agent in the App. An unarchived profile of the App already bound
// to it (the oldest such binding) is reused, with only its App membership added when missing.
// Otherwise one transaction writes a profile (display name, the first free slug of
// discovered_slug_candidates, archived profiles' slugs counted as taken), its binding, version 1
// with one chat capability, the whole rollout on it and the App's membership of the binding. The
// lookup runs again inside that transaction, after the App's row is locked, so overlapping imports
// of one agent make one profile. Invalid "could not allocate a profile slug for the discovered
// agent" when every slug is taken; Conflict / Invalid for the profile and binding inserts' unique
// and foreign-key violations. Nothing of a failed import remains.
Awaitable<Result<Uuid, ApiError>> import_discovered_agent(const Uuid& project_id, const DiscoveredAgent& agent) const;
// Moves the binding to the gateway and renames its agent ("agentName" of its config) and its
// profile (discovered_agent_name, else the binding's agent id), in one transaction; NotFound with
// nothing changed for an unknown binding. When the binding came from a discovery import and the
// profile's active version has the binding's managed source, a version naming the new gateway in
// its source and in the binding's capabilities is added ("Reconnected discovered agent") and gets
// the whole rollout; reaching the agent through the same gateway adds none.
Awaitable<Result<void, ApiError>> reconnect_discovered_agent(const Uuid& binding_id, const std::string& gateway_id,
                                                             const std::string& agent_name) const;
