// The Database methods of one area, Bindings and endpoints: defined in binding_queries.cpp (all in
// server/db/). Part of the class body: server/db/database.hpp includes it between the braces of
// class Database, and nothing else may.
#ifndef WEXO_DATABASE_CLASS_BODY
#error "included by server/db/database.hpp only, inside class Database"
#endif

// Single rows (NotFound when no row has the id) and every row, oldest first; no filter by App or
// profile: keeping a request to its own App is the caller's concern.
Awaitable<Result<AgentBindingRow, ApiError>> get_binding(Uuid id) const;
Awaitable<Result<std::vector<AgentBindingRow>, ApiError>> list_bindings() const;
// The id of the profile's binding to an agent of a gateway, or none.
Awaitable<Result<std::optional<Uuid>, ApiError>> find_profile_binding_id(Uuid profile_id, std::string gateway_id,
                                                                         std::string agent_id) const;
Awaitable<Result<AgentEndpointRow, ApiError>> get_endpoint(Uuid id) const;
Awaitable<Result<std::vector<AgentEndpointRow>, ApiError>> list_endpoints() const;
// The enabled endpoints of every App, oldest first.
Awaitable<Result<std::vector<AgentEndpointRow>, ApiError>> list_enabled_endpoints() const;
// Deletes with what cascades (a binding's App memberships; an endpoint's traces). NotFound when no
// row was deleted; a binding an endpoint still uses: Invalid "referenced resource does not exist".
Awaitable<Result<void, ApiError>> delete_binding(Uuid id) const;
Awaitable<Result<void, ApiError>> delete_endpoint(Uuid id) const;
