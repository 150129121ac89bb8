#pragma once
// Seeds what a chat completion needs, through the Database methods: a profile whose active version
// has one chat capability, and an App's provider connection with its token enciphered under the
// Server's provider secret key. Used by the in-process and the end-to-end chat tests.

#include <optional>
#include <stdexcept>
#include <string>

#include "common/json/value.hpp"
#include "server/api/providers/provider_store.hpp"
#include "server/auth/provider_secret.hpp"
#include "server/db/database.hpp"
#include "server/db/profile_rows.hpp"
#include "tests/support/test_io.hpp"

namespace wexo::testing {

struct ChatProfileSpec {
  std::string slug = "helper";
  std::string name = "Helper";
  std::string provider_type = "openai-compatible";
  std::string provider_key = "mock";
  std::optional<std::string> resource_id = std::string("gpt-test");
  Json runtime = Json::object();
  Json config = Json::object();
  std::string kind = "chat";
  Json persona = Json::object();
  Json source = Json::object();
};

// The profile's next version (active only when the profile has none) holding one capability.
inline server::db::ProfileVersionRow add_profile_version(TestIo& io, const server::db::Database& db,
                                                         const Uuid& profile_id, const ChatProfileSpec& spec) {
  server::db::NewProfileVersion version;
  version.runtime = spec.runtime;
  version.persona = spec.persona;
  version.source = spec.source;
  version.capabilities.push_back(server::db::ProfileCapabilityDraft{.kind = spec.kind,
                                                                    .provider_type = spec.provider_type,
                                                                    .provider_key = spec.provider_key,
                                                                    .resource_id = spec.resource_id,
                                                                    .config = spec.config});
  auto created = io.run(db.create_profile_version(profile_id, version));
  if (!created) throw std::runtime_error("create_profile_version: " + created.error().debug());
  return std::move(created).value();
}

// A profile with one version (active, with a rollout of 10000) holding one capability; the version.
inline server::db::ProfileVersionRow add_chat_profile(TestIo& io, const server::db::Database& db, const Uuid& app,
                                                      const ChatProfileSpec& spec = {}) {
  auto profile = io.run(db.create_profile(Uuid::new_v4(), app, spec.slug, spec.name, std::nullopt));
  if (!profile) throw std::runtime_error("create_profile: " + profile.error().debug());
  return add_profile_version(io, db, profile->id, spec);
}

// A "registry" connection of the App `slug` under `key`.
inline void add_provider_connection(TestIo& io, const server::db::Database& db, const std::string& slug,
                                    const std::string& key, const std::string& provider_type,
                                    const std::string& base_url, const std::string& provider_secret_key,
                                    const std::string& token = "sk-mock-token") {
  auto secret = server::auth::encrypt_provider_secret(R"({"token":")" + token + R"("})", provider_secret_key);
  if (!secret) throw std::runtime_error("encrypt: " + secret.error().debug());
  server::api::ProviderConnectionDraft draft{.provider_key = key,
                                             .name = "Mock " + key,
                                             .provider_type = provider_type,
                                             .base_url = base_url,
                                             .encrypted_secret_json = std::move(secret).value(),
                                             .secret_keys = {"token"},
                                             .display_secret = std::nullopt};
  auto stored = io.run(server::api::store_provider_connection(db, slug, "registry", provider_type, std::move(draft)));
  if (!stored) throw std::runtime_error("store_provider_connection: " + stored.error().debug());
}

}  // namespace wexo::testing
