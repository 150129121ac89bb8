// The API key routes of the built program: `wexo --server-only` in a fresh HOME on a loopback port,
// called with the admin key (and, where said, a deployment credential or nothing). Apps and profiles
// that no built route makes yet are written into the program's SQLite file directly.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/encoding/hex.hpp"
#include "common/json/reader.hpp"
#include "common/json/writer.hpp"
#include "common/net/http_client.hpp"
#include "common/uuid.hpp"
#include "server/auth/deployment_credential.hpp"
#include "server/auth/token_digest.hpp"
#include "tests/program/support/program_call.hpp"
#include "tests/support/listening_port.hpp"
#include "tests/support/running_process.hpp"
#include "tests/support/temp_home.hpp"
#include "tests/support/test_io.hpp"

namespace wexo::cli {
namespace api_key_routes_test {

// The program receives these through its environment, and the tests use the same values to compute
// key digests and to sign a deployment credential. Both sides must agree, or the digest lookup
// finds nothing and the credential is not recognised.
constexpr std::string_view kAdminKey = "api-key-routes-admin-key-0123456789";
constexpr std::string_view kPepper = "api-key-routes-pepper";
constexpr std::string_view kDeploymentId = "dep_api_key_routes";

// The program's database file, opened for one statement at a time (WAL: the program keeps running).
class DatabaseFile {
 public:
  // Opened without the create flag, so a missing file is an error rather than a new empty
  // database. The program must therefore have made the file before this runs.
  explicit DatabaseFile(const std::filesystem::path& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      throw std::runtime_error("cannot open " + path.string());
    }
    // The program may hold a lock on the file, so a statement waits up to 5 seconds for it instead
    // of failing at once.
    sqlite3_busy_timeout(db_, 5000);
    // SQLite applies this setting per connection, and it is normally off. Without it, rows naming
    // an absent App would be accepted here, and deleting a profile would trigger no foreign key
    // action.
    exec("PRAGMA foreign_keys = ON", {});
  }
  ~DatabaseFile() { sqlite3_close(db_); }

  // Runs `sql` with its values bound in order (UUIDs as 16-byte BLOBs, texts as TEXT); returns the
  // first column of every row as text (BLOBs as lower-case hex).
  using Value = std::variant<Uuid, std::string>;
  std::vector<std::string> exec(const std::string& sql, const std::vector<Value>& values) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
      throw std::runtime_error(std::string("prepare: ") + sqlite3_errmsg(db_));
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
      // SQLite numbers parameters from 1, so values[0] is bound to ?1.
      const int slot = static_cast<int>(i + 1);
      if (const auto* id = std::get_if<Uuid>(&values[i])) {
        // SQLITE_TRANSIENT makes SQLite take its own copy, so the bound bytes need not outlive
        // this call.
        sqlite3_bind_blob(statement, slot, id->bytes().data(), 16, SQLITE_TRANSIENT);
      } else {
        const auto& text = std::get<std::string>(values[i]);
        sqlite3_bind_text(statement, slot, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
      }
    }
    std::vector<std::string> rows;
    int step = 0;
    while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
      if (sqlite3_column_type(statement, 0) == SQLITE_BLOB) {
        const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, 0));
        // A stored UUID comes back as 32 hex digits without dashes, the same form as
        // to_simple_string(), so the two can be compared directly.
        rows.push_back(hex_encode(ByteView(bytes, static_cast<std::size_t>(sqlite3_column_bytes(statement, 0)))));
      } else {
        const auto* text = sqlite3_column_text(statement, 0);
        // A NULL column becomes an empty string, so a caller cannot tell it from empty text.
        rows.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
      }
    }
    // Finalised before the result is checked, so that a failed step does not leave the statement
    // open when the exception is thrown.
    sqlite3_finalize(statement);
    if (step != SQLITE_DONE) throw std::runtime_error(std::string("step: ") + sqlite3_errmsg(db_));
    return rows;
  }

 private:
  sqlite3* db_ = nullptr;
};

// Every test starts its own program in its own HOME, so key counts begin at zero and no test sees
// another's rows. The default caller is the administrator; the database file is used for the setup
// and for checks on what is really stored.
class ApiKeyRoutes : public ::testing::Test {
 protected:
  // The order matters: the environment is set before the process starts, the port is read from its
  // output, and the database is opened after that. The two Apps come last, as they are inserted
  // through that connection.
  void SetUp() override {
    home_.env().set("NO_COLOR", "1");
    home_.env().set("WEXO_ADMIN_KEY", std::string(kAdminKey));
    home_.env().set("WEXO_API_KEY_PEPPER", std::string(kPepper));
    home_.env().set("WEXO_ACCESS_TOKEN_AUTHORITY_URL", "http://127.0.0.1:9/authorize");
    home_.env().set("WEXO_DEPLOYMENT_ID", std::string(kDeploymentId));
    // Port 0: the Server binds a free port and names it in its listening line.
    wexo_.emplace(WEXO_BINARY_PATH,
                  std::vector<std::string>{"-c", "server.address=http://127.0.0.1:0", "--server-only"});
    const auto port = wexo::testing::wait_for_listening_port(*wexo_);
    // On failure the program's own output is the message, since it is likely to say why nothing is
    // listening.
    ASSERT_TRUE(port) << wexo_->out() << wexo_->err();
    port_ = *port;
    db_.emplace(home_.wexo() / "wexo.sqlite");
    demo_ = add_app("demo");
    other_ = add_app("other");
  }
  // GoogleTest calls this even when SetUp failed, hence the check that a process exists. The
  // test's database connection is closed first, so that it is not open while the program shuts
  // down, and SIGTERM must lead to exit code 0.
  void TearDown() override {
    db_.reset();
    if (wexo_) {
      wexo_->signal(SIGTERM);
      EXPECT_EQ(wexo_->wait(), 0) << wexo_->err();
    }
  }

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  static std::string admin() { return "Wexo " + std::string(kAdminKey); }

  Uuid add_app(const std::string& slug) {
    const Uuid id = Uuid::new_v4();
    // The app_id is the prefix followed by the id's 32 hex digits twice, 64 digits in all, which
    // keeps it unique for each App.
    db_->exec("INSERT INTO projects (id, app_id, slug, name, gateway_id) VALUES (?1, ?2, ?3, ?4, '')",
              {id, "wexo_app_" + id.to_simple_string() + id.to_simple_string(), slug, "App " + slug});
    return id;
  }
  Uuid add_profile(const Uuid& app) {
    const Uuid id = Uuid::new_v4();
    // The slug is built from the id, so one App can be given several profiles without a clash.
    db_->exec("INSERT INTO agent_profiles (id, project_id, slug, name) VALUES (?1, ?2, ?3, 'Profile')",
              {id, app, "p-" + id.to_simple_string()});
    return id;
  }

  using Answer = wexo::testing::ProgramAnswer;
  // Leaving out `authorization` calls as the administrator, whereas passing std::nullopt sends no
  // credential at all. The guard tests rely on that difference.
  Answer call(std::string method, const std::string& path, std::optional<std::string> body = std::nullopt,
              std::optional<std::string> authorization = admin()) {
    return wexo::testing::call_program(io_, client_, std::move(method), origin() + path, body, authorization);
  }
  // A key made through the operator route; its view.
  Json create(const Uuid& app, const std::string& extra = "") {
    // `extra` is pasted in right after the projectId, so it must begin with a comma, as in
    // ,"name":"x".
    auto made = call("POST", "/v1/api-keys", R"({"projectId":")" + app.to_string() + "\"" + extra + "}");
    EXPECT_EQ(made.status, 201) << made.body;
    return made.json["apiKey"];
  }
  // The App (as 32 hex digits) of the active key whose stored digest is the one of `key`.
  std::vector<std::string> active_key_app(const std::string& key) {
    // The plain key is not in the database, so it is looked up the way an authentication would
    // need to: by its tagged digest, made with the pepper given to the program.
    const auto digest = server::auth::tagged_sha256(server::auth::kProjectApiKeyTag, kPepper, key);
    // hex() yields upper-case digits while hex_encode gives lower-case ones, hence lower(). A
    // revoked or unknown key gives an empty list.
    return db_->exec("SELECT project_id FROM api_keys WHERE lower(hex(key_hash)) = ?1 AND revoked_at IS NULL",
                     {hex_encode(ByteView(digest))});
  }

  // Members are destroyed in reverse order, so the temporary HOME declared first outlives the
  // process and the database connection that use it.
  wexo::testing::TempHome home_;
  std::uint16_t port_ = 0;
  std::optional<wexo::testing::RunningProcess> wexo_;
  std::optional<DatabaseFile> db_;
  wexo::testing::TestIo io_;
  // Built on the executor of `io_`, which must therefore be declared before it.
  net::HttpClient client_{io_.executor()};
  Uuid demo_;
  Uuid other_;
};

// Gives a UUID in the form in which DatabaseFile::exec returns a stored one.
std::string simple(const Uuid& id) { return id.to_simple_string(); }

TEST_F(ApiKeyRoutes, CreatesKeysWithDefaultsAndStoresOnlyTheirDigest) {
  auto first = call("POST", "/v1/api-keys", R"({"projectId":")" + demo_.to_string() + R"("})");
  ASSERT_EQ(first.status, 201) << first.body;
  const Json key = first.json["apiKey"];
  const std::string text = key["key"].get<std::string>();
  EXPECT_EQ(text.size(), 72u);
  EXPECT_TRUE(text.starts_with(kProjectApiKeyPrefix)) << text;
  // The view shows the first 18 of the key's 72 characters as keyPrefix, enough to recognise a key
  // without revealing it.
  EXPECT_EQ(text.substr(0, 18), key["keyPrefix"].get<std::string>());
  EXPECT_EQ(key["name"], "Project key");
  EXPECT_EQ(key["projectId"], demo_.to_string());
  EXPECT_EQ(json::write_json(key["agentScope"]), R"({"mode":"all"})");
  // With no permissions in the request, chat completions and embeddings are open and the other six
  // are "none".
  EXPECT_EQ(json::write_json(key["permissions"]),
            R"({"agents":"none","chatCompletions":"access","embeddings":"access","project":"none",)"
            R"("realtime":"none","runtime":"none","speech":"none","transcriptions":"none"})");
  EXPECT_TRUE(key["revokedAt"].is_null());
  // The key authenticates: its tagged digest is an active key of the App.
  EXPECT_EQ(active_key_app(text), std::vector<std::string>{simple(demo_)});

  auto second = call("POST", "/v1/api-keys", R"({"projectId":")" + demo_.to_string() + R"("})");
  ASSERT_EQ(second.status, 201);
  EXPECT_NE(second.json["apiKey"]["id"], key["id"]);
  EXPECT_NE(second.json["apiKey"]["key"], key["key"]);
  // Two keys with equal settings must still have different digests.
  EXPECT_EQ(db_->exec("SELECT COUNT(DISTINCT key_hash) FROM api_keys", {}), std::vector<std::string>{"2"});

  auto unknown = call("POST", "/v1/api-keys", R"({"projectId":")" + Uuid::new_v4().to_string() + R"("})");
  EXPECT_EQ(unknown.status, 404) << unknown.body;

  // Only the creation answer carries the key: not the list, an edit or a revoke, nor any log line.
  const std::string digest_hex =
      db_->exec("SELECT key_hash FROM api_keys WHERE id = ?1", {*Uuid::parse(key["id"].get<std::string>())}).at(0);
  const std::string id = key["id"].get<std::string>();
  // The calls in this list run from left to right. The revoke has to be last, because a revoked
  // key can no longer be edited and the PATCH would answer 409.
  for (const Answer& later :
       {call("GET", "/v1/api-keys"), call("GET", "/v1/apps/demo/api-keys"),
        call("PATCH", "/v1/api-keys/" + id, R"({"name":"Renamed"})"), call("POST", "/v1/api-keys/" + id + "/revoke")}) {
    EXPECT_EQ(later.status, 200) << later.body;
    EXPECT_EQ(later.body.find(text), std::string::npos);
    // Searching without the first 8 characters also finds a key that was printed with its
    // beginning cut off.
    EXPECT_EQ(later.body.find(text.substr(8)), std::string::npos);
    EXPECT_EQ(later.body.find(digest_hex), std::string::npos);
    // The quotes make this match a field named exactly "key" and not "keyPrefix", which these
    // answers may carry.
    EXPECT_EQ(later.body.find("\"key\""), std::string::npos) << later.body;
  }
  EXPECT_EQ(wexo_->out().find(text.substr(8)), std::string::npos);
  EXPECT_EQ(wexo_->err().find(text.substr(8)), std::string::npos);
}

TEST_F(ApiKeyRoutes, CreationNormalisesTheScopeAndChecksTheName) {
  std::vector<Uuid> profiles = {add_profile(demo_), add_profile(demo_)};
  // Sorted so that p1 < p2 holds for random ids, as the answer and the table are expected in that
  // order.
  std::sort(profiles.begin(), profiles.end());
  const Uuid p1 = profiles[0];
  const Uuid p2 = profiles[1];
  // The request names p2, p1, p2, and the key must end up with p1, p2: duplicates removed and the
  // rest sorted.
  const Json selected = create(demo_, R"(,"agentScope":{"mode":"selected","profileIds":[")" + p2.to_string() +
                                          R"(",")" + p1.to_string() + R"(",")" + p2.to_string() + R"("]})");
  EXPECT_EQ(json::write_json(selected["agentScope"]),
            R"({"mode":"selected","profileIds":[")" + p1.to_string() + R"(",")" + p2.to_string() + R"("]})");
  const std::string stored_id = selected["id"].get<std::string>();
  // Two rows rather than three show that the duplicate was dropped before storing and not just in
  // the answer.
  EXPECT_EQ(db_->exec("SELECT profile_id FROM api_key_profile_scopes WHERE api_key_id = ?1 ORDER BY profile_id",
                      {*Uuid::parse(stored_id)}),
            (std::vector<std::string>{simple(p1), simple(p2)}));

  const std::string name128(128, 'n');
  // Two spaces on either side make 132 characters, but the name is trimmed before its length is
  // checked, so 128 is still accepted.
  const Json named = create(demo_, R"(,"name":"  )" + name128 + R"(  ")");
  EXPECT_EQ(named["name"], name128);

  struct Case {
    std::string extra;
    std::string message;
  };
  const Uuid foreign = add_profile(other_);
  // 129 characters is one over the limit, and a name of spaces is empty once trimmed. The foreign
  // profile exists but belongs to the other App, so existence alone is not enough. A "selected"
  // scope must name at least one profile.
  const std::vector<Case> refused = {
      {R"(,"name":")" + std::string(129, 'n') + "\"", "invalid name"},
      {R"(,"name":"   ")", "invalid name"},
      {R"(,"agentScope":{"mode":"selected","profileIds":[")" + foreign.to_string() + R"("]})",
       "selected profiles must belong to the API key project"},
      {R"(,"agentScope":{"mode":"selected","profileIds":[]})",
       "selected profile access requires between 1 and 256 profiles"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.extra);
    auto answer = call("POST", "/v1/api-keys", R"({"projectId":")" + demo_.to_string() + "\"" + c.extra + "}");
    EXPECT_EQ(answer.status, 400) << answer.body;
    EXPECT_EQ(answer.message(), c.message);
  }
  // The two keys are `selected` and `named`; none of the refused requests left a row behind.
  EXPECT_EQ(db_->exec("SELECT COUNT(*) FROM api_keys", {}), std::vector<std::string>{"2"});
}

TEST_F(ApiKeyRoutes, AppRoutesSeeOnlyTheirAppsKeys) {
  auto empty = call("GET", "/v1/apps/demo/api-keys");
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.body, R"({"apiKeys":[]})");

  // The App create route puts the key in the App of its slug, whatever projectId says.
  auto made = call("POST", "/v1/apps/demo/api-keys", R"({"projectId":")" + other_.to_string() + R"("})");
  ASSERT_EQ(made.status, 201) << made.body;
  const std::string older = made.json["apiKey"]["id"].get<std::string>();
  EXPECT_EQ(made.json["apiKey"]["projectId"], demo_.to_string());
  const std::string newer = create(demo_)["id"].get<std::string>();
  const std::string foreign = create(other_)["id"].get<std::string>();
  // Moved far back in time so that the order of the list is certain, even if both keys were made
  // within the same millisecond.
  db_->exec("UPDATE api_keys SET created_at = '2026-01-01T00:00:00.000Z' WHERE id = ?1", {*Uuid::parse(older)});
  ASSERT_EQ(call("POST", "/v1/api-keys/" + older + "/revoke").status, 200);

  auto listed = call("GET", "/v1/apps/demo/api-keys");
  ASSERT_EQ(listed.status, 200);
  // The revoked key stays in the list and the other App's key is left out. The operator list below
  // shows all three.
  ASSERT_EQ(listed.json["apiKeys"].size(), 2u) << listed.body;
  EXPECT_EQ(listed.json["apiKeys"][0]["id"], newer);
  EXPECT_EQ(listed.json["apiKeys"][1]["id"], older);
  EXPECT_FALSE(listed.json["apiKeys"][1]["revokedAt"].is_null());
  EXPECT_EQ(call("GET", "/v1/api-keys").json["apiKeys"].size(), 3u);

  // projectId must be present even though this route ignores its value.
  EXPECT_EQ(call("POST", "/v1/apps/demo/api-keys", R"({"name":"x"})").status, 422);

  // PATCH may repeat the App's own id but not name another App, existing or not.
  for (const Uuid& target : {other_, Uuid::new_v4()}) {
    // An App that exists and one that does not get the same answer, so the reply does not tell
    // them apart.
    auto moved = call("PATCH", "/v1/apps/demo/api-keys/" + newer, R"({"projectId":")" + target.to_string() + R"("})");
    EXPECT_EQ(moved.status, 400) << moved.body;
    EXPECT_EQ(moved.message(), "an API key cannot be moved through a project-scoped route");
  }
  auto same = call("PATCH", "/v1/apps/demo/api-keys/" + newer, R"({"projectId":")" + demo_.to_string() + R"("})");
  EXPECT_EQ(same.status, 200) << same.body;

  // Another App's key is invisible on this App's routes, and stays as it was.
  const std::string before = call("GET", "/v1/apps/other/api-keys").body;
  // The answer is 404, as for a key that does not exist, so this App's routes do not confirm that
  // the id is in use elsewhere.
  EXPECT_EQ(call("PATCH", "/v1/apps/demo/api-keys/" + foreign, R"({"name":"mine"})").status, 404);
  EXPECT_EQ(call("POST", "/v1/apps/demo/api-keys/" + foreign + "/revoke").status, 404);
  EXPECT_EQ(call("DELETE", "/v1/apps/demo/api-keys/" + foreign).status, 404);
  EXPECT_EQ(call("GET", "/v1/apps/other/api-keys").body, before);
}

TEST_F(ApiKeyRoutes, OperatorEditsMoveRenameAndKeep) {
  const Uuid demo_profile = add_profile(demo_);
  const Json key = create(demo_);
  const std::string id = key["id"].get<std::string>();
  const std::string text = key["key"].get<std::string>();
  const std::string path = "/v1/api-keys/" + id;

  struct Case {
    std::string body;
    int status;
    std::string message;
  };
  // A move must state a new scope even when the present one is "all", and the profiles it names
  // must belong to the target App: demo_profile is valid before the move but not after it. A move
  // to an unknown App is 404, and an empty edit is 400.
  const std::vector<Case> refused = {
      {R"({"projectId":")" + other_.to_string() + R"("})", 400,
       "agentScope is required when moving an API key to another project"},
      {R"({"projectId":")" + other_.to_string() + R"(","agentScope":{"mode":"selected","profileIds":[")" +
           demo_profile.to_string() + R"("]}})",
       400, "selected profiles must belong to the API key project"},
      {R"({"projectId":")" + Uuid::new_v4().to_string() + R"(","agentScope":{"mode":"all"}})", 404,
       "resource not found"},
      {"{}", 400, "at least one API key field is required"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.body);
    auto answer = call("PATCH", path, c.body);
    EXPECT_EQ(answer.status, c.status) << answer.body;
    EXPECT_EQ(answer.message(), c.message);
  }
  EXPECT_EQ(call("PATCH", path, R"({"nickname":"x"})").status, 422);

  // The edit names permissions alone, so the name, scope and App must come back as they were at
  // creation. That also shows that the refused edits above changed nothing.
  auto permissions =
      call("PATCH", path,
           R"({"permissions":{"chatCompletions":"none","embeddings":"none","speech":"access",)"
           R"("transcriptions":"none","realtime":"none","runtime":"none","agents":"read","project":"read"}})");
  ASSERT_EQ(permissions.status, 200) << permissions.body;
  EXPECT_EQ(permissions.json["apiKey"]["permissions"]["speech"], "access");
  EXPECT_EQ(permissions.json["apiKey"]["name"], key["name"]);
  EXPECT_EQ(permissions.json["apiKey"]["agentScope"], key["agentScope"]);
  EXPECT_EQ(permissions.json["apiKey"]["projectId"], demo_.to_string());

  auto moved = call("PATCH", path, R"({"projectId":")" + other_.to_string() + R"(","agentScope":{"mode":"all"}})");
  ASSERT_EQ(moved.status, 200) << moved.body;
  EXPECT_EQ(moved.json["apiKey"]["projectId"], other_.to_string());
  // A move keeps the key itself: the prefix and creation time stay, and the secret does not have
  // to be issued again.
  EXPECT_EQ(moved.json["apiKey"]["keyPrefix"], key["keyPrefix"]);
  EXPECT_EQ(moved.json["apiKey"]["createdAt"], key["createdAt"]);
  // The same secret now authenticates for the new App.
  EXPECT_EQ(active_key_app(text), std::vector<std::string>{simple(other_)});

  ASSERT_EQ(call("POST", path + "/revoke").status, 200);
  // The empty body gave 400 while the key was active and gives 409 now, so the revocation is
  // checked before the fields are.
  for (const std::string body : {"{}", R"({"name":"late"})"}) {
    auto late = call("PATCH", path, body);
    EXPECT_EQ(late.status, 409) << late.body;
    EXPECT_EQ(late.message(), "revoked API keys cannot be edited");
  }
  EXPECT_EQ(call("PATCH", "/v1/api-keys/" + Uuid::new_v4().to_string(), R"({"name":"x"})").status, 404);
}

// A "selected" scope that has lost its last profile is not widened to "all". The key must be given
// a new scope before other edits are accepted.
TEST_F(ApiKeyRoutes, AKeyWhoseProfilesWereDeletedNeedsANewScope) {
  const Uuid profile = add_profile(demo_);
  const std::string id =
      create(demo_, R"(,"agentScope":{"mode":"selected","profileIds":[")" + profile.to_string() + R"("]})")["id"]
          .get<std::string>();
  // Deleted through the test's own connection, where foreign keys are switched on, so that the
  // key's scope rows are handled along with the profile.
  db_->exec("DELETE FROM agent_profiles WHERE id = ?1", {profile});
  // The request touches just the name, yet it is refused because the scope it would keep is now
  // empty.
  auto renamed = call("PATCH", "/v1/api-keys/" + id, R"({"name":"Renamed"})");
  EXPECT_EQ(renamed.status, 400) << renamed.body;
  EXPECT_EQ(renamed.message(), "selected agent access requires between 1 and 256 agents");
  // Supplying a scope in the same edit replaces the empty one, so this request passes.
  auto rescoped = call("PATCH", "/v1/api-keys/" + id, R"({"agentScope":{"mode":"all"}})");
  EXPECT_EQ(rescoped.status, 200) << rescoped.body;
  EXPECT_EQ(json::write_json(rescoped.json["apiKey"]["agentScope"]), R"({"mode":"all"})");
}

TEST_F(ApiKeyRoutes, RevokeTwiceThenDelete) {
  const std::string id = create(demo_)["id"].get<std::string>();
  // Deleting takes two steps: an active key is refused with 409 and must be revoked first.
  auto active = call("DELETE", "/v1/api-keys/" + id);
  EXPECT_EQ(active.status, 409);
  EXPECT_EQ(active.message(), "revoke the API key before deleting it");
  auto first = call("POST", "/v1/api-keys/" + id + "/revoke");
  auto second = call("POST", "/v1/api-keys/" + id + "/revoke");
  ASSERT_EQ(first.status, 200);
  ASSERT_EQ(second.status, 200);
  EXPECT_FALSE(first.json["apiKey"]["revokedAt"].is_null());
  // A second revoke succeeds without changing anything, so revokedAt keeps the time of the first.
  EXPECT_EQ(first.json["apiKey"]["revokedAt"], second.json["apiKey"]["revokedAt"]);
  auto deleted = call("DELETE", "/v1/api-keys/" + id);
  EXPECT_EQ(deleted.status, 204);
  EXPECT_EQ(deleted.body, "");
  // The row is gone after the delete, so a repeat finds nothing, unlike a repeated revoke.
  EXPECT_EQ(call("DELETE", "/v1/api-keys/" + id).status, 404);
}

// Checks the order of refusals: a bad path id, body or content type is reported first, then a
// missing credential with 401, then an insufficient one with 403.
TEST_F(ApiKeyRoutes, GuardsComeAfterThePathAndTheBody) {
  const std::string id = create(demo_)["id"].get<std::string>();
  const std::string create_body = R"({"projectId":")" + demo_.to_string() + R"("})";
  struct Route {
    std::string method;
    std::string path;
    std::optional<std::string> body;
    // Set for the routes without an App in their path. These accept the admin key alone, so the
    // deployment credential is tried on them.
    bool operator_route;
  };
  // The paths and bodies are all valid and name an existing key, so the credential is the one
  // thing left to refuse. If a guard failed, the revoke or delete would really change the key.
  const std::vector<Route> routes = {
      {"GET", "/v1/api-keys", std::nullopt, true},
      {"POST", "/v1/api-keys", create_body, true},
      {"PATCH", "/v1/api-keys/" + id, R"({"name":"x"})", true},
      {"POST", "/v1/api-keys/" + id + "/revoke", std::nullopt, true},
      {"DELETE", "/v1/api-keys/" + id, std::nullopt, true},
      {"GET", "/v1/apps/demo/api-keys", std::nullopt, false},
      {"POST", "/v1/apps/demo/api-keys", create_body, false},
      {"PATCH", "/v1/apps/demo/api-keys/" + id, R"({"name":"x"})", false},
      {"POST", "/v1/apps/demo/api-keys/" + id + "/revoke", std::nullopt, false},
      {"DELETE", "/v1/apps/demo/api-keys/" + id, std::nullopt, false},
  };
  // Derived from the admin key and deployment id the program was started with, so it recognises
  // the credential as genuine. That is why the refusal is 403 and not 401.
  const auto signer = server::auth::derive_credential_signing_key(kAdminKey, std::string(kDeploymentId));
  // The credential carries both write operations, so the 403 cannot be put down to a read-only
  // credential.
  const auto credential = server::auth::issue_deployment_credential(
      signer,
      server::auth::DeploymentClaims{
          "someone",
          "issuer",
          {server::auth::DeploymentOperation::deployment_write, server::auth::DeploymentOperation::project_write}},
      std::chrono::system_clock::now());
  ASSERT_TRUE(credential);
  for (const auto& route : routes) {
    SCOPED_TRACE(route.method + " " + route.path);
    EXPECT_EQ(call(route.method, route.path, route.body, std::nullopt).status, 401);
    if (route.operator_route) {
      EXPECT_EQ(call(route.method, route.path, route.body, "Bearer " + credential->credential).status, 403);
    }
  }
  // Malformed ids and bodies are answered before the missing credential.
  EXPECT_EQ(call("PATCH", "/v1/api-keys/not-a-uuid", R"({"name":"x"})", std::nullopt).status, 400);
  EXPECT_EQ(call("DELETE", "/v1/apps/demo/api-keys/not-a-uuid", std::nullopt, std::nullopt).status, 400);
  // A lone "{" is not valid JSON, and with no credential sent the 400 shows that parsing comes
  // before the guard.
  EXPECT_EQ(call("POST", "/v1/api-keys", "{", std::nullopt).status, 400);
  // Sent through the client directly, so that the test sets the Content-Type itself. It carries no
  // credential, so 415 rather than 401 shows that the content type is checked earlier.
  net::HttpClientRequest plain{.method = "POST", .url = origin() + "/v1/apps/demo/api-keys", .body = create_body};
  plain.headers.add("Content-Type", "text/plain");
  auto unsupported = io_.run(client_.send(std::move(plain)));
  ASSERT_TRUE(unsupported);
  EXPECT_EQ(unsupported->status, 415);
  EXPECT_EQ(unsupported->body, "Expected request with `Content-Type: application/json`");
  // The key survived every refused request.
  EXPECT_EQ(call("GET", "/v1/api-keys").json["apiKeys"].size(), 1u);
}

}  // namespace api_key_routes_test
}  // namespace wexo::cli
