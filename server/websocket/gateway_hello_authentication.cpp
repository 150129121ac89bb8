/*
 * Decides whether a gateway whose machine proof was already checked is admitted, refused or sent
 * to pairing. run() loads the machine's stored authorization, lets the follow-up and then an
 * approved pairing fill `approval_`, and branches on whether the machine is known. Approvals are
 * consumed on the way, so the order of these steps decides which one is spent. A new token leaves
 * in the outcome as plain text, while the database lookups here take digests.
 */
#include "server/websocket/gateway_hello_authentication.hpp"

#include <chrono>
#include <optional>
#include <string>

#include "common/token_prefixes.hpp"
#include "server/apps/local_app.hpp"
#include "server/auth/gateway_credential.hpp"
#include "server/auth/token_digest.hpp"
#include "server/db/deployment_rows.hpp"
#include "server/db/gateway_rows.hpp"
#include "server/websocket/gateway_identifiers.hpp"
#include "server/websocket/gateway_pairing.hpp"

namespace wexo::server {
namespace {

// Turns a database or API error into the outcome that ends the hello with its display text.
GatewayHelloOutcome refused(const ApiError& error) { return GatewayHelloRefused{error.display()}; }

// What the approval paths found.
struct Approval {
  // May be true while `owner` is empty, as after a bootstrap token that registered nothing; such a
  // gateway is admitted without an owner.
  bool approved = false;
  std::optional<std::string> owner;
  std::optional<std::string> gateway_id;  // the gateway id an enrollment or a registration fixed
  std::optional<Uuid> enrollment_id;
};

// Serves one hello. `authorization_` has to be loaded before the other methods run, because they
// branch on it or take the gateway id from it.
class HelloAuthentication {
 public:
  HelloAuthentication(const AppState& state, GatewayHelloCredentials credentials)
      : state_(state), config_(*state.config), credentials_(std::move(credentials)) {}

  asio::awaitable<GatewayHelloOutcome> run() {
    const db::Database& database = state_.database;
    {
      auto finding = database.find_gateway_authorization_by_machine(credentials_.machine_id);
      auto found = co_await std::move(finding);
      if (!found) co_return refused(found.error());
      // Empty for a machine without an authorization, which is no error and leads to
      // admit_new_machine.
      authorization_ = std::move(found).value();
    }
    if (credentials_.followup) {
      auto following = follow_up(*credentials_.followup);
      // An engaged result ends the hello; nullopt means go on, whether or not the follow-up
      // approved anything.
      std::optional<GatewayHelloOutcome> failed = co_await std::move(following);
      if (failed) co_return std::move(*failed);
    }
    // Skipped when the follow-up already approved the machine, so that a waiting pairing approval
    // is not used up needlessly.
    if (!approval_.approved) {
      auto consuming = database.consume_approved_pairing(credentials_.machine_id);
      auto consumed = co_await std::move(consuming);
      if (!consumed) co_return refused(consumed.error());
      if (*consumed) {
        approval_.approved = true;
        approval_.owner = (*consumed)->owner_user_id;
      }
    }
    if (!authorization_) co_return co_await admit_new_machine();
    co_return co_await admit_known_machine();
  }

 private:
  // The id a new authorization or registration proposes: the stored one, else a new one (made once).
  const std::string& proposed_gateway_id() {
    // Cached because the enrollment is consumed with this id and the approval then carries it; a
    // new id on the second call would make the two differ.
    if (!proposed_) proposed_ = authorization_ ? authorization_->gateway_id : new_gateway_id();
    return *proposed_;
  }
  // A revoked authorization is made active again only by an operator's decision (an approved
  // pairing request): the other approvals are not used for it, and their tokens are not spent.
  bool only_pairing_approves() const { return authorization_ && authorization_->status != "active"; }

  bool is_bootstrap_token(const std::string& followup) const {
    const std::string& token = config_.agent_gateway_bootstrap_token;
    if (token.empty()) return false;  // an empty setting admits nothing, an empty follow-up included
    // The value is compared first and its origin second: a generated token that matches still
    // returns false for a peer that is not on loopback.
    if (!auth::constant_time_eq(followup, token)) return false;
    // A token the installation generated for itself stays on this machine.
    return !config_.agent_gateway_bootstrap_token_generated || credentials_.peer_is_loopback;
  }

  // Applies the follow-up; a failure that ends the hello, or none.
  asio::awaitable<std::optional<GatewayHelloOutcome>> follow_up(const std::string& followup) {
    const db::Database& database = state_.database;
    const bool enrollment = followup.starts_with(kEnrollmentTokenPrefix);
    // Returns before anything is consumed. A follow-up that is a pairing request's id passes this
    // test and is handled below.
    if (only_pairing_approves() &&
        (enrollment || is_app_or_distribution_key(followup) || is_bootstrap_token(followup))) {
      co_return std::nullopt;
    }
    if (enrollment) {
      // The lookup uses a digest made with the enrollment tag and the pepper, so the enrollment is
      // found without handing the database the token.
      const crypto::Sha256Digest digest =
          auth::tagged_sha256(auth::kGatewayEnrollmentTag, config_.api_key_pepper, followup);
      auto consuming = database.consume_gateway_enrollment(digest, proposed_gateway_id());
      auto consumed = co_await std::move(consuming);
      if (!consumed) co_return refused(consumed.error());
      // Replaces the whole approval and fixes the gateway id to the one the enrollment was
      // consumed with.
      approval_ = Approval{true, consumed->owner_user_id, proposed_gateway_id(), consumed->id};
      co_return std::nullopt;
    }
    if (is_app_or_distribution_key(followup)) co_return co_await register_with(followup);
    if (auto request_id = Uuid::parse(followup)) {
      // The machine id is passed along with the request id, tying the approval to the machine that
      // presents it.
      auto consuming = database.consume_pairing_request(*request_id, credentials_.machine_id);
      auto consumed = co_await std::move(consuming);
      // A miss or a failure is passed over: the approved pairing of the machine is tried next.
      if (consumed && *consumed) {
        approval_.approved = true;
        approval_.owner = (*consumed)->owner_user_id;
      }
      co_return std::nullopt;
    }
    if (is_bootstrap_token(followup)) {
      approval_.approved = true;
      // A loopback peer in local mode is also registered under the local App and takes its owner
      // and gateway id from there. Elsewhere the token just approves.
      if (credentials_.peer_is_loopback && config_.deployment_mode == DeploymentMode::local) {
        auto bootstrapping = bootstrap_local_app(state_.database, std::nullopt);
        auto local = co_await std::move(bootstrapping);
        if (!local) co_return refused(local.error());
        co_return co_await register_with(local->app_id);
      }
    }
    co_return std::nullopt;
  }

  // Registers the machine under the distribution (or App) with this public id.
  asio::awaitable<std::optional<GatewayHelloOutcome>> register_with(const std::string& public_id) {
    auto registering =
        state_.database.register_distribution_gateway(public_id, credentials_.machine_id, proposed_gateway_id());
    auto registered = co_await std::move(registering);
    if (!registered) co_return refused(registered.error());
    approval_.approved = true;
    approval_.owner = registered->owner_user_id;
    // The id in the database's answer is taken, not the proposed one, since the two may differ.
    approval_.gateway_id = registered->gateway_id;
    co_return std::nullopt;
  }

  // Not a refusal: the outcome carries the request's id, from which the session builds its notice.
  // Failing to open a request does refuse the hello.
  asio::awaitable<GatewayHelloOutcome> pair() {
    auto opening = ensure_gateway_pairing_request(state_.database, credentials_.machine_id);
    auto opened = co_await std::move(opening);
    if (!opened) co_return GatewayHelloRefused{std::move(opened).error()};
    co_return GatewayHelloPairingRequired{opened->id};
  }

  asio::awaitable<GatewayHelloOutcome> admit_new_machine() {
    // Pairing is asked for when there is neither an approval nor a configured access token
    // authority; one of the two is enough to go on.
    if (!approval_.approved && !config_.access_token_authority_configured) co_return co_await pair();
    db::IssuedGatewayCredential issued = auth::issue_gateway_credential(config_.api_key_pepper);
    // Copied before `issued` is moved into the database call, because the outcome must still carry
    // the plain token.
    std::string token = issued.token;
    const std::string gateway_id = approval_.gateway_id ? *approval_.gateway_id : new_gateway_id();
    auto creating = state_.database.create_gateway_authorization(gateway_id, credentials_.machine_id, approval_.owner,
                                                                 std::move(issued));
    auto created = co_await std::move(creating);
    if (!created) co_return refused(created.error());
    co_return GatewayHelloAdmitted{std::move(created).value(), std::move(token), approval_.enrollment_id};
  }

  // Assigns an owner first, then lets an approval, the status and the device token decide, in that
  // order.
  asio::awaitable<GatewayHelloOutcome> admit_known_machine() {
    const db::Database& database = state_.database;
    if (approval_.owner) {
      auto assigning = database.assign_gateway_owner(authorization_->gateway_id, *approval_.owner);
      auto assigned = co_await std::move(assigning);
      if (!assigned) co_return refused(assigned.error());
      // An empty answer means that the gateway belongs to someone else, so the hello is refused
      // before a credential is rotated.
      if (!*assigned) co_return refused(ApiError::conflict("Gateway is already owned by another account"));
      authorization_ = std::move(*assigned);
    }
    // Comes before the status check, so an approved pairing can bring back a revoked
    // authorization; a fresh token is issued even if the presented one still works.
    if (approval_.approved) co_return co_await rotate();
    if (authorization_->status != "active") co_return co_await pair();
    if (!credentials_.device_token) {
      // A gateway without an owner gets a token here if the authority is configured; an owned one
      // that has lost its token must pair.
      if (!authorization_->owner_user_id && config_.access_token_authority_configured) co_return co_await rotate();
      co_return co_await pair();
    }
    const crypto::Sha256Digest digest =
        auth::tagged_sha256(auth::kGatewayCredentialTag, config_.api_key_pepper, *credentials_.device_token);
    auto touching = database.touch_gateway_credential(digest);
    auto touched = co_await std::move(touching);
    // A failed lookup, an unknown token and the token of another gateway all lead to pairing and
    // not to an error.
    if (!touched || !*touched || **touched != authorization_->gateway_id) co_return co_await pair();
    const auto renewal = std::chrono::system_clock::now() + GATEWAY_CREDENTIAL_RENEWAL_WINDOW;
    // The window of 2,592,000 seconds is 30 days: a token with 31 days left is kept, one with 29
    // or exactly 30 is rotated.
    if (authorization_->token_expires_at > renewal) {
      // The empty token tells the session that nothing new was issued.
      co_return GatewayHelloAdmitted{std::move(*authorization_), std::nullopt, std::nullopt};
    }
    co_return co_await rotate();
  }

  asio::awaitable<GatewayHelloOutcome> rotate() {
    db::IssuedGatewayCredential issued = auth::issue_gateway_credential(config_.api_key_pepper);
    std::string token = issued.token;
    auto rotating = state_.database.rotate_gateway_credential(authorization_->gateway_id, std::move(issued));
    auto rotated = co_await std::move(rotating);
    if (!rotated) co_return refused(rotated.error());
    // An empty answer means that there was no authorization to rotate, and the new token is
    // dropped with the refusal.
    if (!*rotated) co_return refused(ApiError::not_found());
    co_return GatewayHelloAdmitted{std::move(**rotated), std::move(token), approval_.enrollment_id};
  }

  const AppState& state_;
  // Refers into the state's configuration, so the state must outlive this object.
  const ServerConfig& config_;
  GatewayHelloCredentials credentials_;
  std::optional<db::GatewayAuthorizationRow> authorization_;
  std::optional<std::string> proposed_;
  Approval approval_;
};

}  // namespace

asio::awaitable<GatewayHelloOutcome> authenticate_gateway_hello(const AppState& state,
                                                                GatewayHelloCredentials credentials) {
  // The object lives in this coroutine's frame until run() has finished, since run() works on its
  // fields across the awaits.
  HelloAuthentication authentication(state, std::move(credentials));
  co_return co_await authentication.run();
}

}  // namespace wexo::server
