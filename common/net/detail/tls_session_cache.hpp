#pragma once
// Internal to common/net: TLS session resumption for clients. A client context keeps the sessions
// its servers issue, one per origin, so the next new connection to that origin resumes instead of
// doing a full handshake. Sessions live in the context, so a session made under one trust setting
// (system roots, or one pinned certificate) is never offered under another.

#include <cstddef>
#include <string_view>

#include <openssl/ssl.h>

namespace wexo::net::detail {

// How many origins a context keeps a session for; the oldest goes first.
inline constexpr std::size_t kClientSessionsKept = 256;

// Turns session keeping on for a client context (once, when the context is built).
void keep_client_sessions(SSL_CTX* context);

// Before the handshake of a connection to `origin` (scheme://host:port): offers the session kept
// for it, if any (a TLS 1.3 ticket once, a TLS 1.2 session until a newer one replaces it), and
// files the sessions this connection receives under `origin`.
void resume_client_session(SSL* ssl, std::string_view origin);

}  // namespace wexo::net::detail
