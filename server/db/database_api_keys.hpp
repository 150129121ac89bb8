// The Database methods of one area, Project API keys: defined in api_key_queries.cpp (all in
// server/db/). Part of the class body: server/db/database.hpp includes it between the braces of
// class Database, and nothing else may.
#ifndef WEXO_DATABASE_CLASS_BODY
#error "included by server/db/database.hpp only, inside class Database"
#endif

// None of these filters by App. Records carry their selected profile ids in ascending order; a stored
// scope mode other than "all"/"selected", or "all" with scope rows, is Internal.
// One key; NotFound when no row has the id.
Awaitable<Result<auth::ApiKeyRecord, ApiError>> get_api_key(Uuid id) const;
// The unrevoked key whose stored digest is `key_hash` (the authentication lookup, through the unique
// index); Forbidden when there is none, whether the digest is unknown or its key revoked.
Awaitable<Result<auth::ApiKeyRecord, ApiError>> get_api_key_by_hash(const crypto::Sha256Digest& key_hash) const;
// Every key of every App, newest first (equal creation times in no fixed order).
Awaitable<Result<std::vector<auth::ApiKeyRecord>, ApiError>> list_api_keys() const;
// The keys of one App, in the same order.
Awaitable<Result<std::vector<auth::ApiKeyRecord>, ApiError>> list_project_api_keys(const Uuid& project_id) const;
// Checks the scope (Invalid "selected agent access requires between 1 and 256 agents" / "selected
// profiles must belong to the API key project"), then stores the key and its scope rows in one
// transaction (Conflict "resource already exists" for a taken id or digest; Invalid "referenced
// resource does not exist" for a missing App) and returns the stored record.
Awaitable<Result<auth::ApiKeyRecord, ApiError>> create_api_key(NewApiKey key) const;
// Edits an active key: reads it (NotFound; Conflict "revoked API keys cannot be edited"), checks the
// target App's scope (the new one or the stored one, as create_api_key checks it), then in one
// transaction replaces its scope rows and rewrites App, scope mode, and the given name and
// permissions (Conflict "only active API keys can be edited" when it was revoked or deleted
// meanwhile). Returns the stored record; prefix, digest and creation time never change.
Awaitable<Result<auth::ApiKeyRecord, ApiError>> update_api_key(Uuid id, ApiKeyChange change) const;
// Sets `revoked_at` once (a second call keeps the first time) and returns the record; NotFound.
Awaitable<Result<auth::ApiKeyRecord, ApiError>> revoke_api_key(Uuid id) const;
// Deletes a revoked key with its scope rows. Conflict "revoke the API key before deleting it" for an
// active key; NotFound when there is none.
Awaitable<Result<void, ApiError>> delete_api_key(Uuid id) const;
