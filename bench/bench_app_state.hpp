#pragma once
// The Server state the route benchmarks call their handlers with: a bench database, the admin key
// "bench-admin-key" (sent by `bench_admin_headers`) and, when given, an API key pepper.

#include <memory>
#include <string>

#include "common/net/http_headers.hpp"
#include "server/state/app_state.hpp"

namespace wexo::bench {

inline constexpr const char* kBenchAdminKey = "bench-admin-key";

inline server::AppState bench_app_state(const server::db::Database& database, std::string api_key_pepper = "") {
  server::ServerConfig config;
  config.admin_key = kBenchAdminKey;
  config.api_key_pepper = std::move(api_key_pepper);
  server::auth::DeploymentAuthority authority;
  authority.admin_key = std::make_shared<const server::auth::AdminKey>(config.admin_key);
  return server::AppState::from_parts(std::move(config), database, std::move(authority));
}

inline wexo::net::HttpHeaders bench_admin_headers() {
  return wexo::net::HttpHeaders{{"authorization", std::string("Bearer ") + kBenchAdminKey}};
}

}  // namespace wexo::bench
