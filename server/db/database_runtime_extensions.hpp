// The Database methods of one area, Runtime extension bindings: defined in
// runtime_extension_queries.cpp (all in server/db/). Part of the class body: server/db/database.hpp
// includes it between the braces of class Database, and nothing else may.
#ifndef WEXO_DATABASE_CLASS_BODY
#error "included by server/db/database.hpp only, inside class Database"
#endif

// The App's binding, or none.
Awaitable<Result<std::optional<ProjectRuntimeExtensionRow>, ApiError>> get_project_runtime_extension(
    Uuid project_id) const;
// Writes the App's whole binding in one statement: a new row, or the four writable columns of the
// existing one with `updated_at` moved to now (`created_at` stays). Returns the row as stored.
// Invalid "referenced resource does not exist" for an unknown App; values the schema refuses are
// Database.
Awaitable<Result<ProjectRuntimeExtensionRow, ApiError>> upsert_project_runtime_extension(
    Uuid project_id, std::string extension_id, bool enabled, std::optional<std::string> active_release_ref,
    Json metadata) const;
// The number of bindings removed (0 or 1).
Awaitable<Result<std::int64_t, ApiError>> delete_project_runtime_extension(Uuid project_id) const;
