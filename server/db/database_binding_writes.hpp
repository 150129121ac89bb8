// The Database methods of one area, Binding and endpoint writes: defined in binding_writes.cpp,
// endpoint_writes.cpp (all in server/db/). Part of the class body: server/db/database.hpp includes
// it between the braces of class Database, and nothing else may.
#ifndef WEXO_DATABASE_CLASS_BODY
#error "included by server/db/database.hpp only, inside class Database"
#endif

// Store what they are given (the callers check the fields). Conflict "resource already exists" for
// a second binding of one profile to one agent on one gateway, or an endpoint slug taken anywhere;
// Invalid "referenced resource does not exist" for a profile or binding that is not there.
Awaitable<Result<AgentBindingRow, ApiError>> create_binding(NewBinding binding) const;
Awaitable<Result<AgentEndpointRow, ApiError>> create_endpoint(NewEndpoint endpoint) const;
// Change the given members and updated_at, always; none when no row has the id.
Awaitable<Result<std::optional<AgentBindingRow>, ApiError>> update_binding(Uuid id, BindingChange change) const;
Awaitable<Result<std::optional<AgentEndpointRow>, ApiError>> update_endpoint(Uuid id, EndpointChange change) const;
