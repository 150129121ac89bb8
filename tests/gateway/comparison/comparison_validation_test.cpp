// The limits of a runtime comparison and the order in which they are checked.
#include "gateway/comparison/comparison_validation.hpp"

#include "comparison_test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

namespace wexo::comparison {
namespace comparison_validation_test {

using testing::passing_run;
using testing::valid_upload;

// Turns success into an empty string, so valid and invalid cases can be compared with one expected
// text.
std::string failure(const Result<void, std::string>& result) { return result ? std::string() : result.error(); }

// `change` edits a sample that is valid beforehand, so whatever error follows comes from that
// edit.
struct RuleCase {
  const char* name;
  std::function<void(RuntimeComparisonUpload&)> change;
  std::string message;  // empty: the record stays valid
};

void expect_cases(std::initializer_list<RuleCase> cases) {
  for (const auto& c : cases) {
    // Built anew for each case, so that one edit cannot carry over into the next.
    RuntimeComparisonUpload upload = valid_upload();
    c.change(upload);
    EXPECT_EQ(failure(validate_comparison_record(upload)), c.message) << c.name;
  }
}

std::map<std::string, std::string> routes_of(std::size_t count) {
  std::map<std::string, std::string> routes;
  // Starting at 1000 gives every key the same width and keeps them distinct, for example
  // `route-1000` to `route-1127` for 128 routes.
  for (std::size_t i = 0; i < count; ++i) routes.emplace("route-" + std::to_string(1000 + i), "p");
  return routes;
}

// 128 routes whose keys and values are all 128 bytes long.
std::map<std::string, std::string> full_routes(bool padded_value) {
  std::map<std::string, std::string> routes;
  // Keys start with 100 to 227, three digits plus 125 letters, so each is unique and 128 bytes
  // long. With a 128-byte value an entry takes 256 bytes, and 128 entries take 32,768.
  for (std::size_t i = 0; i < 128; ++i)
    routes.emplace(std::to_string(100 + i) + std::string(125, 'k'), std::string(128, 'v'));
  // The blank makes one stored value 129 bytes long but disappears on trimming, so the limit for a
  // single value still holds and only the total is exceeded.
  if (padded_value) routes.begin()->second.insert(0, " ");
  return routes;
}

// Every run gets the same map as routes and as labels, because runs must cover equal keys and
// labels must match their routes; changing one of them alone would trigger a different rule.
void set_routes(RuntimeComparisonUpload& upload, const std::map<std::string, std::string>& routes) {
  for (auto& run : upload.runs) {
    run.routes = routes;
    run.route_labels = routes;
  }
}

TEST(ComparisonRecord, ValidRecordPasses) { EXPECT_EQ(failure(validate_comparison_record(valid_upload())), ""); }

TEST(ComparisonRecord, RecordLimits) {
  const std::string window = "comparison duration exceeds the supported window";
  // Limits are tested at the last accepted value and one step beyond where both matter: 128 agents
  // pass and 129 fail. The sample has 4 configured, 3 tested and 2 passed models, so 5 tested or 4
  // passed breaks the required descending order. The 24-hour limit is 24 * 60 * 60 * 1000 =
  // 86,400,000 ms and applies separately to the timestamps and to the monotonic duration, which
  // need not agree with each other.
  expect_cases({
      {"128 agents", [](auto& u) { u.corpus_agents = 128; }, ""},
      {"129 agents", [](auto& u) { u.corpus_agents = 129; }, "comparison corpus must contain at most 128 agents"},
      {"512 models", [](auto& u) { u.configured_models = 512; }, ""},
      {"513 models", [](auto& u) { u.configured_models = 513; }, "comparison model coverage is invalid"},
      {"tested above configured", [](auto& u) { u.tested_models = 5; }, "comparison model coverage is invalid"},
      {"passed above tested", [](auto& u) { u.passed_models = 4; }, "comparison model coverage is invalid"},
      {"blank architecture", [](auto& u) { u.device.architecture = "   "; }, "device architecture is invalid"},
      {"65-byte architecture", [](auto& u) { u.device.architecture = std::string(65, 'x'); },
       "device architecture is invalid"},
      {"129-byte backend", [](auto& u) { u.device.backend = std::string(129, 'b'); }, "device backend is invalid"},
      {"empty OS", [](auto& u) { u.device.os = ""; }, "device OS is invalid"},
      {"start 0", [](auto& u) { u.started_at_ms = 0; }, "comparison start timestamp is invalid"},
      {"start above 2^63-1",
       [](auto& u) {
         // 2^63 is one more than the largest signed 64-bit value. The completion moves along so
         // that it does not lie before the start.
         u.started_at_ms = 1ULL << 63;
         u.completed_at_ms = u.started_at_ms;
       },
       "comparison start timestamp is invalid"},
      {"no completion", [](auto& u) { u.completed_at_ms.reset(); }, "comparison completion timestamp is required"},
      {"completion before start", [](auto& u) { u.completed_at_ms = u.started_at_ms - 1; },
       "comparison completion timestamp is invalid"},
      {"completion equal to start", [](auto& u) { u.completed_at_ms = u.started_at_ms; }, ""},
      {"24-hour span", [](auto& u) { u.completed_at_ms = u.started_at_ms + 86'400'000; }, ""},
      {"span one more", [](auto& u) { u.completed_at_ms = u.started_at_ms + 86'400'001; }, window},
      {"monotonic 24 hours", [](auto& u) { u.monotonic_duration_ms = 86'400'000; }, ""},
      {"monotonic one more", [](auto& u) { u.monotonic_duration_ms = 86'400'001; }, window},
  });
}

TEST(ComparisonRecord, RunsAndRecommendation) {
  expect_cases({
      {"8 runs",
       [](auto& u) {
         // Single digits keep the ids from `passing_run` well formed, and run 1 remains present
         // for the recommendation.
         u.runs.clear();
         for (int i = 1; i <= 8; ++i) u.runs.push_back(passing_run(std::to_string(i)));
       },
       ""},
      {"9 runs",
       [](auto& u) {
         u.runs.clear();
         for (int i = 1; i <= 9; ++i) u.runs.push_back(passing_run(std::to_string(i)));
       },
       "comparison must contain at most 8 runs"},
      {"completed without runs",
       [](auto& u) {
         // The recommendation goes too, since without runs it would point at nothing and break a
         // second rule.
         u.runs.clear();
         u.recommendation.reset();
       },
       "completed comparison must contain at least one run"},
      {"failed without runs or recommendation",
       [](auto& u) {
         // A failed comparison may be empty, but only a completed one may recommend, so both
         // members are cleared.
         u.status = RuntimeComparisonStatus::failed;
         u.runs.clear();
         u.recommendation.reset();
       },
       ""},
      {"equal combination ids", [](auto& u) { u.runs[1].combination_id = "combo-1"; },
       "comparison run identifiers must be unique"},
      {"equal run ids", [](auto& u) { u.runs[1].id = u.runs[0].id; }, "comparison run identifiers must be unique"},
      {"same keys, other providers", [](auto& u) { u.runs[1].routes["chat"] = "other"; }, ""},
      {"a key missing",
       [](auto& u) {
         // The label is removed together with the route; otherwise the run would break the rule
         // that its labels match its routes, and the comparison between runs would not be what is
         // tested.
         u.runs[1].routes.erase("embed");
         u.runs[1].route_labels.erase("embed");
       },
       "comparison runs must cover the same routes"},
      {"run rule before uniqueness",
       [](auto& u) {
         // Two rules are broken at once, and the label message shows that each run's own rules are
         // checked before uniqueness across runs.
         u.runs[1].combination_id = "combo-1";
         u.runs[1].label = "";
       },
       "comparison label is invalid"},
      {"recommendation of a failed run",
       [](auto& u) {
         // A failed run must carry an error, so one is supplied and only the recommendation is
         // left at fault.
         u.runs[0].outcome = RuntimeComparisonRunOutcome::failed;
         u.runs[0].error = "model crashed";
       },
       "comparison recommendation must identify a passing run"},
      {"recommendation of no run", [](auto& u) { u.recommendation = "combo-9"; },
       "comparison recommendation must identify a passing run"},
      {"blank recommendation", [](auto& u) { u.recommendation = " "; }, "recommendation is invalid"},
      {"failed comparison with a recommendation", [](auto& u) { u.status = RuntimeComparisonStatus::failed; },
       "failed comparison cannot have a recommendation"},
  });
}

TEST(ComparisonRun, RouteLimits) {
  expect_cases({
      {"128 routes", [](auto& u) { set_routes(u, routes_of(128)); }, ""},
      {"129 routes", [](auto& u) { set_routes(u, routes_of(129)); },
       "comparison run routes must contain between 1 and 128 entries"},
      {"no routes", [](auto& u) { set_routes(u, {}); }, "comparison run routes must contain between 1 and 128 entries"},
      // Each key and value is at most 128 bytes once trimmed, while the total counts the stored
      // bytes: 128 full entries make exactly 32,768, a blank in front of one value one byte more.
      {"32,768 route bytes", [](auto& u) { set_routes(u, full_routes(false)); }, ""},
      {"32,769 route bytes", [](auto& u) { set_routes(u, full_routes(true)); }, "comparison routes are too large"},
      {"blank route key",
       [](auto& u) {
         // The blank key is added to the routes and the labels so that they still match. Run 1
         // lacks it, yet the message about the key itself is the one reported.
         u.runs[0].routes.emplace(" ", "p");
         u.runs[0].route_labels.emplace(" ", "l");
       },
       "comparison route is invalid"},
      {"label keys differ",
       [](auto& u) {
         // One key is swapped for another, leaving the count at two, so comparing sizes would not
         // notice the difference.
         u.runs[0].route_labels.erase("embed");
         u.runs[0].route_labels.emplace("embedding", "Embeddings");
       },
       "comparison route labels must match route binding IDs"},
      {"label with a tab inside", [](auto& u) { u.runs[0].route_labels["chat"] = "Ch\tat"; },
       "comparison route label is invalid"},
  });
}

TEST(ComparisonRun, MeasurementLimits) {
  const std::string window = "comparison duration exceeds the supported window";
  // Every ordered comparison with NaN is false, so a check that only asks whether a value is below
  // the minimum or above the maximum would let it through.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The token rate accepts both ends, 0 and 1e9, and `std::nextafter` supplies the very next
  // double above 1e9 as the smallest value that must fail.
  expect_cases({
      {"first total 24 hours", [](auto& u) { u.runs[0].first_total_ms = 86'400'000; }, ""},
      {"first total one more", [](auto& u) { u.runs[0].first_total_ms = 86'400'001; }, window},
      {"64 equal samples",
       [](auto& u) {
         // The time to first token is used for these cases because a passing run ties
         // `repeat_total` to exactly 3 samples. Equal values are allowed, so the order min <=
         // median <= max includes equality.
         u.runs[0].repeat_ttft = MetricRange{5, 5, 5, 64};
       },
       ""},
      {"0 samples",
       [](auto& u) {
         u.runs[0].repeat_ttft = MetricRange{5, 5, 5, 0};
       },
       "comparison metric range is invalid"},
      {"65 samples",
       [](auto& u) {
         u.runs[0].repeat_ttft = MetricRange{5, 5, 5, 65};
       },
       "comparison metric range is invalid"},
      {"median below min",
       [](auto& u) {
         // The median comes first in the initializer: 4 lies below the min of 5.
         u.runs[0].repeat_ttft = MetricRange{4, 5, 6, 3};
       },
       "comparison metric range is invalid"},
      {"max below median",
       [](auto& u) {
         // Here the median of 6 lies above the max of 5, while min and max are equal and so in
         // order.
         u.runs[0].repeat_ttft = MetricRange{6, 5, 5, 3};
       },
       "comparison metric range is invalid"},
      {"max above the window",
       [](auto& u) {
         // The values are in order, so the duration limit is the only rule broken, and it is
         // reported with its own message.
         u.runs[0].repeat_ttft = MetricRange{5, 5, 86'400'001, 3};
       },
       window},
      {"token rate 0", [](auto& u) { u.runs[0].tokens_per_second = 0.0; }, ""},
      {"token rate 1e9", [](auto& u) { u.runs[0].tokens_per_second = 1e9; }, ""},
      {"token rate above", [](auto& u) { u.runs[0].tokens_per_second = std::nextafter(1e9, 2e9); },
       "comparison token rate is invalid"},
      {"token rate negative", [](auto& u) { u.runs[0].tokens_per_second = -1.0; }, "comparison token rate is invalid"},
      {"token rate infinite", [inf](auto& u) { u.runs[0].tokens_per_second = inf; },
       "comparison token rate is invalid"},
      {"token rate NaN", [nan](auto& u) { u.runs[0].tokens_per_second = nan; }, "comparison token rate is invalid"},
      {"CPU 1,000,000", [](auto& u) { u.runs[0].process_cpu_percent = 1'000'000.0; }, ""},
      {"CPU 1,000,001", [](auto& u) { u.runs[0].process_cpu_percent = 1'000'001.0; },
       "comparison process CPU is invalid"},
      {"first CPU NaN", [nan](auto& u) { u.runs[0].first_process_cpu_percent = nan; },
       "comparison process CPU is invalid"},
      {"RSS 2^63-1", [](auto& u) { u.runs[0].peak_rss_bytes = (1ULL << 63) - 1; }, ""},
      {"RSS 2^63", [](auto& u) { u.runs[0].peak_rss_bytes = 1ULL << 63; }, "comparison peak RSS is invalid"},
  });
}

TEST(ComparisonRun, OutcomeRules) {
  const std::string totals = "passing comparison run is missing measured totals";
  // Cases that fail a run use run 1, because run 0 is the recommended one and must stay passing. A
  // missing total and an unexpected error on a passed run share one message, while a wrong number
  // of repeat samples has its own.
  expect_cases({
      {"passed with 2 repeat samples", [](auto& u) { u.runs[0].repeat_total->samples = 2; },
       "passing comparison run must include exactly 3 repeat samples"},
      {"passed without first total", [](auto& u) { u.runs[0].first_total_ms.reset(); }, totals},
      {"passed without repeat total", [](auto& u) { u.runs[0].repeat_total.reset(); }, totals},
      {"passed with an error", [](auto& u) { u.runs[0].error = "partial output"; }, totals},
      {"failed without error", [](auto& u) { u.runs[1].outcome = RuntimeComparisonRunOutcome::failed; },
       "failed comparison run must include a bounded error"},
      {"failed with a 512-byte error",
       [](auto& u) {
         // 512 bytes is the longest error accepted; the next case adds one byte.
         u.runs[1].outcome = RuntimeComparisonRunOutcome::failed;
         u.runs[1].error = std::string(512, 'e');
       },
       ""},
      {"failed with a 513-byte error",
       [](auto& u) {
         u.runs[1].outcome = RuntimeComparisonRunOutcome::failed;
         u.runs[1].error = std::string(513, 'e');
       },
       "comparison error is invalid"},
      {"failed with a plain timeout",
       [](auto& u) {
         u.runs[1].outcome = RuntimeComparisonRunOutcome::failed;
         u.runs[1].error = "request timed out after 30000 ms";
       },
       ""},
  });
}

TEST(ComparisonRun, SensitiveErrors) {
  struct Case {
    std::string error;
    bool sensitive;
  };
  // Letter case and leading blanks do not matter. Some words count only at the start, as `BEARER
  // x` is sensitive but `the bearer of bad news` is not, while others such as `API_KEY` are found
  // in the middle of the text.
  const Case cases[] = {
      {"Authorization: x", true},
      {"   BEARER x", true},
      {"Basic dXNlcjpwYXNz", true},
      {"data:image/png;base64,AAAA", true},
      {"upstream said API_KEY=abc", true},
      {"refused: access token: 123", true},
      {"set-cookie: a=b", true},
      {"key wexo_pk_0123 rejected", true},
      {"credential WEXO_GC_abc expired", true},
      {"request timed out after 30000 ms", false},
      {"the bearer of bad news", false},
      {"connection reset by peer", false},
  };
  for (const auto& c : cases) {
    // Each text is checked twice, directly and through the whole validator, which shows that the
    // validator really applies the check to run errors.
    EXPECT_EQ(contains_sensitive_text(c.error), c.sensitive) << c.error;
    RuntimeComparisonUpload upload = valid_upload();
    upload.runs[1].outcome = RuntimeComparisonRunOutcome::failed;
    upload.runs[1].error = c.error;
    EXPECT_EQ(failure(validate_comparison_record(upload)),
              c.sensitive ? "comparison error contains sensitive data" : "")
        << c.error;
  }
}

TEST(ComparisonText, BoundedTextRule) {
  struct Case {
    std::string value;
    std::size_t max;
    bool valid;
  };
  // The text is trimmed first and then measured, so `  abc \n ` fits a limit of 3, while a control
  // character left inside is refused. The literals are split after an escape such as `\x7f`
  // because the following `b` is also a hexadecimal digit and would become part of the escape.
  const Case cases[] = {
      {"   ", 10, false},
      {"", 10, false},
      {"  abc \n ", 3, true},
      {"a\tb", 10, false},
      {"a\x7f"
       "b",
       10, false},
      {"a\xc2\x85"
       "b",
       10, false},  // U+0085 inside: a control character
      {"\xc2\xa0"
       "abc\xc2\xa0",
       3, true},  // no-break spaces at both ends are trimmed
      {std::string(128, 'c'), 128, true},
      {std::string(129, 'c'), 128, false},
      {[] {
         // Only 43 characters but 129 bytes, so a limit of 128 refuses the text: length is counted
         // in bytes.
         std::string s;
         for (int i = 0; i < 43; ++i) s += "\xe2\x82\xac";  // 43 three-byte characters: 129 bytes
         return s;
       }(),
       128, false},
      {"\xff", 10, false},
  };
  for (const auto& c : cases) {
    // The first argument names the field and becomes the start of the error message checked below.
    const auto result = check_comparison_text("comparison rule", c.value, c.max);
    EXPECT_EQ(result.has_value(), c.valid) << c.value;
    if (!result) {
      EXPECT_EQ(result.error(), "comparison rule is invalid");
    }
  }
}

}  // namespace comparison_validation_test
}  // namespace wexo::comparison
