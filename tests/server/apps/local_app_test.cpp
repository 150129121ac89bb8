// Finding, adopting and creating the installation's local App, on both dialects.
#include "server/apps/local_app.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "server/db/deployment_rows.hpp"
#include "server/db/project_rows.hpp"
#include "tests/server/db/database_fixture.hpp"

namespace wexo::server {
namespace local_app_test {

// Runs bootstrap_local_app against the fixture's database and checks which App it settles on: the
// one whose id was given, else the oldest named exactly "Local app", else the oldest of all, else
// a new one. The helpers seed projects and guest rows in the same database the bootstrap reads,
// and the tests compare the returned LocalApp with what is stored afterwards. Where a test expects
// the oldest App, creation order matters, so pause() separates the inserts. The suite is
// parameterised, so its tests run once per dialect.
class LocalAppBootstrap : public wexo::testing::DatabaseFixture {
 protected:
  Result<LocalApp, ApiError> bootstrap(std::optional<std::string> app_id = std::nullopt) {
    return run(bootstrap_local_app(db(), std::move(app_id)));
  }
  // A failed insert is reported with EXPECT, because ASSERT can't be used in a function that
  // returns a value. The caller then gets a default record and carries on, so read the first
  // failure reported.
  db::ProjectRecord create(std::string slug, std::string name) {
    db::NewProject p;
    p.id = Uuid::new_v4();
    p.slug = std::move(slug);
    p.name = std::move(name);
    auto created = run(db().create_project(std::move(p)));
    EXPECT_TRUE(created.has_value()) << created.error().debug();
    return created ? std::move(created).value() : db::ProjectRecord{};
  }
  // Makes a project a guest by giving it a guest_projects row. The gateway id and the digest both
  // come from the project id, so two guests never share them. The expiry of 4,000,000,000,000 ms
  // falls in 2096, which keeps the row unexpired while the tests run.
  void make_guest(const Uuid& project_id) {
    static constexpr sql::Statement q = sql::Statement::both(
        "INSERT INTO guest_projects (project_id, gateway_id, claim_token_hash, expires_at) VALUES ($1, $2, $3, $4)");
    const Bytes claim_digest(project_id.bytes().begin(), project_id.bytes().end());
    exec(q, project_id, "guest-gw-" + project_id.to_simple_string(), claim_digest, from_unix_ms(4'000'000'000'000));
  }
  std::int64_t guest_rows(const Uuid& project_id) {
    return value<std::int64_t>(sql::Statement::both("SELECT COUNT(*) FROM guest_projects WHERE project_id = $1"),
                               project_id);
  }
  // Created one after another, so the first is the oldest.
  void pause() { std::this_thread::sleep_for(std::chrono::milliseconds(5)); }
};

TEST_P(LocalAppBootstrap, CreatesTheDefaultAppOnceAndFindsItAfterwards) {
  auto first = bootstrap();
  ASSERT_TRUE(first.has_value()) << first.error().debug();
  EXPECT_TRUE(first->created);
  EXPECT_EQ(first->slug, "local-app");
  EXPECT_EQ(first->name, "Local app");
  EXPECT_EQ(first->deployment_name, "development");
  // regex_match must match the whole string, so the id is exactly 73 characters: the 9 of the
  // prefix and 64 lower-case hex digits.
  EXPECT_TRUE(std::regex_match(first->app_id, std::regex("^wexo_app_[0-9a-f]{64}$"))) << first->app_id;
  static constexpr sql::Statement public_id =
      sql::Statement::both("SELECT public_id FROM runtime_distributions WHERE project_id = $1");
  EXPECT_EQ(value<std::string>(public_id, first->project_id), first->app_id);
  auto stored = run(db().get_project(first->project_id));
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->description, "Default App for this Wexo installation");
  EXPECT_EQ(stored->gateway_id, "");
  // Its development deployment lets the local gateway's agents answer; a later change is kept.
  auto development = run(db().get_deployment_by_name(first->project_id, "development"));
  ASSERT_TRUE(development.has_value()) << development.error().debug();
  EXPECT_TRUE(development->remote_invocation_enabled);
  // Turns remote invocation off, a state that creation does not leave behind. If the second
  // bootstrap applied the defaults again, the last check of this test would see true.
  ASSERT_TRUE(
      run(db().update_deployment_settings(first->project_id, "development", std::nullopt, std::nullopt, false)));

  auto second = bootstrap(first->app_id);
  ASSERT_TRUE(second.has_value()) << second.error().debug();
  EXPECT_FALSE(second->created);
  EXPECT_EQ(second->project_id, first->project_id);
  EXPECT_EQ(second->app_id, first->app_id);
  EXPECT_EQ(second->deployment_id, first->deployment_id);
  EXPECT_EQ(count("projects"), 1);
  // The record in stored was read before the second run, so an equal updated_at shows that finding
  // an App does not touch its project row.
  EXPECT_EQ(run(db().get_project(first->project_id))->updated_at, stored->updated_at);
  EXPECT_FALSE(run(db().get_deployment_by_name(first->project_id, "development"))->remote_invocation_enabled);
}

// Servers started at once on a new database: each finds no App and creates one; the unique slug
// lets one creation through, and the others find the App it made.
TEST_P(LocalAppBootstrap, ConcurrentFirstRunsAllFindTheOneAppCreated) {
  constexpr std::size_t kRuns = 4;
  // The optional tells a run that never finished from one that returned an error. The vector has
  // its full size from the start, so the references the coroutines take to its elements stay
  // valid.
  std::vector<std::optional<Result<LocalApp, ApiError>>> outcomes(kRuns);
  run([&]() -> sql::Awaitable<void> {
    auto executor = co_await boost::asio::this_coro::executor;
    {
      // A connection open for each run, so that none waits for one to open while another runs on.
      std::vector<sql::PooledConnection> open;
      // All the connections are held together, which forces the pool to open kRuns different ones.
      // The inner scope then gives them up before the runs start.
      for (std::size_t i = 0; i < kRuns; ++i) {
        auto acquired = co_await db().pool().acquire();
        // ASSERT would expand to a plain return, which a coroutine does not allow, so a failed
        // acquire is recorded and skipped.
        EXPECT_TRUE(acquired) << acquired.error().debug();
        if (acquired) open.push_back(std::move(acquired).value());
      }
    }
    std::size_t done = 0;
    // The spawned coroutines are detached and write to outcome and done by reference. This
    // coroutine must therefore not end before all of them have finished.
    for (auto& outcome : outcomes) {
      boost::asio::co_spawn(
          executor,
          [&]() -> sql::Awaitable<void> {
            auto bootstrapping = bootstrap_local_app(db(), std::nullopt);
            outcome.emplace(co_await std::move(bootstrapping));
            ++done;
          },
          boost::asio::detached);
    }
    boost::asio::steady_timer timer(executor);
    // Waiting on a timer suspends this coroutine and lets the spawned ones proceed. A loop without
    // co_await would hold the thread it runs on.
    while (done < kRuns) {
      timer.expires_after(std::chrono::milliseconds(1));
      co_await timer.async_wait(boost::asio::use_awaitable);
    }
  }());
  std::size_t created = 0;
  for (const auto& outcome : outcomes) {
    ASSERT_TRUE(outcome && outcome->has_value()) << (outcome ? outcome->error().debug() : "not run");
    EXPECT_EQ((*outcome)->project_id, (*outcomes[0])->project_id);
    EXPECT_EQ((*outcome)->deployment_id, (*outcomes[0])->deployment_id);
    if ((*outcome)->created) ++created;
  }
  // The other three runs must report the App as found, even though they too started without one.
  EXPECT_EQ(created, 1u);
  EXPECT_EQ(count("projects"), 1);
}

// A well-formed id that matches no row does not decide the id of the new App. The bootstrap
// creates one with an id of its own.
TEST_P(LocalAppBootstrap, AnAppIdOnAnEmptyDatabaseIsNotUsed) {
  const std::string given = "wexo_app_" + std::string(64, 'a');
  auto local = bootstrap(given);
  ASSERT_TRUE(local.has_value()) << local.error().debug();
  EXPECT_TRUE(local->created);
  EXPECT_NE(local->app_id, given);
}

// Two Apps exist and neither is named "Local app", so the result depends on whether the id
// matches. A miss falls back to the oldest App, and a hit takes the guest although it is younger.
TEST_P(LocalAppBootstrap, AdoptsAGuestAppByItsExactAppId) {
  const db::ProjectRecord oldest = create("oldest", "Oldest");
  pause();
  const db::ProjectRecord guest = create("guest", "Guest app");
  make_guest(guest.id);

  // Differs from the stored id in letter case alone, so a comparison that ignored case would adopt
  // the guest here.
  std::string upper = guest.app_id;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  auto unmatched = bootstrap(upper);
  ASSERT_TRUE(unmatched.has_value()) << unmatched.error().debug();
  EXPECT_EQ(unmatched->project_id, oldest.id);  // no "Local app": the oldest, unchanged
  EXPECT_EQ(unmatched->name, "Oldest");
  EXPECT_EQ(guest_rows(guest.id), 1);
  EXPECT_EQ(run(db().get_project(guest.id))->name, "Guest app");

  // Adoption does two things to a guest: it deletes the guest row and renames "Guest app" to
  // "Local app". created stays false because the project already existed.
  auto adopted = bootstrap(guest.app_id);
  ASSERT_TRUE(adopted.has_value()) << adopted.error().debug();
  EXPECT_EQ(adopted->project_id, guest.id);
  EXPECT_EQ(adopted->name, "Local app");
  EXPECT_FALSE(adopted->created);
  EXPECT_EQ(guest_rows(guest.id), 0);
  EXPECT_EQ(run(db().get_project(guest.id))->name, "Local app");
}

// The rename applies to the name "Guest app". Another name, here "Team app", survives adoption,
// while the guest row is still removed.
TEST_P(LocalAppBootstrap, AdoptionKeepsOtherNamesAndWritesNothingWithoutAGuestRow) {
  const db::ProjectRecord named = create("named", "Team app");
  make_guest(named.id);
  auto adopted = bootstrap(named.app_id);
  ASSERT_TRUE(adopted.has_value()) << adopted.error().debug();
  EXPECT_EQ(adopted->name, "Team app");
  EXPECT_EQ(guest_rows(named.id), 0);
  const Timestamp after = run(db().get_project(named.id))->updated_at;
  EXPECT_GE(after, named.updated_at);

  // The guest row is gone by now, so a second bootstrap with the same id has nothing to adopt and
  // must leave updated_at alone.
  auto again = bootstrap(named.app_id);
  ASSERT_TRUE(again.has_value()) << again.error().debug();
  EXPECT_EQ(run(db().get_project(named.id))->updated_at, after);
}

// Each decoy rules out one wrong choice: "Something" is the oldest of all, "local app" is older
// but differs in case, and the last has the right name but is younger.
TEST_P(LocalAppBootstrap, PrefersTheOldestAppNamedLocalAppExactly) {
  create("first", "Something");
  pause();
  create("case", "local app");
  pause();
  const db::ProjectRecord local = create("local", "Local app");
  pause();
  create("younger", "Local app");
  auto chosen = bootstrap("wexo_app_nomatch");
  ASSERT_TRUE(chosen.has_value()) << chosen.error().debug();
  EXPECT_EQ(chosen->project_id, local.id);
  EXPECT_EQ(chosen->slug, "local");
}

TEST_P(LocalAppBootstrap, AnAppWithoutAPrimaryDeploymentIsAConflict) {
  const db::ProjectRecord app = create("app", "Local app");
  // Clears the flag on the deployment that came with the project. The staging row added next shows
  // that having some deployment is not enough, and that the bootstrap does not promote one to
  // primary.
  exec(sql::Statement::both("UPDATE runtime_deployments SET is_primary = FALSE WHERE project_id = $1"), app.id);
  exec(sql::Statement::both("INSERT INTO runtime_deployments (id, project_id, name) VALUES ($1, $2, 'staging')"),
       Uuid::new_v4(), app.id);
  auto refused = bootstrap();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), ApiError::Kind::Conflict);
  EXPECT_EQ(refused.error().display(), "the local App has no primary deployment");
}

WEXO_INSTANTIATE_DIALECTS(LocalAppBootstrap);

}  // namespace local_app_test
}  // namespace wexo::server
