#include "server/relay/relay_session.hpp"

namespace wexo::server {

void SessionRevocation::revoke(std::string code) {
  {
    std::lock_guard lock(mutex_);
    if (code_) return;
    code_ = std::move(code);
  }
  token_.cancel();
}

std::optional<std::string> SessionRevocation::code() const {
  std::lock_guard lock(mutex_);
  return code_;
}

}  // namespace wexo::server
