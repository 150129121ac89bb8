#include "gateway/session/stored_session.hpp"

#include "common/json/reader.hpp"
#include "common/json/writer.hpp"
#include "common/token_prefixes.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace wexo::gateway {
namespace stored_session_test {

const MachineIdentity& identity() {
  static const MachineIdentity generated = MachineIdentity::generate().value();
  return generated;
}
const MachineIdentity& other_identity() {
  static const MachineIdentity generated = MachineIdentity::generate().value();
  return generated;
}

std::string device_token(std::size_t length = 48, char fill = 'a') {
  return std::string(kGatewayCredentialPrefix) + std::string(length - kGatewayCredentialPrefix.size(), fill);
}
std::string app_id() { return std::string(kAppIdPrefix) + std::string(64, 'c'); }
Uuid uuid(const char* text) { return Uuid::parse(text).value(); }

GuestProjectSummary guest_app() {
  return GuestProjectSummary{uuid("8f14e45f-ceea-467f-a4b2-3b7e0a5c9d21"),
                             app_id(),
                             "guest-app",
                             uuid("11111111-2222-4333-8444-555555555555"),
                             "development",
                             "/v1/invoke/guest-app",
                             std::string(kProjectApiKeyPrefix) + std::string(48, 'k'),
                             std::string(kGuestClaimPrefix) + std::string(48, 'c'),
                             "2026-12-31T00:00:00Z"};
}

GatewaySessionRecord new_record() { return GatewaySessionRecord::create(identity(), 1'700'000'000).value(); }

GatewaySessionRecord authorized_record() {
  GatewaySessionRecord record = new_record();
  record.gateway_id = "gw-1";
  record.device_token = device_token();
  record.token_generation = 3;
  record.token_expires_at = "2027-06-01T00:00:00Z";
  record.resume_session_id = uuid("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee");
  return record;
}

class StoredSession : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = runtime::SqliteRuntimeStore::open(dir.path() / "runtime.sqlite");
    ASSERT_TRUE(opened.has_value()) << opened.error();
    store = std::move(opened).value();
  }
  GatewaySessionStore session_store(bool external = false) { return GatewaySessionStore{key, store, external}; }
  void put(const std::string& text) {
    ASSERT_TRUE(store->put_host_state(kGatewaySessionNamespace, key, json::read_json(text).value()).has_value());
  }
  Json stored() { return store->get_host_state(kGatewaySessionNamespace, key).value().value(); }
  Result<std::optional<GatewaySessionRecord>, std::string> load(
      const std::optional<MachineIdentity>& with_identity = std::nullopt,
      const std::optional<std::string>& with_token = std::nullopt) {
    return load_stored_gateway_session(*store, key, with_identity, with_token);
  }
  // The stored JSON of a saved record, as an object to edit.
  Json saved_json(const GatewaySessionRecord& record) {
    EXPECT_TRUE(save_stored_gateway_session(session_store(), record).has_value());
    return stored();
  }

  wexo::testing::TempDir dir;
  std::shared_ptr<runtime::SqliteRuntimeStore> store;
  std::string key = "gateway|https://wexo.example/";
};

// ---- State key ---------------------------------------------------------------------------------

TEST(GatewaySessionStateKey, ScopeRules) {
  struct Case {
    std::string scope;
    bool ok;
  };
  const Case cases[] = {{"gateway", true}, {"a-b:c_D9", true}, {std::string(128, 's'), true},
                        {"", false},       {"a.b", false},     {std::string(129, 's'), false},
                        {"a b", false},    {"a/b", false}};
  for (const Case& c : cases) {
    auto key = gateway_session_state_key(c.scope, "https://wexo.example");
    if (c.ok) {
      EXPECT_TRUE(key.has_value()) << c.scope;
    } else {
      ASSERT_FALSE(key.has_value()) << c.scope;
      EXPECT_EQ(key.error(), "Agent Gateway session scope is invalid");
    }
  }
}

TEST(GatewaySessionStateKey, EquivalentAddressesGiveOneKey) {
  const std::string expected = "gateway|https://wexo.example/base";
  for (const char* address : {"https://wexo.example/base", "https://wexo.example/base/", "https://WEXO.Example/base//",
                              "  https://wexo.example:443/base/  "}) {
    auto key = gateway_session_state_key("gateway", address);
    ASSERT_TRUE(key.has_value()) << address << ": " << key.error();
    EXPECT_EQ(*key, expected) << address;
  }
  EXPECT_EQ(gateway_session_state_key("gateway", "http://127.0.0.1:6790///").value(), "gateway|http://127.0.0.1:6790/");
}

TEST(GatewaySessionStateKey, AddressErrorsAreTheConnectUrlTexts) {
  EXPECT_EQ(gateway_session_state_key("gateway", "http://192.168.1.4").error(),
            "Remote Wexo Server addresses must use https so agent gateway credentials are encrypted");
  EXPECT_EQ(gateway_session_state_key("gateway", "localhost:6790").error(),
            "Wexo Server address must use http or https");
  EXPECT_EQ(gateway_session_state_key("gateway", "https://h/?q").error(),
            "Wexo Server address must not include credentials, a query, or a fragment");
}

// The key of a bare machine name is the same whether or not the name resolves right now.
TEST(GatewaySessionStateKey, DoesNotDependOnANameLookUp) {
  auto key = gateway_session_state_key("gateway", "http://no-such-box-for-wexo-tests:6790/");
  ASSERT_TRUE(key.has_value()) << key.error();
  EXPECT_EQ(*key, "gateway|http://no-such-box-for-wexo-tests:6790/");
}

TEST(GatewaySessionStateKey, KeysAreAtMost512Bytes) {
  const std::string prefix = "gateway|https://h/";
  auto address_of_key_length = [&](std::size_t length) {
    return "https://h/" + std::string(length - prefix.size(), 'p');
  };
  EXPECT_EQ(gateway_session_state_key("gateway", address_of_key_length(512)).value().size(), 512u);
  EXPECT_EQ(gateway_session_state_key("gateway", address_of_key_length(513)).error(),
            "Agent Gateway session key is too long");
}

// ---- Validation --------------------------------------------------------------------------------

TEST(GatewaySessionValidation, RulesAtTheirBounds) {
  struct Case {
    const char* what;
    std::function<void(GatewaySessionRecord&)> change;
    const char* error;  // null: valid
  };
  const std::string upper_prefix = "WEXO_DT_" + std::string(40, 'a');
  const std::vector<Case> cases = {
      {"new record", [](auto&) {}, nullptr},
      {"authorized", [](auto& r) { r = authorized_record(); }, nullptr},
      {"mismatched identity", [](auto& r) { r.identity.public_key = other_identity().public_key; },
       "Gateway machine identity does not match its private key"},
      {"gateway id of 2", [](auto& r) { r.gateway_id = "gw"; }, "invalid Agent Gateway id length"},
      {"gateway id of 3", [](auto& r) { r.gateway_id = "gw1"; }, nullptr},
      {"gateway id of 128", [](auto& r) { r.gateway_id = std::string(128, 'g'); }, nullptr},
      {"gateway id of 129", [](auto& r) { r.gateway_id = std::string(129, 'g'); }, "invalid Agent Gateway id length"},
      {"gateway id with /", [](auto& r) { r.gateway_id = "gw/1"; }, "invalid Agent Gateway id characters"},
      {"token of 47", [](auto& r) { r.device_token = device_token(47); }, "invalid Gateway Device Token"},
      {"token of 48", [](auto& r) { r.device_token = device_token(48); }, nullptr},
      {"token of 256", [](auto& r) { r.device_token = device_token(256); }, nullptr},
      {"token of 257", [](auto& r) { r.device_token = device_token(257); }, "invalid Gateway Device Token"},
      {"token with a dot", [](auto& r) { r.device_token = device_token(48, '.'); }, "invalid Gateway Device Token"},
      {"token prefix in upper case", [&](auto& r) { r.device_token = upper_prefix; },
       "Gateway Device Token must start with wexo_gc_"},
      {"token and generation without id",
       [](auto& r) {
         r.device_token = device_token();
         r.token_generation = 0;
       },
       "Device Token is missing Gateway authorization metadata"},
      {"token and id without generation",
       [](auto& r) {
         r.device_token = device_token();
         r.gateway_id = "gw-1";
       },
       "Device Token is missing Gateway authorization metadata"},
      {"generation 0",
       [](auto& r) {
         r = authorized_record();
         r.token_generation = 0;
       },
       "Gateway token generation must be greater than zero"},
      {"expiry without token", [](auto& r) { r.token_expires_at = "2027-01-01"; },
       "Gateway authorization metadata is missing its Device Token"},
      {"generation without token", [](auto& r) { r.token_generation = 1; },
       "Gateway authorization metadata is missing its Device Token"},
      {"gateway id without token", [](auto& r) { r.gateway_id = "gw-1"; }, nullptr},
      {"pending App id", [](auto& r) { r.pending_app_id = app_id(); }, nullptr},
      {"pending App id of 72", [](auto& r) { r.pending_app_id = app_id().substr(1); }, "invalid pending App ID"},
      {"created 0", [](auto& r) { r.created_at_unix = 0; }, "created_at_unix must be greater than zero"},
      {"guest App", [](auto& r) { r.guest_app = guest_app(); }, nullptr},
      {"guest App without App id",
       [](auto& r) {
         r.guest_app = guest_app();
         r.guest_app->app_id = "";
       },
       nullptr},
      {"guest App id malformed",
       [](auto& r) {
         r.guest_app = guest_app();
         r.guest_app->app_id = "wexo_app_x";
       },
       "invalid guest App ID"},
      {"guest slug of 2",
       [](auto& r) {
         r.guest_app = guest_app();
         r.guest_app->app_slug = "ab";
       },
       "invalid guest app slug length"},
      {"guest deployment with space",
       [](auto& r) {
         r.guest_app = guest_app();
         r.guest_app->deployment = "dev one";
       },
       "invalid guest deployment characters"},
      {"endpoint path /",
       [](auto& r) {
         r.guest_app = guest_app();
         r.guest_app->endpoint_path = "/";
       },
       nullptr},
      {"endpoint path empty",
       [](auto& r) {
         r.guest_app = guest_app();
         r.guest_app->endpoint_path = "";
       },
       "invalid guest App endpoint path"},
      {"endpoint path without /",
       [](auto& r) {
         r.guest_app = guest_app();
         r.guest_app->endpoint_path = "api";
       },
       "invalid guest App endpoint path"},
      {"endpoint path of 257",
       [](auto& r) {
         r.guest_app = guest_app();
         r.guest_app->endpoint_path = "/" + std::string(256, 'p');
       },
       "invalid guest App endpoint path"},
      {"endpoint path with U+0085",
       [](auto& r) {
         r.guest_app = guest_app();
         r.guest_app->endpoint_path = "/a\xc2\x85";
       },
       "invalid guest App endpoint path"},
      {"guest API key of 55",
       [](auto& r) {
         r.guest_app = guest_app();
         r.guest_app->api_key.pop_back();
       },
       "invalid guest API key"},
      {"guest claim token with the key prefix",
       [](auto& r) {
         r.guest_app = guest_app();
         r.guest_app->claim_token = r.guest_app->api_key;
       },
       "invalid guest claim token"},
      {"guest expiry of 65",
       [](auto& r) {
         r.guest_app = guest_app();
         r.guest_app->expires_at = std::string(65, '1');
       },
       "invalid guest expiration"},
      {"pairing URL of 2048",
       [](auto& r) {
         r.pairing = PairingSummary{Uuid(), std::string(2048, 'u')};
       },
       nullptr},
      {"pairing URL of 2049",
       [](auto& r) {
         r.pairing = PairingSummary{Uuid(), std::string(2049, 'u')};
       },
       "Gateway authorization URL is invalid"},
      {"pairing URL with a line feed",
       [](auto& r) {
         r.pairing = PairingSummary{Uuid(), "https://a\nb"};
       },
       "Gateway authorization URL is invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GatewaySessionRecord record = new_record();
    c.change(record);
    auto checked = validate_gateway_session_record(record);
    if (c.error == nullptr) {
      EXPECT_TRUE(checked.has_value()) << checked.error();
    } else {
      ASSERT_FALSE(checked.has_value());
      EXPECT_EQ(checked.error(), c.error);
    }
  }
}

TEST(GatewaySessionValidation, CreateRefusesTimeZero) {
  EXPECT_EQ(GatewaySessionRecord::create(identity(), 0).error(), "created_at_unix must be greater than zero");
  const GatewaySessionRecord record = GatewaySessionRecord::create(identity(), 5).value();
  EXPECT_EQ(record.identity, identity());
  EXPECT_EQ(record.created_at_unix, 5u);
  EXPECT_FALSE(record.device_token.has_value());
}

// ---- Load and save -----------------------------------------------------------------------------

TEST_F(StoredSession, NothingStoredLoadsAsNone) { EXPECT_EQ(load().value(), std::nullopt); }

TEST_F(StoredSession, SaveWritesVersionTwoAndLoadsBack) {
  GatewaySessionRecord record = authorized_record();
  record.guest_app = guest_app();
  record.pairing = PairingSummary{uuid("12345678-1234-4234-8234-123456789abc"), "https://wexo.example/pair"};
  ASSERT_TRUE(save_stored_gateway_session(session_store(), record).has_value());
  const Json value = stored();
  EXPECT_EQ(value["version"], json::json_unsigned(2));
  EXPECT_EQ(value["resumeSessionId"], Json("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee"));
  EXPECT_EQ(load().value(), record);
}

TEST_F(StoredSession, OtherVersionsLoadAsNone) {
  for (int version : {1, 3}) {
    Json value = saved_json(new_record());
    value["version"] = json::json_unsigned(static_cast<std::uint64_t>(version));
    put(json::write_json(value));
    EXPECT_EQ(load().value(), std::nullopt) << version;
    EXPECT_EQ(stored()["version"], json::json_unsigned(static_cast<std::uint64_t>(version)));  // left alone
  }
}

TEST_F(StoredSession, MalformedValuesAreInvalid) {
  const Json base = saved_json(new_record());
  struct Case {
    const char* what;
    std::function<void(Json&)> change;
    std::string reason;
  };
  Json guest = json::to_value(guest_app());
  const std::vector<Case> cases = {
      {"extra key", [](Json& v) { v["note"] = "x"; }, "unknown field `note`"},
      {"guestApp and guestProject",
       [&](Json& v) {
         v["guestApp"] = guest;
         v["guestProject"] = guest;
       },
       "duplicate field `guestApp`"},
      {"no createdAtUnix", [](Json& v) { v.erase("createdAtUnix"); }, "missing field `createdAtUnix`"},
      {"negative generation", [](Json& v) { v["tokenGeneration"] = json::json_integer(-1); }, "invalid value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Json value = base;
    c.change(value);
    put(json::write_json(value));
    auto loaded = load();
    ASSERT_FALSE(loaded.has_value());
    EXPECT_TRUE(loaded.error().starts_with("stored Agent Gateway session is invalid: ")) << loaded.error();
    EXPECT_NE(loaded.error().find(c.reason), std::string::npos) << loaded.error();
  }
}

TEST_F(StoredSession, TheOldGuestProjectNameLoadsAndIsSavedAsGuestApp) {
  Json value = saved_json(new_record());
  Json guest = json::to_value(guest_app());
  guest["projectId"] = guest["id"];
  guest.erase("id");
  guest["projectSlug"] = guest["appSlug"];
  guest.erase("appSlug");
  value["guestProject"] = guest;
  put(json::write_json(value));

  auto loaded = load();
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  ASSERT_TRUE(loaded->has_value());
  EXPECT_EQ((*loaded)->guest_app, guest_app());
  ASSERT_TRUE(save_stored_gateway_session(session_store(), **loaded).has_value());
  const Json saved = stored();
  EXPECT_FALSE(saved.contains("guestProject"));
  ASSERT_TRUE(saved.contains("guestApp"));
  EXPECT_TRUE(saved["guestApp"].contains("id"));
  EXPECT_TRUE(saved["guestApp"].contains("appSlug"));
  EXPECT_FALSE(saved["guestApp"].contains("projectId"));
}

TEST_F(StoredSession, IdentityMustBeStoredOrSupplied) {
  ASSERT_TRUE(save_stored_gateway_session(session_store(true), new_record()).has_value());
  EXPECT_FALSE(stored().contains("identity"));
  EXPECT_EQ(load().error(), "stored Gateway session requires an external Machine identity");
  EXPECT_EQ(load(identity()).value(), new_record());

  ASSERT_TRUE(save_stored_gateway_session(session_store(), new_record()).has_value());
  EXPECT_EQ(load(other_identity()).error(), "stored Gateway session does not match the supplied Machine identity");
  EXPECT_EQ(load(identity()).value(), new_record());
}

TEST_F(StoredSession, DeviceTokenMustMatchAndItsAbsenceDropsTheAuthorization) {
  ASSERT_TRUE(save_stored_gateway_session(session_store(), authorized_record()).has_value());
  EXPECT_EQ(load(std::nullopt, device_token(48, 'z')).error(),
            "stored Gateway session does not match the supplied Device Token");
  EXPECT_EQ(load(std::nullopt, device_token()).value(), authorized_record());

  // The same value without its token: nothing of the authorization survives.
  Json value = stored();
  value.erase("deviceToken");
  put(json::write_json(value));
  auto loaded = load();
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  ASSERT_TRUE(loaded->has_value());
  EXPECT_EQ((*loaded)->device_token, std::nullopt);
  EXPECT_EQ((*loaded)->gateway_id, std::nullopt);
  EXPECT_EQ((*loaded)->token_generation, std::nullopt);
  EXPECT_EQ((*loaded)->token_expires_at, std::nullopt);
  EXPECT_EQ((*loaded)->resume_session_id, std::nullopt);
}

TEST_F(StoredSession, ExternalCredentialsRoundTrip) {
  ASSERT_TRUE(save_stored_gateway_session(session_store(true), authorized_record()).has_value());
  EXPECT_FALSE(stored().contains("identity"));
  EXPECT_FALSE(stored().contains("deviceToken"));
  EXPECT_TRUE(stored().contains("gatewayId"));
  EXPECT_EQ(load(identity(), device_token()).value(), authorized_record());
}

TEST_F(StoredSession, InvalidRecordsAreNeitherSavedNorLoaded) {
  GatewaySessionRecord broken = new_record();
  broken.created_at_unix = 0;
  EXPECT_EQ(save_stored_gateway_session(session_store(), broken).error(), "created_at_unix must be greater than zero");
  EXPECT_EQ(load().value(), std::nullopt);

  GatewaySessionRecord expiring = new_record();
  expiring.token_expires_at = "2027-01-01";
  EXPECT_EQ(save_stored_gateway_session(session_store(), expiring).error(),
            "Gateway authorization metadata is missing its Device Token");
  EXPECT_EQ(load().value(), std::nullopt);

  // Stored without a token, the token's metadata is dropped on load instead: the token is gone.
  const GatewaySessionRecord record = new_record();
  Json value = saved_json(record);
  value["tokenExpiresAt"] = "2027-01-01";
  put(json::write_json(value));
  auto loaded = load();
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  ASSERT_TRUE(loaded->has_value());
  EXPECT_EQ((*loaded)->token_expires_at, std::nullopt);
  EXPECT_EQ(**loaded, record);
}

TEST_F(StoredSession, ATooLargeRecordIsRefusedByTheStore) {
  GatewaySessionRecord record = new_record();
  record.pairing = PairingSummary{Uuid(), std::string(2048, 'u')};
  record.guest_app = guest_app();
  record.guest_app->endpoint_path = "/" + std::string(255, 'p');
  ASSERT_TRUE(save_stored_gateway_session(session_store(), record).has_value());
  // Grow the record past 64 KiB through the token expiry, which has no length rule.
  GatewaySessionRecord huge = record;
  huge.device_token = device_token();
  huge.gateway_id = std::string(128, 'g');
  huge.token_generation = 1;
  huge.token_expires_at = std::string(70000, 'e');
  EXPECT_EQ(save_stored_gateway_session(session_store(), huge).error(),
            "runtime store failed: host state is too large");
  EXPECT_EQ(load().value(), record);  // the previous value stays
}

}  // namespace stored_session_test
}  // namespace wexo::gateway
