#pragma once
// What the tests of the Agent Gateway command's building blocks share: a fresh HOME, the settings of
// a local gateway, session records, and direct access to the runtime store the code under test
// opens (~/.wexo/runtime.sqlite), including whether a call wrote to it.

#include <sqlite3.h>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "cli/config/derived_settings.hpp"
#include "common/log/log.hpp"
#include "common/token_prefixes.hpp"
#include "gateway/session/stored_session.hpp"
#include "runtime/store/sqlite_runtime_store.hpp"
#include "tests/support/temp_home.hpp"

namespace wexo::cli::testing_support {

inline constexpr std::string_view kServer = "http://127.0.0.1:6790";

inline std::string app_id(char fill) {
  std::string text(kAppIdPrefix);
  text.append(64, fill);
  return text;
}
inline Uuid uuid(const char* text) { return Uuid::parse(text).value(); }

inline const gateway::MachineIdentity& test_identity() {
  static const gateway::MachineIdentity generated = gateway::MachineIdentity::generate().value();
  return generated;
}

inline gateway::GatewaySessionRecord new_session() {
  return gateway::GatewaySessionRecord::create(test_identity(), 1'700'000'000).value();
}

inline gateway::GatewaySessionRecord enrolled_session() {
  gateway::GatewaySessionRecord record = new_session();
  record.gateway_id = "gw-1";
  record.device_token.emplace(kGatewayCredentialPrefix).append(48, 'd');
  record.token_generation = 1;
  record.resume_session_id = uuid("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee");
  return record;
}

inline gateway::GuestProjectSummary guest_app(std::string endpoint_path = "/guest-app/v1") {
  gateway::GuestProjectSummary guest;
  guest.id = uuid("8f14e45f-ceea-467f-a4b2-3b7e0a5c9d21");
  guest.app_id.assign(kAppIdPrefix).append(64, 'e');
  guest.app_slug = "guest-app";
  guest.deployment_id = uuid("11111111-2222-4333-8444-555555555555");
  guest.deployment = "development";
  guest.endpoint_path = std::move(endpoint_path);
  guest.api_key.assign(kProjectApiKeyPrefix).append(48, 'k');
  guest.claim_token.assign(kGuestClaimPrefix).append(48, 'c');
  guest.expires_at = "2030-01-01T00:00:00Z";
  return guest;
}

// A local gateway of profile "default" with the Server at kServer; no App configured.
inline GatewaySettings local_gateway_settings() {
  GatewaySettings settings;
  settings.server_address = std::string(kServer);
  settings.profile = "default";
  return settings;
}

// The same with a configured App id and its App scope.
inline GatewaySettings app_gateway_settings(const std::string& configured_app_id) {
  GatewaySettings settings = local_gateway_settings();
  settings.app_id = configured_app_id;
  settings.pending_app_id = configured_app_id;
  settings.app_scope = "default:app:" + configured_app_id;
  return settings;
}

// What a call printed on standard output and standard error.
struct Printed {
  std::string out;
  std::string err;
};

template <class F>
inline Printed capture(F&& print) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  print();
  Printed printed;
  printed.out = ::testing::internal::GetCapturedStdout();
  printed.err = ::testing::internal::GetCapturedStderr();
  return printed;
}

// Gateway events at DEBUG into a string while it lives.
class GatewayDebugLog {
 public:
  GatewayDebugLog() : before_(log::current_filter()) {
    log::set_sinks({std::make_shared<spdlog::sinks::ostream_sink_mt>(text_)});
    log::set_filter(log::LogFilter::parse("wexo::gateway=debug").value());
  }
  ~GatewayDebugLog() {
    log::set_filter(before_);
    log::set_sinks({});
  }
  std::string text() const { return text_.str(); }

 private:
  log::LogFilter before_;
  std::ostringstream text_;
};

class GatewayStoreTest : public ::testing::Test {
 protected:
  std::filesystem::path store_path() const { return home.wexo() / "runtime.sqlite"; }

  runtime::SqliteRuntimeStore& store() {
    if (!store_) store_ = runtime::SqliteRuntimeStore::open(store_path()).value();
    return *store_;
  }

  static std::string key(std::string_view scope) { return gateway::gateway_session_state_key(scope, kServer).value(); }

  void save(std::string_view scope, const gateway::GatewaySessionRecord& record) {
    store();
    ASSERT_TRUE(gateway::save_stored_gateway_session({key(scope), store_, false}, record).has_value());
  }

  std::optional<gateway::GatewaySessionRecord> load(std::string_view scope) {
    return gateway::load_stored_gateway_session(store(), key(scope), std::nullopt, std::nullopt).value();
  }

  // Stamps every stored row so that written_since_mark() sees any later write.
  void mark_rows() { EXPECT_EQ(run_sql("UPDATE runtime_host_state SET updated_at_ms = 1"), 0); }
  int written_since_mark() { return run_sql("SELECT 1 FROM runtime_host_state WHERE updated_at_ms <> 1"); }

  wexo::testing::TempHome home;

 private:
  // Runs one statement on a connection of its own; the number of result rows.
  int run_sql(const char* sql) {
    store();
    sqlite3* db = nullptr;
    int rows = 0;
    EXPECT_EQ(sqlite3_open_v2(store_path().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &statement, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    int step = SQLITE_DONE;
    while ((step = sqlite3_step(statement)) == SQLITE_ROW) ++rows;
    EXPECT_EQ(step, SQLITE_DONE) << sqlite3_errmsg(db);
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
  }

  std::shared_ptr<runtime::SqliteRuntimeStore> store_;
};

}  // namespace wexo::cli::testing_support
