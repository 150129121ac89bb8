// The Database methods of one area, Realtime sessions: defined in realtime_sessions.cpp (all in
// server/db/). Part of the class body: server/db/database.hpp includes it between the braces of
// class Database, and nothing else may.
#ifndef WEXO_DATABASE_CLASS_BODY
#error "included by server/db/database.hpp only, inside class Database"
#endif

// Deletes every expired realtime session (of every App), then inserts the new one and returns it:
// two statements, not a transaction. The insert's unique and foreign-key violations are Conflict
// and Invalid; a failed deletion is Database and stores nothing.
Awaitable<Result<RealtimeSessionRow, ApiError>> insert_realtime_session(NewRealtimeSession session) const;
// The App's unexpired session with this token digest whose creating API key (when it had one) is
// not revoked; none otherwise. Expiry is compared with the database's own clock.
Awaitable<Result<std::optional<RealtimeSessionRow>, ApiError>> find_realtime_session(
    const Uuid& project_id, const crypto::Sha256Digest& token_hash) const;
