// The Database methods of one area, What a gateway's provider sync reads and retires: defined in
// gateway_provider_retirement.cpp (all in server/db/). Part of the class body:
// server/db/database.hpp includes it between the braces of class Database, and nothing else may.
#ifndef WEXO_DATABASE_CLASS_BODY
#error "included by server/db/database.hpp only, inside class Database"
#endif

// Whether the App holds a connection under that exact key.
Awaitable<Result<bool, ApiError>> provider_connection_exists(const Uuid& project_id,
                                                             const std::string& provider_key) const;
// Retires what addressed a gateway's provider by its unscoped key `provider_key`, in one
// transaction: archives the App's unarchived profiles that have a discovery-made binding under that
// key and a managed active version; when it archived any, also removes the App's memberships of the
// bindings of all such archived profiles and deletes the App's gateway-written connection under that
// key unless the active version of an unarchived profile still names the key (source "providerKey"
// or a capability). Nothing else is done when no profile was archived.
Awaitable<Result<void, ApiError>> retire_unscoped_gateway_provider(const Uuid& project_id,
                                                                   const std::string& provider_key) const;
