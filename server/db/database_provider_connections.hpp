// The Database methods of one area, Provider connections: defined in provider_connections.cpp (all
// in server/db/). Part of the class body: server/db/database.hpp includes it between the braces of
// class Database, and nothing else may.
#ifndef WEXO_DATABASE_CLASS_BODY
#error "included by server/db/database.hpp only, inside class Database"
#endif

// The operations that take a slug load the App first: NotFound for an unknown slug. Results never
// carry the enciphered secrets, except get_provider_connection_with_secret's.
// The App's connections, oldest first.
Awaitable<Result<std::vector<ProviderConnectionRow>, ApiError>> list_provider_connections(std::string slug) const;
// One connection by its exact key, with its enciphered secrets; NotFound.
Awaitable<Result<ProviderConnectionSecretRow, ApiError>> get_provider_connection_with_secret(
    std::string slug, std::string provider_key) const;
// The same for the App with this id, which the caller has loaded already: NotFound when it has no
// connection of that key (or is gone).
Awaitable<Result<ProviderConnectionSecretRow, ApiError>> get_project_provider_connection_with_secret(
    Uuid project_id, std::string provider_key) const;
// Records a probe result: `status`, `last_checked_at` and `updated_at` move; NotFound for an unknown id.
Awaitable<Result<ProviderConnectionRow, ApiError>> update_provider_connection_status(Uuid id, std::string status) const;
// Inserts the App's connection or replaces the content of the one with the same key, in one
// statement; `id`, `created_at` and `last_checked_at` of an existing row stay.
Awaitable<Result<ProviderConnectionRow, ApiError>> upsert_provider_connection(std::string slug,
                                                                              NewProviderConnection connection) const;
// Conflict "Remove or move the agents using this provider before disconnecting it from the
// project." while a capability or the source "providerKey" of any unarchived version of an
// unarchived profile of the App names the key; NotFound when no row has it.
Awaitable<Result<void, ApiError>> delete_provider_connection(Uuid project_id, std::string provider_key) const;
