// The Database methods of one area, Launch channels and launch sessions: defined in
// runtime_channel_queries.cpp (all in server/db/). Part of the class body: server/db/database.hpp
// includes it between the braces of class Database, and nothing else may.
#ifndef WEXO_DATABASE_CLASS_BODY
#error "included by server/db/database.hpp only, inside class Database"
#endif

// Inserts the channel and returns it as stored. Conflict "resource already exists" for a taken
// public id or key digest; Invalid "referenced resource does not exist" for an unknown App.
Awaitable<Result<RuntimeChannelRow, ApiError>> create_runtime_channel(NewRuntimeChannel channel) const;
// The App's channels, newest first, disabled ones included.
Awaitable<Result<std::vector<RuntimeChannelRow>, ApiError>> list_runtime_channels(Uuid project_id) const;
// The number of channels removed (0 or 1): the channel `channel_id` of that App alone. Its launch
// sessions go with it.
Awaitable<Result<std::int64_t, ApiError>> delete_runtime_channel(Uuid project_id, Uuid channel_id) const;
// The App's enabled channel whose public id and launch key digest are these, or none.
Awaitable<Result<std::optional<RuntimeChannelRow>, ApiError>> find_launch_channel(
    Uuid project_id, Uuid public_id, const crypto::Sha256Digest& launch_key_hash) const;
// Deletes every expired launch session (of every App) and inserts the new one, atomically. The
// insert's unique and foreign-key violations are Conflict and Invalid, as for a channel.
Awaitable<Result<void, ApiError>> create_launch_session(NewLaunchSession session) const;
