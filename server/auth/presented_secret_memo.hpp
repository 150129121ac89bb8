#pragma once
// What a presented secret (an App's key, a gateway's device token) hashed to, remembered by one
// thread for the last secret and pepper it was asked about: a client presents the same secret on
// every call, and its hashes were most of checking who it is. Only the digests of that one secret
// are kept; whether it still names a live key or credential is asked of the database every time, so
// a revoked one is refused at once. The presented secret is compared with the remembered one in
// constant time (different lengths are unequal at once), as the timing may tell nothing of a secret
// another caller presented.

#include <string>
#include <string_view>

#include "common/crypto/constant_time.hpp"

namespace wexo::server::auth {

template <typename Digests>
class PresentedSecretMemo {
 public:
  // The digests of `secret` under `pepper`: remembered ones when they are of the same two, else
  // `compute()`, remembered from now on.
  template <typename Compute>
  Digests digests(std::string_view pepper, std::string_view secret, Compute compute) {
    if (held_ && pepper_ == pepper && crypto::constant_time_equals(secret_, secret)) return digests_;
    held_ = false;  // stays unset should an assignment below throw
    digests_ = compute();
    pepper_.assign(pepper);
    secret_.assign(secret);
    held_ = true;
    return digests_;
  }

 private:
  std::string pepper_;
  std::string secret_;
  Digests digests_{};
  bool held_ = false;
};

}  // namespace wexo::server::auth
