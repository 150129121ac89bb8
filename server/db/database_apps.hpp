// The Database methods of one area, Apps and deployments: defined in project_queries.cpp,
// project_create.cpp, project_update.cpp, deployment_queries.cpp, guest_adoption.cpp (all in
// server/db/). Part of the class body: server/db/database.hpp includes it between the braces of
// class Database, and nothing else may.
#ifndef WEXO_DATABASE_CLASS_BODY
#error "included by server/db/database.hpp only, inside class Database"
#endif

// An App with its binding ids (oldest membership first); NotFound when no row has the id / slug
// (the slug is compared exactly).
Awaitable<Result<ProjectRecord, ApiError>> get_project(Uuid id) const;
Awaitable<Result<ProjectRecord, ApiError>> get_project_by_slug(std::string slug) const;
// The same App row alone, without its binding ids (one statement).
Awaitable<Result<ProjectRow, ApiError>> get_project_row(Uuid id) const;
Awaitable<Result<ProjectRow, ApiError>> get_project_row_by_slug(std::string slug) const;
// Every App, oldest first.
// Gives the App its owner and moves updated_at; the row, without binding ids. NotFound.
Awaitable<Result<ProjectRow, ApiError>> set_project_owner(Uuid project_id, std::string owner) const;
Awaitable<Result<std::vector<ProjectRecord>, ApiError>> list_projects() const;
// The Apps whose owner is `owner` (byte for byte), oldest first; Apps without owner never.
Awaitable<Result<std::vector<ProjectRecord>, ApiError>> list_owned_projects(std::string owner) const;
// Deletes the App and, by cascade, everything it owns. NotFound when no row was deleted; Invalid
// "referenced resource does not exist" when an endpoint still names one of its profiles or bindings.
Awaitable<Result<void, ApiError>> delete_project(Uuid id) const;
// Creates an App with a new App id, its primary deployment "development", its distribution "App
// registration" (public id = App id), its gateway assignment and its bindings, in one transaction.
// Conflict "resource already exists" for a taken slug; the binding checks of check_project_bindings
// (a new App owns no profile, so any binding in the list is refused).
Awaitable<Result<ProjectRecord, ApiError>> create_project(NewProject project) const;
// Changes an App in one transaction (see ProjectUpdate); `updated_at` moves on every call. The
// result's binding ids are the new list in the caller's order, or the current list.
Awaitable<Result<ProjectRecord, ApiError>> update_project(Uuid id, ProjectUpdate update) const;
// The App's deployments, primary first, then oldest first; empty when it has none.
Awaitable<Result<std::vector<RuntimeDeploymentRow>, ApiError>> list_deployments(Uuid project_id) const;
// The App's deployment of that name (compared exactly); NotFound when it has none.
Awaitable<Result<RuntimeDeploymentRow, ApiError>> get_deployment_by_name(Uuid project_id, std::string name) const;
// Sets the given settings (an absent one keeps its value) and `updated_at`, always; returns the row.
// NotFound when the App has no deployment of that name. The trace mode is not checked here: a value
// the schema refuses is a Database error.
Awaitable<Result<RuntimeDeploymentRow, ApiError>> update_deployment_settings(
    Uuid project_id, std::string name, std::optional<bool> config_sync_enabled, std::optional<std::string> trace_mode,
    std::optional<bool> remote_invocation_enabled) const;
// Inserts a non-primary deployment without active release and returns it. Conflict "resource
// already exists" for a name the App uses; Invalid "referenced resource does not exist" for an
// unknown App.
Awaitable<Result<RuntimeDeploymentRow, ApiError>> create_deployment(NewRuntimeDeployment deployment) const;
// Deletes the App's deployment of that name unless it is primary (everything it owns going with
// it); whether a row was deleted.
Awaitable<Result<bool, ApiError>> delete_secondary_deployment(Uuid project_id, std::string name) const;
// The gateways assigned to the deployment, oldest assignment first.
Awaitable<Result<std::vector<std::string>, ApiError>> list_deployment_gateway_ids(Uuid deployment_id) const;
// Every deployment, of any App, that has the gateway assigned, oldest deployment first.
Awaitable<Result<std::vector<RuntimeDeploymentRow>, ApiError>> deployments_for_gateway(std::string gateway_id) const;
// Whether one of the App's deployments with remote invocation on has the gateway assigned.
Awaitable<Result<bool, ApiError>> gateway_allows_remote_invocation(Uuid project_id, std::string gateway_id) const;
// Removes the App's guest row; when there was one, renames an App named "Guest app" to "Local app"
// and moves `updated_at`. Failures are Database.
Awaitable<Result<void, ApiError>> adopt_guest_project(Uuid id) const;
