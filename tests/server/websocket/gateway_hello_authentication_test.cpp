// The hello authentication on both dialects: enrollment tokens, device tokens and their renewal,
// pairing, the access-token authority, the bootstrap token and the local App, App and distribution
// ids, ownership, and the safe forms (bootstrap token rules, revoked authorizations, no secret in
// any log line).
#include "server/websocket/gateway_hello_authentication.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <regex>

#include <boost/asio/io_context.hpp>
#include <spdlog/sinks/base_sink.h>

#include "common/log/log.hpp"
#include "common/token_prefixes.hpp"
#include "server/db/project_rows.hpp"
#include "tests/server/db/gateway_fixture.hpp"

namespace wexo::server {
namespace gateway_hello_authentication_test {

using namespace std::chrono_literals;
using wexo::testing::kGatewayTestPepper;

// The default Settings carry this value, and the log test later searches for it verbatim, so it
// has to be a text that no ordinary log line would contain.
constexpr std::string_view kBootstrap = "bootstrap-token-for-the-hello-tests";

// Keeps every formatted line in memory. The spdlog base class takes mutex_ and then calls
// sink_it_, so the protected overrides run with the lock held, while text() is called from outside
// and has to take it itself.
class CapturingSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::string text() {
    std::lock_guard lock(mutex_);
    // Returned by value, so the caller reads its own copy after the lock is released.
    return text_;
  }

 protected:
  // Must not lock mutex_: the base class already holds it here, and a std::mutex cannot be taken
  // twice by one thread.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t formatted;
    // The formatted line is stored rather than the bare payload, so a secret in any part that the
    // formatter writes is found as well.
    formatter_->format(msg, formatted);
    text_.append(formatted.data(), formatted.size());
  }
  void flush_() override {}

 private:
  std::string text_;
};

// The result refers into the outcome passed in. Keep that outcome in a named variable for as long
// as the reference is used; with a temporary, read the result within the same expression or copy
// it. For any other outcome the test is marked as failed, and a static empty value comes back so
// that the remaining checks can still run without a null pointer.
const GatewayHelloAdmitted& admitted(const GatewayHelloOutcome& outcome) {
  static const GatewayHelloAdmitted none;
  if (const auto* refused = std::get_if<GatewayHelloRefused>(&outcome)) ADD_FAILURE() << "refused: " << refused->error;
  if (std::holds_alternative<GatewayHelloPairingRequired>(outcome)) ADD_FAILURE() << "pairing required";
  const auto* ok = std::get_if<GatewayHelloAdmitted>(&outcome);
  return ok != nullptr ? *ok : none;
}
bool pairs(const GatewayHelloOutcome& outcome) { return std::holds_alternative<GatewayHelloPairingRequired>(outcome); }
// The marker text for an outcome that was not refused makes a failed comparison readable, and it
// equals none of the errors that the tests expect.
std::string refusal(const GatewayHelloOutcome& outcome) {
  const auto* refused = std::get_if<GatewayHelloRefused>(&outcome);
  return refused != nullptr ? refused->error : std::string("(not refused)");
}

class GatewayHelloAuthentication : public wexo::testing::GatewayFixture {
 protected:
  void SetUp() override {
    GatewayFixture::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function. Without this
    // check the lines below would go on to use a database that may not have been set up.
    if (IsSkipped() || HasFatalFailure()) return;
    configure({});
    app_ = add_project("lab");
    development_ = deployment(app_.id, "development").id;
  }

  // The defaults describe a local server with a configured, not generated, bootstrap token and no
  // authority. Tests name just the fields that they change; designated initializers must follow
  // the declaration order, which matters when fields are moved.
  struct Settings {
    bool authority = false;
    bool generated = false;
    DeploymentMode mode = DeploymentMode::local;
    std::string bootstrap = std::string(kBootstrap);
  };
  // May be called again within a test. The server state is replaced but still works on db(), so
  // rows written under one setting can be tried under another.
  void configure(Settings settings) {
    ServerConfig config;
    // Has to be the pepper that enrollment() hashes with, or no stored enrollment token would be
    // recognised.
    config.api_key_pepper = std::string(kGatewayTestPepper);
    config.agent_gateway_bootstrap_token = settings.bootstrap;
    config.agent_gateway_bootstrap_token_generated = settings.generated;
    config.deployment_mode = settings.mode;
    config.access_token_authority_configured = settings.authority;
    state_.emplace(AppState::create(authority_io_.get_executor(), std::move(config), db()));
  }

  // Runs one whole hello and returns its outcome. It does not record the machine, so the test does
  // that first. The peer counts as loopback unless the test says otherwise, which matters for the
  // bootstrap token.
  GatewayHelloOutcome hello(const std::string& machine, std::optional<std::string> token,
                            std::optional<std::string> followup = std::nullopt, bool loopback = true) {
    GatewayHelloCredentials credentials{.machine_id = machine,
                                        .device_token = std::move(token),
                                        .followup = std::move(followup),
                                        .peer_is_loopback = loopback};
    return run(authenticate_gateway_hello(*state_, std::move(credentials)));
  }
  // A fresh enrollment token of the deployment (its text).
  std::string enrollment(const Uuid& deployment_id, const std::string& owner = "owner-1",
                         std::chrono::milliseconds life = 5min) {
    static constexpr sql::Statement q = sql::Statement::both(
        "INSERT INTO agent_gateway_enrollments (id, project_id, deployment_id, owner_user_id, token_hash, expires_at) "
        "VALUES ($1, $2, $3, $4, $5, $6)");
    // Two UUIDs in simple form put 64 random hex digits after the prefix, so repeated calls do not
    // collide.
    std::string token =
        std::string(kEnrollmentTokenPrefix) + Uuid::new_v4().to_simple_string() + Uuid::new_v4().to_simple_string();
    // The row holds just the tagged hash; the plain token exists only in the returned string. The
    // project is always app_, so the deployment passed in should belong to it.
    exec(q, Uuid::new_v4(), app_.id, deployment_id, owner,
         auth::tagged_sha256(auth::kGatewayEnrollmentTag, kGatewayTestPepper, token), in(life));
    return token;
  }
  // Recomputes the hash to find the row, since the plain token is not stored. An empty result
  // stands for a token not yet spent.
  std::optional<Timestamp> consumed_at(const std::string& token) {
    static constexpr sql::Statement q =
        sql::Statement::both("SELECT consumed_at FROM agent_gateway_enrollments WHERE token_hash = $1");
    return value<std::optional<Timestamp>>(q,
                                           auth::tagged_sha256(auth::kGatewayEnrollmentTag, kGatewayTestPepper, token));
  }
  std::int64_t pending_requests(const std::string& machine) {
    static constexpr sql::Statement q = sql::Statement::both(
        "SELECT COUNT(*) FROM agent_gateway_pairing_requests WHERE machine_id = $1 AND status = 'pending'");
    return value<std::int64_t>(q, machine);
  }

  // Declared before state_, so it is destroyed after it: the state is built with this context's
  // executor.
  boost::asio::io_context authority_io_;
  // Optional because the state is first built in configure() and is replaced by each later call.
  std::optional<AppState> state_;
  db::ProjectRecord app_;
  Uuid development_;
};

TEST_P(GatewayHelloAuthentication, EnrollmentTokensAdmitOnceAndOnlyTheirMachine) {
  add_machine("machine-a");
  add_machine("machine-b");
  const std::string token = enrollment(development_, "owner-9");
  // Held in a variable because `a` below refers into it until the end of the test.
  const GatewayHelloOutcome first = hello("machine-a", std::nullopt, token);
  const GatewayHelloAdmitted& a = admitted(first);
  EXPECT_TRUE(std::regex_match(a.authorization.gateway_id, std::regex("^gateway-[0-9a-f]{32}$")))
      << a.authorization.gateway_id;
  EXPECT_EQ(a.authorization.token_generation, 1);
  EXPECT_EQ(a.authorization.owner_user_id, "owner-9");
  ASSERT_TRUE(a.issued_token.has_value());
  EXPECT_EQ(a.issued_token->size(), 72u);
  EXPECT_TRUE(a.enrollment_id.has_value());
  EXPECT_TRUE(consumed_at(token).has_value());
  // Admission through an enrollment token also assigns the gateway to the token's deployment,
  // exactly once.
  EXPECT_EQ(run(db().list_deployment_gateway_ids(development_)).value(),
            std::vector<std::string>{a.authorization.gateway_id});

  // The same token again from that machine rotates; from another machine it is refused.
  const GatewayHelloOutcome again = hello("machine-a", std::nullopt, token);
  // The token is already spent, yet its own machine may present it again: the generation goes from
  // 1 to 2 and the gateway id stays the same.
  EXPECT_EQ(admitted(again).authorization.token_generation, 2);
  EXPECT_EQ(admitted(again).authorization.gateway_id, a.authorization.gateway_id);
  EXPECT_EQ(refusal(hello("machine-b", std::nullopt, token)), "authentication required");

  // A machine owned by another account keeps its owner; the token is spent all the same.
  const std::string foreign = enrollment(development_, "owner-other");
  // The refusal comes from the ownership check, but the spending of the token must survive it.
  // Undoing everything on a refusal would break the next check.
  EXPECT_EQ(refusal(hello("machine-a", std::nullopt, foreign)), "Gateway is already owned by another account");
  EXPECT_TRUE(consumed_at(foreign).has_value());
  EXPECT_EQ(authorization(a.authorization.gateway_id).owner_user_id, "owner-9");
}

TEST_P(GatewayHelloAuthentication, DeviceTokensAreCheckedAndRenewedWithin30Days) {
  const auto issued = credential();
  authorize("gw-1", "machine-a", issued, "owner-1");
  // 31 days is outside the 30-day renewal window, so this hello issues nothing and leaves the
  // generation at 1, though it does record the last use.
  set_authorization_time("gw-1", "token_expires_at", in(std::chrono::hours(24 * 31)));
  const GatewayHelloOutcome kept = hello("machine-a", issued.token);
  EXPECT_FALSE(admitted(kept).issued_token.has_value());
  EXPECT_EQ(admitted(kept).authorization.token_generation, 1);
  EXPECT_TRUE(authorization("gw-1").last_used_at.has_value());
  EXPECT_EQ(authorization("gw-1").token_generation, 1);

  // One minute inside the window is enough for a renewal. Time that passes during the test only
  // moves the expiry further in.
  set_authorization_time("gw-1", "token_expires_at", in(std::chrono::hours(24 * 30) - 1min));
  const GatewayHelloOutcome renewed = hello("machine-a", issued.token);
  ASSERT_TRUE(admitted(renewed).issued_token.has_value());
  EXPECT_EQ(admitted(renewed).authorization.token_generation, 2);

  // The replaced token still admits for ten minutes, without a new one while the current has time.
  const GatewayHelloOutcome grace = hello("machine-a", issued.token);
  EXPECT_FALSE(admitted(grace).issued_token.has_value());

  // Another gateway's, an expired or a garbled token: pairing.
  const auto other = credential();
  authorize("gw-2", "machine-b", other);
  // The token itself is valid, but it belongs to the authorization of machine-b, so machine-a
  // gains nothing from it.
  EXPECT_TRUE(pairs(hello("machine-a", other.token)));
  EXPECT_TRUE(pairs(hello("machine-a", "wexo_gc_garbled")));
  set_authorization_time("gw-2", "token_expires_at", in(-1min));
  // Sent by its rightful machine, so the expiry a minute ago is the only reason left for pairing.
  EXPECT_TRUE(pairs(hello("machine-b", other.token)));
  // Two hellos of machine-a ended in pairing, but there is a single pending request: repeating the
  // hello does not pile up rows.
  EXPECT_EQ(pending_requests("machine-a"), 1);
}

TEST_P(GatewayHelloAuthentication, NothingUsablePairsUnlessAnAuthorityIsConfigured) {
  add_machine("machine-a");
  // A follow-up of no known form leads to pairing, unlike an unknown enrollment token or App ID,
  // which is refused.
  const GatewayHelloOutcome first = hello("machine-a", std::nullopt, "an unknown follow-up");
  ASSERT_TRUE(pairs(first));
  EXPECT_EQ(count("agent_gateway_authorizations"), 0);

  // An approved request of the machine admits it with its owner.
  const Uuid request = std::get<GatewayHelloPairingRequired>(first).request_id;
  ASSERT_TRUE(run(db().resolve_pairing_request(request, "approved", std::string("owner-3"))).has_value());
  // Neither a token nor the request id is sent; the approved request is found through the machine
  // alone, and the admission then spends it.
  const GatewayHelloOutcome approved = hello("machine-a", std::nullopt);
  EXPECT_EQ(admitted(approved).authorization.owner_user_id, "owner-3");
  EXPECT_EQ(pairing(request).status, "consumed");

  configure({.authority = true});
  add_machine("machine-b");
  const GatewayHelloOutcome ownerless = hello("machine-b", std::nullopt);
  EXPECT_EQ(admitted(ownerless).authorization.owner_user_id, std::nullopt);
  EXPECT_TRUE(admitted(ownerless).issued_token.has_value());
  // An active ownerless authorization without a device token is rotated only with an authority.
  const std::string gateway_b = admitted(ownerless).authorization.gateway_id;
  EXPECT_EQ(admitted(hello("machine-b", std::nullopt)).authorization.token_generation, 2);
  // Only the setting changes; the ownerless authorization of machine-b stays at generation 2. The
  // same hello that rotated it a moment ago now pairs and leaves it untouched.
  configure({});
  EXPECT_TRUE(pairs(hello("machine-b", std::nullopt)));
  EXPECT_EQ(authorization(gateway_b).token_generation, 2);
}

TEST_P(GatewayHelloAuthentication, TheBootstrapTokenAndTheLocalApp) {
  exec(sql::Statement::both("UPDATE projects SET owner_user_id = 'local-owner' WHERE id = $1"), app_.id);
  add_machine("machine-a");
  // Copied, not bound by reference, because the temporary outcome is gone after this statement.
  const GatewayHelloAdmitted local = admitted(hello("machine-a", std::nullopt, std::string(kBootstrap)));
  EXPECT_EQ(local.authorization.owner_user_id, "local-owner");
  // The bootstrap token names no App, yet the gateway ends up in the development deployment with
  // the project's owner.
  const auto assigned = run(db().list_deployment_gateway_ids(development_)).value();
  EXPECT_EQ(assigned, std::vector<std::string>{local.authorization.gateway_id});

  // Without the loopback flag, or in self-hosted mode: ownerless and bound to no App.
  for (const bool self_hosted : {false, true}) {
    configure({.mode = self_hosted ? DeploymentMode::self_hosted : DeploymentMode::local});
    // A new machine per round, so that the authorization from an earlier round cannot influence
    // the result.
    const std::string machine = self_hosted ? "machine-self-hosted" : "machine-remote";
    add_machine(machine);
    const GatewayHelloAdmitted remote = admitted(hello(machine, std::nullopt, std::string(kBootstrap), self_hosted));
    EXPECT_EQ(remote.authorization.owner_user_id, std::nullopt) << machine;
    EXPECT_TRUE(run(db().deployments_for_gateway(remote.authorization.gateway_id)).value().empty()) << machine;
  }

  // A generated token stays on this machine; an empty setting matches nothing, not even "".
  configure({.generated = true});
  add_machine("machine-far");
  EXPECT_TRUE(pairs(hello("machine-far", std::nullopt, std::string(kBootstrap), false)));
  configure({.bootstrap = ""});
  add_machine("machine-empty");
  EXPECT_TRUE(pairs(hello("machine-empty", std::nullopt, std::string(""), false)));

  // A bootstrap token of the enrollment form is taken for an enrollment token.
  const std::string enrollment_like = std::string(kEnrollmentTokenPrefix) + "bootstrap-token-of-enrollment-form";
  configure({.bootstrap = enrollment_like});
  add_machine("machine-en");
  // The prefix decides the path before any comparison with the setting. No enrollment row has this
  // hash, so the hello is refused even though the text equals the configured token.
  EXPECT_EQ(refusal(hello("machine-en", std::nullopt, enrollment_like)), "authentication required");
}

TEST_P(GatewayHelloAuthentication, AppAndDistributionIdsRegisterWithinTheLimit) {
  add_machine("machine-a");
  add_machine("machine-b");
  // With a limit of one, machine-a takes the only place and machine-b becomes the device too many.
  exec(sql::Statement::both("UPDATE runtime_distributions SET max_gateways = 1 WHERE project_id = $1"), app_.id);
  const GatewayHelloAdmitted first = admitted(hello("machine-a", std::nullopt, app_.app_id));
  EXPECT_TRUE(first.issued_token.has_value());
  EXPECT_EQ(refusal(hello("machine-b", std::nullopt, app_.app_id)), "runtime distribution device limit reached");
  EXPECT_EQ(refusal(hello("machine-b", std::nullopt, std::string(kAppIdPrefix) + std::string(64, 'a'))),
            "authentication required");
}

TEST_P(GatewayHelloAuthentication, ARevokedAuthorizationReturnsOnlyThroughAnApprovedPairing) {
  const auto issued = credential();
  authorize("gw-1", "machine-a", issued, "owner-1");
  revoke("gw-1");
  const std::string token = enrollment(development_, "owner-1");
  // Each of these follow-ups can admit a new machine. Here they arrive together with the device
  // token of the revoked authorization, and none of them brings it back.
  for (const std::string& followup : {token, app_.app_id, std::string(kBootstrap)}) {
    EXPECT_TRUE(pairs(hello("machine-a", issued.token, followup))) << followup;
  }
  EXPECT_FALSE(consumed_at(token).has_value());  // not spent
  EXPECT_EQ(authorization("gw-1").status, "revoked");

  const Uuid request = add_pairing("machine-a", "approved", in(-1min), in(-1min), in(9min), "owner-1");
  // The request id, sent as the follow-up, reactivates the existing authorization and issues a new
  // token.
  const GatewayHelloAdmitted back = admitted(hello("machine-a", std::nullopt, request.to_string()));
  EXPECT_EQ(back.authorization.status, "active");
  EXPECT_TRUE(back.issued_token.has_value());
  EXPECT_EQ(pairing(request).status, "consumed");
}

TEST_P(GatewayHelloAuthentication, NoFollowUpOrTokenReachesAnyLogLine) {
  auto sink = std::make_shared<CapturingSink>();
  // The filter and sinks are shared by the whole process, so the filter in force is remembered and
  // put back below.
  const log::LogFilter before = log::current_filter();
  log::set_sinks({sink});
  // At trace level even the most detailed messages reach the sink; a higher level could hide a
  // leak.
  log::set_filter(log::LogFilter::parse("trace").value());
  add_machine("machine-a");
  add_machine("machine-b");
  const std::string token = enrollment(development_);
  const GatewayHelloAdmitted enrolled = admitted(hello("machine-a", std::nullopt, token));
  (void)hello("machine-a", enrolled.issued_token, std::nullopt);
  (void)hello("machine-b", std::nullopt, app_.app_id);
  (void)hello("machine-b", std::nullopt, std::string(kBootstrap));
  (void)hello("machine-b", std::nullopt, "wexo_en_not-a-stored-token");
  // Logging is reset before the checks, so a failing check cannot leave the capturing setup behind
  // for later tests.
  log::set_filter(before);
  log::set_sinks({});
  const std::string text = sink->text();
  for (const std::string& secret : {token, enrolled.issued_token.value_or("x"), app_.app_id, std::string(kBootstrap),
                                    std::string("wexo_en_not-a-stored-token")}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
}

// The outcome summary, row by row: each case gives a new machine its state, then says hello.
TEST_P(GatewayHelloAuthentication, OutcomeSummaryTable) {
  // created: no authorization before, generation 1 after. kept: only the last use changes.
  // rotated: an existing authorization moves up one generation and gets a new token. pairs: no
  // token, one pending request, and any authorization stays as it was.
  enum class Expect { created, kept, rotated, pairs };
  struct Hello {
    std::optional<std::string> device_token;
    std::optional<std::string> followup;
  };
  // The owner is compared whenever an authorization exists after the hello, including rows that
  // end in pairing. For a new machine that pairs there is none, so its owner field plays no part.
  struct Case {
    const char* label;
    bool authority;
    std::function<Hello(const std::string& machine)> prepare;  // the machine is recorded already
    Expect expect;
    std::optional<std::string> owner;  // the owner stored afterwards
  };
  static constexpr sql::Statement distribution = sql::Statement::both(
      "INSERT INTO runtime_distributions (id, project_id, deployment_id, name, public_id, max_gateways) "
      "VALUES ($1, $2, $3, 'Store build', $4, 10)");
  const std::string distribution_id = std::string(kDistributionIdPrefix) + std::string(64, 'D');
  // A limit of 10 is far above the single row that uses this distribution id, so the limit never
  // decides a result here.
  exec(distribution, Uuid::new_v4(), app_.id, development_, distribution_id);
  // Each source has its own owner name: app-owner for the App, distribution and bootstrap rows,
  // en-owner for enrollment and pair-owner for pairing. The stored owner therefore shows which
  // path admitted the machine.
  exec(sql::Statement::both("UPDATE projects SET owner_user_id = 'app-owner' WHERE id = $1"), app_.id);

  // An authorization of the machine with a token expiring in `left`; revoked when asked.
  const auto authorized = [&](const std::string& machine, std::chrono::hours left, std::optional<std::string> owner,
                              bool revoked = false) {
    const auto issued = credential();
    const std::string gateway_id = "gw-of-" + machine;
    EXPECT_TRUE(run(db().create_gateway_authorization(gateway_id, machine, std::move(owner), issued)).has_value());
    // Overwrites the expiry given at creation, which lets each row choose its side of the 30-day
    // limit.
    set_authorization_time(gateway_id, "token_expires_at", in(left));
    if (revoked) revoke(gateway_id);
    return issued.token;
  };
  const auto approved_request = [&](const std::string& machine) {
    return add_pairing(machine, "approved", in(-1min), in(-1min), in(9min), "pair-owner");
  };
  const auto days = [](int n) { return std::chrono::hours(24 * n); };

  const Case cases[] = {
      {"new machine, enrollment token", false,
       [&](auto&) {
         return Hello{{}, enrollment(development_, "en-owner")};
       },
       Expect::created, "en-owner"},
      {"new machine, App ID", false,
       [&](auto&) {
         return Hello{{}, app_.app_id};
       },
       Expect::created, "app-owner"},
      {"new machine, distribution id", false,
       [&](auto&) {
         return Hello{{}, distribution_id};
       },
       Expect::created, "app-owner"},
      {"new machine, pairing id", false,
       [&](auto& m) {
         return Hello{{}, approved_request(m).to_string()};
       },
       Expect::created, "pair-owner"},
      {"new machine, bootstrap token", false,
       [&](auto&) {
         return Hello{{}, std::string(kBootstrap)};
       },
       Expect::created, "app-owner"},
      {"new machine, approved pairing request", false,
       [&](auto& m) {
         approved_request(m);
         return Hello{};
       },
       Expect::created, "pair-owner"},
      {"new machine, nothing usable",
       false,
       [&](auto&) {
         return Hello{{}, "nothing"};
       },
       Expect::pairs,
       {}},
      {"new machine, nothing usable, authority", true, [&](auto&) { return Hello{}; }, Expect::created, {}},
      {"active, token with 31 days left", false,
       [&](auto& m) {
         // Together with the next row this brackets the renewal limit: 31 days left keeps the
         // token, 29 days left replaces it.
         return Hello{authorized(m, days(31), "o"), {}};
       },
       Expect::kept, "o"},
      {"active, token with 29 days left", false,
       [&](auto& m) {
         return Hello{authorized(m, days(29), "o"), {}};
       },
       Expect::rotated, "o"},
      {"active, garbled token", false,
       [&](auto& m) {
         // The valid token returned here is dropped on purpose; the hello sends one with the right
         // prefix but useless contents.
         authorized(m, days(90), "o");
         return Hello{std::string(kGatewayCredentialPrefix) + "x", {}};
       },
       Expect::pairs, "o"},
      {"active, no token", false,
       [&](auto& m) {
         authorized(m, days(90), "o");
         return Hello{};
       },
       Expect::pairs, "o"},
      {"active ownerless, no token, authority",
       true,
       [&](auto& m) {
         authorized(m, days(90), std::nullopt);
         return Hello{};
       },
       Expect::rotated,
       {}},
      {"active owned, no token, authority", true,
       [&](auto& m) {
         // Differs from the row above only in having an owner, and that alone turns a rotation
         // into pairing, even with an authority.
         authorized(m, days(90), "o");
         return Hello{};
       },
       Expect::pairs, "o"},
      {"revoked, valid token", false,
       [&](auto& m) {
         // With 90 days left, the revocation and not the expiry is what leads to pairing.
         return Hello{authorized(m, days(90), "o", true), {}};
       },
       Expect::pairs, "o"},
      {"revoked, approved pairing", false,
       [&](auto& m) {
         authorized(m, days(90), std::nullopt, true);
         return Hello{{}, approved_request(m).to_string()};
       },
       Expect::rotated, "pair-owner"},
      {"active ownerless, enrollment token", false,
       [&](auto& m) {
         // An ownerless authorization takes its owner from the enrollment token, whereas one owned
         // by another account refuses it.
         authorized(m, days(90), std::nullopt);
         return Hello{{}, enrollment(development_, "en-owner")};
       },
       Expect::rotated, "en-owner"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Every row sets its authority afresh, so no setting carries over from the row before.
    configure({.authority = c.authority});
    const std::string machine = "summary-machine-" + std::to_string(++n);
    add_machine(machine);
    // Has to run before the `before` snapshot is read, since the rows that it writes are the
    // starting state of the case.
    const Hello sent = c.prepare(machine);
    const auto before = run(db().find_gateway_authorization_by_machine(machine)).value();
    const GatewayHelloOutcome outcome = hello(machine, sent.device_token, sent.followup);
    const auto after = run(db().find_gateway_authorization_by_machine(machine)).value();
    if (c.expect == Expect::pairs) {
      EXPECT_TRUE(pairs(outcome)) << refusal(outcome);
      EXPECT_EQ(pending_requests(machine), 1);
      // Pairing neither creates an authorization nor removes one.
      EXPECT_EQ(after.has_value(), before.has_value());
      if (before && after) {
        EXPECT_EQ(after->token_generation, before->token_generation);
        EXPECT_EQ(after->status, before->status);
      }
    } else {
      const GatewayHelloAdmitted& ok = admitted(outcome);
      // Guards the dereferences below. A failure here returns from the test function, so the later
      // cases do not run either.
      ASSERT_TRUE(after.has_value());
      EXPECT_EQ(ok.authorization.gateway_id, after->gateway_id);
      EXPECT_EQ(after->status, "active");
      switch (c.expect) {
        case Expect::created:
          EXPECT_FALSE(before.has_value());
          EXPECT_EQ(after->token_generation, 1);
          EXPECT_TRUE(ok.issued_token.has_value());
          break;
        case Expect::kept:
          // Nothing but the last use changes.
          EXPECT_FALSE(ok.issued_token.has_value());
          ASSERT_TRUE(before.has_value());
          EXPECT_EQ(after->token_generation, before->token_generation);
          EXPECT_EQ(after->token_prefix, before->token_prefix);
          EXPECT_EQ(after->token_expires_at, before->token_expires_at);
          EXPECT_EQ(after->updated_at, before->updated_at);
          EXPECT_EQ(after->owner_user_id, before->owner_user_id);
          // Preparation stores the authorization without using its token, so the last use can only
          // come from this hello.
          EXPECT_FALSE(before->last_used_at.has_value());
          EXPECT_TRUE(after->last_used_at.has_value());
          break;
        case Expect::rotated:
          ASSERT_TRUE(before.has_value());
          // Also holds for a revoked authorization: it continues its old count instead of starting
          // again at 1.
          EXPECT_EQ(after->token_generation, before->token_generation + 1);
          EXPECT_TRUE(ok.issued_token.has_value());
          // Matters for the revoked row with an approved pairing, where the revocation time has to
          // be cleared along with the status.
          EXPECT_FALSE(after->revoked_at.has_value());
          break;
        // Already handled in the branch above; the label keeps the switch complete over the enum.
        case Expect::pairs: break;
      }
    }
    // Runs for both branches, so a pairing outcome is also shown to leave the existing owner in
    // place.
    if (after) {
      EXPECT_EQ(after->owner_user_id, c.owner);
    }
  }
}

// Parameterized tests run only when instantiated; this line runs every test above once per
// dialect.
WEXO_INSTANTIATE_DIALECTS(GatewayHelloAuthentication);

}  // namespace gateway_hello_authentication_test
}  // namespace wexo::server
