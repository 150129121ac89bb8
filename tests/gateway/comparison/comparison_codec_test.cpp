// Reading and writing runtime comparisons and the Server's reply.
#include "gateway/comparison/comparison_codec.hpp"

#include "comparison_test_support.hpp"

#include <gtest/gtest.h>

#include <string>

namespace wexo::comparison {
namespace comparison_codec_test {

using testing::passing_run;
using testing::valid_upload;

// The exact encoding of `passing_run("1")`, so a change to that helper must be made here as well.
// Measurements the helper leaves unset have no key in the text.
const std::string kRun1 =
    R"({"id":"00000000-0000-4000-8000-000000000001","combinationId":"combo-1","label":"Combination 1",)"
    R"("rule":"fastest","routes":{"chat":"ollama","embed":"llama"},"routeLabels":{"chat":"Chat","embed":"Embeddings"},)"
    R"("outcome":"passed","firstTotalMs":1200,"repeatTotal":{"median":400,"min":380,"max":450,"samples":3}})";

// An upload body with one member replaced (or added) by plain text substitution.
std::string upload_with(const std::string& from, const std::string& to) {
  std::string body = encode_runtime_comparison(valid_upload());
  // Only the first match is replaced, so text that occurs in both runs is changed in `runs[0]`
  // alone. A pattern that is not found is reported here, and `replace` then throws because the
  // position is out of range.
  const auto at = body.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return body.replace(at, from.size(), to);
}

TEST(ComparisonCodec, WritesMembersInDeclaredOrderAndLeavesOutAbsentOnes) {
  RuntimeComparisonUpload upload = valid_upload();
  // One run is kept so that the expected text needs only `kRun1`.
  upload.runs.resize(1);
  const std::string expected =
      R"({"id":"8f14e45f-ceea-467f-a4b2-3b7e0a5c9d21","deploymentId":"6f1e2d3c-4b5a-4968-8776-655443322110",)"
      R"("status":"completed","recommendation":"combo-1","notExhaustive":false,"sequentialReplay":false,)"
      R"("corpusAgents":3,"configuredModels":4,"testedModels":3,"passedModels":2,)"
      R"("device":{"architecture":"x86_64","os":"windows"},"startedAtMs":1700000000000,)"
      R"("completedAtMs":1700000060000,"monotonicDurationMs":60000,"runs":[)" +
      kRun1 + "]}";
  EXPECT_EQ(encode_runtime_comparison(upload), expected);

  // An empty optional must drop its key altogether; writing the key with null would fail the two
  // searches below.
  upload.recommendation.reset();
  upload.completed_at_ms.reset();
  const std::string body = encode_runtime_comparison(upload);
  EXPECT_EQ(body.find("recommendation"), std::string::npos);
  EXPECT_EQ(body.find("completedAtMs"), std::string::npos);
}

TEST(ComparisonCodec, RoutesAreWrittenInKeyOrder) {
  RuntimeComparisonRunUpload run = passing_run("1");
  run.routes.clear();
  // Inserted in descending order, so that the ascending output shows the sorting and not the order
  // of insertion.
  run.routes.emplace("b", "p2");
  run.routes.emplace("a", "p1");
  const std::string body = encode_runtime_comparison_run(run);
  EXPECT_NE(body.find(R"("routes":{"a":"p1","b":"p2"})"), std::string::npos) << body;

  // Descending keys in, ascending out; a repeated key keeps the later value.
  auto read = decode_runtime_comparison_run(std::string(kRun1).replace(
      kRun1.find(R"({"chat":"ollama","embed":"llama"})"), 33, R"({"embed":"x","chat":"ollama","embed":"llama"})"));
  // The 33 in the replacement above is the length of the routes object being cut out of `kRun1`;
  // it has to change together with that text.
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(read->routes, (std::map<std::string, std::string>{{"chat", "ollama"}, {"embed", "llama"}}));
}

// Fills optional members that the sample leaves empty. The false and the 0.0 show that a present
// value is not mistaken for an absent one, and 2^40 needs more than 32 bits. The failed status
// next to a recommendation would not pass validation, but the codec does not judge that.
TEST(ComparisonCodec, RoundTripsEveryMember) {
  RuntimeComparisonUpload upload = valid_upload();
  RuntimeComparisonRunUpload& run = upload.runs[1];
  run.outcome = RuntimeComparisonRunOutcome::failed;
  run.first_run_cold = true;
  run.repeat_runs_resident = false;
  run.repeat_ttft = MetricRange{40, 30, 50, 3};
  run.tokens_per_second = 35.25;
  run.first_process_cpu_percent = 180.5;
  run.process_cpu_percent = 0.0;
  run.peak_rss_bytes = 1ULL << 40;
  run.error = "request timed out";
  upload.device.backend = "cuda";
  upload.not_exhaustive = true;
  upload.status = RuntimeComparisonStatus::failed;
  const std::string body = encode_runtime_comparison(upload);
  auto read = decode_runtime_comparison(body);
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(*read, upload);
  // Encoding the decoded record again must give the same bytes, which also covers the order of the
  // members.
  EXPECT_EQ(encode_runtime_comparison(*read), body);
}

// An empty `message` means that only the refusal itself is checked, not its wording.
struct DecodeCase {
  const char* name;
  std::string body;
  std::string message;  // JsonError::detail()
};

TEST(ComparisonCodec, RefusesBodiesThatBreakTheReadingRules) {
  // The column counts from 1 and points at the last character of the offending value. Up to and
  // including `"corpusAgents":` the body has 209 characters, and the ten digits of 4294967296, one
  // more than a u32 can hold, end at column 219. Unknown and repeated keys are refused in the
  // upload, although `routes` accepts a repeated key.
  const DecodeCase cases[] = {
      {"corpus agents above u32", upload_with(R"("corpusAgents":3)", R"("corpusAgents":4294967296)"),
       "corpusAgents: invalid value: integer `4294967296`, expected u32 at line 1 column 219"},
      {"status of the other enumeration", upload_with(R"("status":"completed")", R"("status":"passed")"),
       "status: unknown variant `passed`, expected `completed` or `failed` at line 1 column 116"},
      {"unknown key", upload_with(R"("notExhaustive")", R"("extra":1,"notExhaustive")"), ""},
      {"duplicate key", upload_with(R"("notExhaustive":false)", R"("notExhaustive":false,"notExhaustive":true)"), ""},
      {"missing required", upload_with(R"("sequentialReplay":false,)", ""), ""},
      {"null for a required member", upload_with(R"("sequentialReplay":false)", R"("sequentialReplay":null)"), ""},
      {"route value not a string", upload_with(R"("chat":"ollama")", R"("chat":5)"), ""},
      {"routes as an array", upload_with(R"({"chat":"ollama","embed":"llama"})", R"(["ollama"])"), ""},
      {"run outcome completed", upload_with(R"("outcome":"passed")", R"("outcome":"completed")"), ""},
      {"device with a fourth key", upload_with(R"("os":"windows")", R"("os":"windows","gpu":"none")"), ""},
      {"metric range without samples", upload_with(R"("max":450,"samples":3})", R"("max":450})"), ""},
  };
  for (const auto& c : cases) {
    auto read = decode_runtime_comparison(c.body);
    ASSERT_FALSE(read) << c.name;
    if (!c.message.empty()) {
      EXPECT_EQ(read.error().detail(), c.message) << c.name;
    }
  }
}

TEST(ComparisonCodec, ErrorsNameThePathAndTheKey) {
  auto unknown = decode_runtime_comparison_device(R"({"architecture":"x86_64","gpu":"none"})");
  ASSERT_FALSE(unknown);
  // `message` holds neither the path nor the position that `detail()` adds around it.
  EXPECT_EQ(unknown.error().message, "unknown field `gpu`, expected one of `architecture`, `backend`, `os`");

  auto route = decode_runtime_comparison(upload_with(R"("chat":"ollama")", R"("chat":5)"));
  ASSERT_FALSE(route);
  // The path names run 0 because `upload_with` changes the first match, and it goes down to the
  // single route key.
  EXPECT_EQ(route.error().path, "runs[0].routes.chat");
  EXPECT_EQ(route.error().message, "invalid type: integer `5`, expected a string");

  auto samples = decode_runtime_comparison(upload_with(R"("max":450,"samples":3})", R"("max":450})"));
  ASSERT_FALSE(samples);
  EXPECT_EQ(samples.error().message, "missing field `samples`");
}

TEST(ComparisonCodec, AcceptsWhatTheReadingRulesAllow) {
  // Null stands for an absent optional member, while the previous table refuses it for a required
  // one. A metric range tolerates an extra key, which the upload and the device do not.
  const DecodeCase cases[] = {
      {"null optional", upload_with(R"("recommendation":"combo-1")", R"("recommendation":null)"), ""},
      {"no completion time", upload_with(R"("completedAtMs":1700000060000,)", ""), ""},
      {"corpus of 129 (a rule, not the reader, refuses it)",
       upload_with(R"("corpusAgents":3)", R"("corpusAgents":129)"), ""},
      {"status as a one-member object", upload_with(R"("status":"completed")", R"("status":{"completed":null})"), ""},
      {"metric range with an extra key", upload_with(R"("samples":3})", R"("samples":3,"mean":410})"), ""},
      {"device with only the architecture", upload_with(R"(,"os":"windows")", ""), ""},
  };
  for (const auto& c : cases) {
    auto read = decode_runtime_comparison(c.body);
    EXPECT_TRUE(read) << c.name << ": " << (read ? "" : read.error().detail());
  }
  // In the object form of an enumeration the variant name is the key and its value must be null,
  // so true is refused. An object without any key is reported as a syntax error.
  auto object_status =
      decode_runtime_comparison(upload_with(R"("status":"completed")", R"("status":{"completed":true})"));
  EXPECT_FALSE(object_status);
  auto empty_object = decode_runtime_comparison(upload_with(R"("status":"completed")", R"("status":{})"));
  ASSERT_FALSE(empty_object);
  EXPECT_TRUE(empty_object.error().is_syntax());
}

TEST(ComparisonCodec, ReadsTheArrayForms) {
  // Array elements are taken by position: median, min, max, samples. Three elements fail because
  // `samples` is required.
  auto range = decode_metric_range("[400,380,450,3]");
  ASSERT_TRUE(range) << range.error().text();
  EXPECT_EQ(*range, (MetricRange{400, 380, 450, 3}));
  EXPECT_FALSE(decode_metric_range("[400,380,450]"));

  // Optional members at the end of the array may be left out, so the architecture alone makes a
  // device.
  auto device = decode_runtime_comparison_device(R"(["arm64"])");
  ASSERT_TRUE(device) << device.error().text();
  EXPECT_EQ(device->architecture, "arm64");
  EXPECT_FALSE(device->os);

  // Seven elements cover the members up to `outcome`; the optional measurements after it stay
  // empty. A failed run without an error is readable here, though validation refuses it.
  auto run = decode_runtime_comparison_run(
      R"(["00000000-0000-4000-8000-000000000001","c","l","r",{"a":"p"},{"a":"A"},"failed"])");
  ASSERT_TRUE(run) << run.error().text();
  EXPECT_EQ(run->outcome, RuntimeComparisonRunOutcome::failed);
}

TEST(ComparisonCodec, ReplyKnowsOnlyTheComparisonId) {
  const RuntimeComparisonUpload upload = valid_upload();
  const std::string body = encode_uploaded_runtime_comparison({upload.id});
  EXPECT_EQ(body, R"({"comparisonId":"8f14e45f-ceea-467f-a4b2-3b7e0a5c9d21"})");
  auto reply = decode_uploaded_runtime_comparison(body);
  ASSERT_TRUE(reply);
  EXPECT_TRUE(check_uploaded_comparison_id(upload, *reply));

  // The reply is read strictly: an additional key, a missing id and a text that is no UUID are
  // each refused.
  EXPECT_FALSE(
      decode_uploaded_runtime_comparison(R"({"comparisonId":"8f14e45f-ceea-467f-a4b2-3b7e0a5c9d21","status":"ok"})"));
  EXPECT_FALSE(decode_uploaded_runtime_comparison(R"({})"));
  EXPECT_FALSE(decode_uploaded_runtime_comparison(R"({"comparisonId":"not-a-uuid"})"));

  // The deployment id serves as a well-formed UUID that differs from the comparison id, so the
  // comparison of ids is what fails.
  const UploadedRuntimeComparison other{upload.deployment_id};
  auto mismatch = check_uploaded_comparison_id(upload, other);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error(), "server returned a different runtime comparison id");
}

}  // namespace comparison_codec_test
}  // namespace wexo::comparison
