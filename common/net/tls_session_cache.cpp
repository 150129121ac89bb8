#include "common/net/detail/tls_session_cache.hpp"

#include <list>
#include <mutex>
#include <string>
#include <unordered_map>

namespace wexo::net::detail {
namespace {

// The sessions of one context, by origin, oldest first.
class SessionStore {
 public:
  ~SessionStore() {
    for (auto& entry : order_) SSL_SESSION_free(entry.second);
  }

  // Takes ownership of `session`, replacing the origin's previous one.
  void put(const std::string& origin, SSL_SESSION* session) {
    std::lock_guard lock(mutex_);
    if (auto found = index_.find(origin); found != index_.end()) erase(found);
    order_.emplace_back(origin, session);
    index_.emplace(origin, std::prev(order_.end()));
    while (order_.size() > kClientSessionsKept) erase(index_.find(order_.front().first));
  }

  // The origin's session, now the caller's; null when none.
  SSL_SESSION* take(const std::string& origin) {
    std::lock_guard lock(mutex_);
    auto found = index_.find(origin);
    if (found == index_.end()) return nullptr;
    SSL_SESSION* session = found->second->second;
    order_.erase(found->second);
    index_.erase(found);
    return session;
  }

 private:
  using Order = std::list<std::pair<std::string, SSL_SESSION*>>;

  void erase(std::unordered_map<std::string, Order::iterator>::iterator found) {
    SSL_SESSION_free(found->second->second);
    order_.erase(found->second);
    index_.erase(found);
  }

  std::mutex mutex_;
  Order order_;
  std::unordered_map<std::string, Order::iterator> index_;
};

void free_store(void*, void* store, CRYPTO_EX_DATA*, int, long, void*) { delete static_cast<SessionStore*>(store); }
void free_origin(void*, void* origin, CRYPTO_EX_DATA*, int, long, void*) { delete static_cast<std::string*>(origin); }

int store_index() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, free_store);
  return index;
}

int origin_index() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, free_origin);
  return index;
}

// OpenSSL shows each new session of a connection (after a TLS 1.2 handshake, or with each TLS 1.3
// ticket). A copy is kept: OpenSSL marks the connection's own session as not resumable when the
// connection is freed without a TLS close, which is how pooled connections end (TLS 1.1 and later
// allow resuming those). 0: OpenSSL keeps its own reference.
int on_new_session(SSL* ssl, SSL_SESSION* session) {
  auto* store = static_cast<SessionStore*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), store_index()));
  const auto* origin = static_cast<const std::string*>(SSL_get_ex_data(ssl, origin_index()));
  if (store == nullptr || origin == nullptr || !SSL_SESSION_is_resumable(session)) return 0;
  if (SSL_SESSION* copy = SSL_SESSION_dup(session)) store->put(*origin, copy);
  return 0;
}

}  // namespace

void keep_client_sessions(SSL_CTX* context) {
  if (store_index() < 0 || origin_index() < 0) return;
  if (SSL_CTX_set_ex_data(context, store_index(), new SessionStore) != 1) return;
  SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  SSL_CTX_sess_set_new_cb(context, on_new_session);
}

void resume_client_session(SSL* ssl, std::string_view origin) {
  auto* store = static_cast<SessionStore*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), store_index()));
  if (store == nullptr) return;
  auto* key = new std::string(origin);
  if (SSL_set_ex_data(ssl, origin_index(), key) != 1) {
    delete key;
    return;
  }
  SSL_SESSION* kept = store->take(*key);
  if (kept == nullptr) return;
  // The connection gets a copy (see on_new_session). A TLS 1.3 ticket is offered once: every
  // connection brings new ones. A TLS 1.2 session stays for the next connections, since a
  // resumed TLS 1.2 connection brings no new session.
  if (SSL_SESSION* offered = SSL_SESSION_dup(kept)) {
    SSL_set_session(ssl, offered);  // takes its own reference
    SSL_SESSION_free(offered);
  }
  if (SSL_SESSION_get_protocol_version(kept) < TLS1_3_VERSION) {
    store->put(*key, kept);
  } else {
    SSL_SESSION_free(kept);
  }
}

}  // namespace wexo::net::detail
