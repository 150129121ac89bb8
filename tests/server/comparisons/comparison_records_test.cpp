// The comparison records' pure steps: the stored form of an upload's metrics and back, the content
// hash of the evidence, the route binding check, the owner check and the listing's JSON.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "server/comparisons/comparison_conversions.hpp"
#include "server/comparisons/comparison_evidence.hpp"
#include "server/comparisons/comparison_json.hpp"
#include "server/comparisons/comparison_routes.hpp"

namespace wexo::server::comparisons {
namespace comparison_records_test {

using comparison::MetricRange;
using comparison::RuntimeComparisonRunUpload;
using comparison::RuntimeComparisonUpload;

// Follows a comparison record from upload to stored columns, back to a typed value and out as
// JSON, with the checks on the way. Uploads count in unsigned numbers while the columns are
// signed, so 2^63 is the first value that must be refused on the way in, and negative numbers are
// refused on the way out. The evidence tests cover the content hash, the route keys and the owner
// of an ID that is already stored. passing_run and fixed_record supply valid data, and the tests
// spoil copies of it one aspect at a time.
constexpr std::uint64_t k2Pow63 = std::uint64_t{1} << 63;

Uuid uuid(const char* text) { return Uuid::parse(text).value(); }

bool is_internal(const ApiError& error) { return error.kind() == ApiError::Kind::Internal; }

// The repeat range reads median, minimum, maximum, samples: 400 lies between 380 and 420 over 3
// runs. repeat_ttft stays unset on purpose, since a later test relies on its absence surviving the
// round trip.
RuntimeComparisonRunUpload passing_run() {
  RuntimeComparisonRunUpload run;
  run.id = uuid("11111111-1111-4111-8111-111111111111");
  run.combination_id = "combo-a";
  run.label = "Combination A";
  run.rule = "all-local";
  run.routes = {{"22222222-2222-4222-8222-222222222222", "local-a"}};
  run.route_labels = {{"22222222-2222-4222-8222-222222222222", "Agent"}};
  run.outcome = comparison::RuntimeComparisonRunOutcome::passed;
  run.first_total_ms = 900;
  run.repeat_total = MetricRange{400, 380, 420, 3};
  return run;
}

// The pinned content hash is computed from this record, so editing a hashed value here breaks that
// test. The clock times lie 3,211 ms apart while the monotonic duration is 3,200, which keeps the
// two measures distinguishable.
RuntimeComparisonUpload fixed_record() {
  RuntimeComparisonUpload upload;
  upload.id = uuid("33333333-3333-4333-8333-333333333333");
  upload.deployment_id = uuid("44444444-4444-4444-8444-444444444444");
  upload.status = comparison::RuntimeComparisonStatus::completed;
  upload.recommendation = "combo-a";
  upload.corpus_agents = 1;
  upload.configured_models = 1;
  upload.tested_models = 1;
  upload.passed_models = 1;
  upload.device = {"aarch64", "metal", std::nullopt};
  upload.started_at_ms = 1'714'566'896'789;
  upload.completed_at_ms = 1'714'566'900'000;
  upload.monotonic_duration_ms = 3'200;
  upload.runs = {passing_run()};
  return upload;
}

TEST(ComparisonConversions, UploadMetricsMustFitTheirSignedColumns) {
  RuntimeComparisonRunUpload run = passing_run();
  // 2^63 - 1 is the largest value a signed 64-bit column takes, so it has to pass unchanged.
  run.peak_rss_bytes = k2Pow63 - 1;
  run.repeat_ttft = MetricRange{k2Pow63 - 1, 0, k2Pow63 - 1, 64};
  auto stored = stored_run_metrics_from_upload(run);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->peak_rss_bytes, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(stored->first_total_ms, 900);
  EXPECT_EQ(stored->repeat_total_samples, 3);
  EXPECT_EQ(stored->repeat_ttft_median_ms, std::numeric_limits<std::int64_t>::max());
  // A metric that was not measured stays absent; a stored zero would read as a real measurement.
  EXPECT_FALSE(stored_run_metrics_from_upload(RuntimeComparisonRunUpload{}).value().first_total_ms.has_value());

  // Every copy has exactly one value out of range, so a missing check on any of these fields shows
  // up as an upload that is accepted.
  std::vector<RuntimeComparisonRunUpload> too_large(5, passing_run());
  too_large[0].peak_rss_bytes = k2Pow63;
  // Sample counts have a narrower limit than the times: 2^31 fits the unsigned 32-bit field but is
  // one past the signed 32-bit maximum.
  too_large[1].repeat_total->samples = std::uint32_t{1} << 31;
  too_large[2].first_total_ms = k2Pow63;
  too_large[3].repeat_total->max = k2Pow63;
  // passing_run has no repeat_ttft, so a whole range is set here, with the sample count as its
  // only bad value.
  too_large[4].repeat_ttft = MetricRange{1, 1, 1, std::uint32_t{1} << 31};
  for (const RuntimeComparisonRunUpload& bad : too_large) {
    auto refused = stored_run_metrics_from_upload(bad);
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(is_internal(refused.error()));
  }
}

TEST(ComparisonConversions, StoredValuesNoUploadCouldWriteAreInternal) {
  StoredComparisonRun good;
  good.metrics = stored_run_metrics_from_upload(passing_run()).value();
  auto converted = comparison_run_from_row(good);
  ASSERT_TRUE(converted.has_value());
  // All four numbers come back from their separate columns as one range.
  EXPECT_EQ(converted->repeat_total, (MetricRange{400, 380, 420, 3}));
  EXPECT_FALSE(converted->repeat_ttft.has_value());

  // A range is stored in several columns that must be present together or absent together. Copies
  // 3 and 4 break that rule from either side, and the others hold a negative number that a
  // conversion to unsigned would turn into a huge one.
  std::vector<StoredComparisonRun> bad(6, good);
  bad[0].metrics.first_total_ms = -1;
  bad[1].metrics.peak_rss_bytes = -1;
  bad[2].metrics.repeat_total_min_ms = -5;
  bad[3].metrics.repeat_total_samples.reset();  // a median without samples
  bad[4].metrics.repeat_ttft_samples = 3;       // samples without a median
  bad[5].metrics.repeat_total_samples = -3;
  for (const StoredComparisonRun& row : bad) {
    auto refused = comparison_run_from_row(row);
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(is_internal(refused.error()));
  }

  StoredComparison comparison;
  comparison.corpus_agents = 1;
  // The unspoiled record has to convert first; otherwise the refusals below could have some other
  // cause than the spoiled field.
  EXPECT_TRUE(comparison_from_stored(comparison, {good}).has_value());
  // The unary plus turns each lambda into a plain function pointer. Lambdas have distinct types,
  // and a braced list in a range-for needs a single one.
  for (auto spoil :
       {+[](StoredComparison& c) { c.corpus_agents = -1; }, +[](StoredComparison& c) { c.configured_models = -1; },
        +[](StoredComparison& c) { c.tested_models = -1; }, +[](StoredComparison& c) { c.passed_models = -1; },
        +[](StoredComparison& c) { c.monotonic_duration_ms = -1; }}) {
    // A fresh copy per round keeps one spoiled field from hiding whether the next is checked.
    StoredComparison broken = comparison;
    spoil(broken);
    auto refused = comparison_from_stored(broken, {good});
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(is_internal(refused.error()));
  }
  // One bad run fails the whole comparison.
  EXPECT_FALSE(comparison_from_stored(comparison, {good, bad[0]}).has_value());
}

TEST(ComparisonEvidence, TheContentHashIsPinnedAndNamesTheGateway) {
  const Uuid app = uuid("55555555-5555-4555-8555-555555555555");
  const RuntimeComparisonUpload upload = fixed_record();
  auto evidence = build_comparison_evidence(app, "gw-1", upload);
  ASSERT_TRUE(evidence.has_value());
  // SHA-256 over the tag, the App id, the gateway id and the canonical encoding; changing any of
  // them orphans every stored comparison.
  EXPECT_EQ(evidence->content_hash, "0acd13f40ddf9683dd6848013d1d3331eceea2110064d87a11a45697b0714e9a");
  // The same upload from another gateway, or under another App, must not count as the same
  // evidence.
  EXPECT_NE(comparison_content_hash(app, "gw-2", upload), evidence->content_hash);
  EXPECT_NE(comparison_content_hash(uuid("66666666-6666-4666-8666-666666666666"), "gw-1", upload),
            evidence->content_hash);
  EXPECT_EQ(evidence->started_at, from_unix_ms(1'714'566'896'789));
  EXPECT_EQ(evidence->completed_at, from_unix_ms(1'714'566'900'000));
  EXPECT_EQ(evidence->runs.size(), 1u);

  // A start past what a Timestamp holds cannot be stored.
  RuntimeComparisonUpload far = upload;
  // Ten trillion milliseconds falls in the year 2286. The number itself fits its field, so the
  // refusal comes from the conversion to a Timestamp.
  far.started_at_ms = 10'000'000'000'000;
  // Moving the end along with the start keeps the record from finishing before it began, so the
  // size of the times stays the only thing wrong.
  far.completed_at_ms = far.started_at_ms;
  auto refused = build_comparison_evidence(app, "gw-1", far);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(is_internal(refused.error()));
}

TEST(ComparisonEvidence, RouteKeysMustBeTheAppsBindingIdsInAnyUuidForm) {
  const Uuid binding = uuid("22222222-2222-4222-8222-222222222222");
  RuntimeComparisonUpload upload = fixed_record();
  // The matching binding stands second, so the check has to look past the first entry.
  const std::vector<Uuid> bindings{uuid("77777777-7777-4777-8777-777777777777"), binding};
  EXPECT_TRUE(ensure_routes_use_project_bindings(upload, bindings).has_value());
  // Braced, URN, hyphenless and hyphenated spellings parse to the same ID. Comparing the keys as
  // text would refuse three of the four.
  for (const std::string key :
       {"{22222222-2222-4222-8222-222222222222}", "urn:uuid:22222222-2222-4222-8222-222222222222",
        "22222222222242228222222222222222", "22222222-2222-4222-8222-222222222222"}) {
    upload.runs[0].routes = {{key, "local"}};
    EXPECT_TRUE(ensure_routes_use_project_bindings(upload, bindings).has_value()) << key;
  }
  // A key that is no UUID at all is a malformed request, hence Invalid.
  upload.runs[0].routes = {{"x", "local"}};
  auto invalid = ensure_routes_use_project_bindings(upload, bindings);
  ASSERT_FALSE(invalid.has_value());
  EXPECT_EQ(invalid.error().kind(), ApiError::Kind::Invalid);
  EXPECT_EQ(invalid.error().display(), "comparison routes must use project binding IDs");
  // This key parses well but belongs to none of the App's bindings, hence Forbidden: the form is
  // right and the access is not.
  upload.runs[0].routes = {{"88888888-8888-4888-8888-888888888888", "local"}};
  auto foreign = ensure_routes_use_project_bindings(upload, bindings);
  ASSERT_FALSE(foreign.has_value());
  EXPECT_EQ(foreign.error().kind(), ApiError::Kind::Forbidden);
}

TEST(ComparisonEvidence, AStoredIdKeepsItsOwnerAndEvidence) {
  const Uuid app = uuid("55555555-5555-4555-8555-555555555555");
  const Uuid deployment = uuid("44444444-4444-4444-8444-444444444444");
  const StoredComparisonOwner stored{app, deployment, "gw-1", "abc"};
  // Sending the same evidence again from the same owner is accepted, so an upload can be repeated
  // after a lost answer.
  EXPECT_TRUE(ensure_same_comparison_evidence(stored, app, deployment, "gw-1", "abc").has_value());
  // The owner matches and only the hash differs, which makes this a Conflict and not a question of
  // access.
  EXPECT_EQ(ensure_same_comparison_evidence(stored, app, deployment, "gw-1", "abd").error().kind(),
            ApiError::Kind::Conflict);
  EXPECT_EQ(ensure_same_comparison_evidence(stored, app, deployment, "gw-1", "abd").error().display(),
            "comparison ID already contains different evidence");
  EXPECT_EQ(ensure_same_comparison_evidence(stored, app, deployment, "gw-2", "abc").error().kind(),
            ApiError::Kind::Forbidden);
  // Here both the deployment and the hash differ, and Forbidden wins. Ownership is therefore
  // settled first, and a foreign caller does not learn that the evidence differs.
  EXPECT_EQ(ensure_same_comparison_evidence(stored, app, app, "gw-1", "abd").error().kind(), ApiError::Kind::Forbidden);
  // Only the App differs in this call; gateway, deployment and hash all match the stored ones.
  EXPECT_EQ(ensure_same_comparison_evidence(stored, deployment, deployment, "gw-1", "abc").error().kind(),
            ApiError::Kind::Forbidden);
}

TEST(ComparisonJson, KeysInDeclaredOrderAbsentValuesNullAndTimesShortest) {
  RuntimeComparison c;
  c.id = uuid("33333333-3333-4333-8333-333333333333");
  c.project_id = uuid("55555555-5555-4555-8555-555555555555");
  c.deployment_id = uuid("44444444-4444-4444-8444-444444444444");
  c.gateway_id = "gw-1";
  c.status = "failed";
  // The missing middle value is left out of the device object altogether, unlike the absent
  // metrics and times, which are written as null.
  c.device = {"riscv64", std::nullopt, "linux"};
  c.started_at = from_unix_ms(1'735'787'045'120);  // 2025-01-02T03:04:05.120Z
  RuntimeComparisonRun run;
  run.id = uuid("11111111-1111-4111-8111-111111111111");
  run.comparison_id = c.id;
  run.combination_id = "combo";
  run.label = "Combo";
  run.rule = "rule";
  // Given as b, a and expected as a, b: the output order of routes does not depend on the order
  // they were listed in.
  run.routes = {{"b", "2"}, {"a", "1"}};
  run.outcome = "failed";
  // JSON has no number for infinity, so it is written as null and the document stays parseable.
  run.tokens_per_second = std::numeric_limits<double>::infinity();
  run.process_cpu_percent = 12.5;
  run.error = "boom";
  c.runs = {run};
  EXPECT_EQ(
      serialize_comparison(c),
      R"({"id":"33333333-3333-4333-8333-333333333333","projectId":"55555555-5555-4555-8555-555555555555",)"
      R"("deploymentId":"44444444-4444-4444-8444-444444444444","gatewayId":"gw-1","status":"failed",)"
      R"("recommendation":null,"notExhaustive":false,"sequentialReplay":false,"corpusAgents":0,)"
      R"("configuredModels":0,"testedModels":0,"passedModels":0,"device":{"architecture":"riscv64","os":"linux"},)"
      R"("monotonicDurationMs":0,"startedAt":"2025-01-02T03:04:05.120Z","completedAt":null,"runs":[)"
      R"({"id":"11111111-1111-4111-8111-111111111111","comparisonId":"33333333-3333-4333-8333-333333333333",)"
      R"("combinationId":"combo","label":"Combo","rule":"rule","routes":{"a":"1","b":"2"},"routeLabels":{},)"
      R"("outcome":"failed","firstTotalMs":null,"firstRunCold":null,"repeatRunsResident":null,)"
      R"("repeatTotal":null,"repeatTtft":null,"tokensPerSecond":null,"firstProcessCpuPercent":null,)"
      R"("processCpuPercent":12.5,"peakRssBytes":null,"error":"boom"}]})");
  // On a whole second the fraction disappears entirely, while 120 ms above keeps its three digits
  // as .120.
  c.started_at = from_unix_ms(1'735'787'045'000);
  c.runs.clear();
  const std::string whole = serialize_comparison(c);
  EXPECT_NE(whole.find(R"("startedAt":"2025-01-02T03:04:05Z")"), std::string::npos) << whole;
  EXPECT_NE(whole.find(R"("runs":[])"), std::string::npos) << whole;
  // An empty listing is still an object with an empty array, so a reader can loop over it without
  // a special case.
  EXPECT_EQ(serialize_comparison_list({}), R"({"comparisons":[]})");
}

TEST(ComparisonListQuery, TheLimitIsHeldBetweenOneAndAHundred) {
  // Only a missing limit takes the default of 20. A given one is moved to the nearest bound, so 0
  // becomes 1 and not 20, and 1000 becomes 100. The two extremes of the 64-bit range show that the
  // bounding does not overflow.
  const std::vector<std::pair<std::optional<std::int64_t>, std::int64_t>> cases = {
      {std::nullopt, 20},
      {0, 1},
      {-5, 1},
      {1, 1},
      {37, 37},
      {100, 100},
      {1000, 100},
      {std::numeric_limits<std::int64_t>::min(), 1},
      {std::numeric_limits<std::int64_t>::max(), 100}};
  for (const auto& [limit, effective] : cases) {
    EXPECT_EQ(effective_comparison_limit(ComparisonListQuery{limit}), effective);
  }
}

}  // namespace comparison_records_test
}  // namespace wexo::server::comparisons
