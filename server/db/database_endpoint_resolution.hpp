// The Database methods of one area, Endpoint resolution and App memberships: defined in
// endpoint_resolution.cpp, project_bindings.cpp, gateway_projects.cpp (all in server/db/). Part of
// the class body: server/db/database.hpp includes it between the braces of class Database, and
// nothing else may.
#ifndef WEXO_DATABASE_CLASS_BODY
#error "included by server/db/database.hpp only, inside class Database"
#endif

// The enabled endpoint of the enabled App that `model` names (compared exactly), the oldest
// endpoint first within a kind. SQLite: by endpoint slug, then endpoint id (any text form
// Uuid::parse reads), then profile slug, then agent id. PostgreSQL: by endpoint slug, then profile
// slug, then agent id, then endpoint id (its lowercase hyphenated form only). Only endpoints whose
// binding is listed for the App are seen; with no App, those whose binding some enabled App lists.
// NotFound when none qualifies.
Awaitable<Result<EndpointTargetRow, ApiError>> resolve_endpoint(std::optional<Uuid> project_id,
                                                                std::string model) const;
// Lists the binding for the App; an existing membership keeps its place (created_at). An unknown
// App or binding is Database.
Awaitable<Result<void, ApiError>> add_project_binding(Uuid project_id, Uuid binding_id) const;
// Invalid "binding must belong to the endpoint profile" unless the binding exists and has that
// profile.
Awaitable<Result<void, ApiError>> check_binding_profile(Uuid binding_id, Uuid profile_id) const;
// The enabled Apps whose own gateway is `gateway_id` or that have it assigned to one of their
// deployments, each once, oldest first.
Awaitable<Result<std::vector<GatewayProjectRow>, ApiError>> projects_for_gateway(std::string gateway_id) const;
