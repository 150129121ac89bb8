// The decisions of a gateway's observation upload from what its read found: refusals, the
// credential's use, and a read that runs again deciding again from the upload as received.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/json/writer.hpp"
#include "gateway/telemetry/trace_io_summary.hpp"
#include "server/db/gateway_names.hpp"
#include "server/telemetry/trace_observation_upload_plan.hpp"
#include "server/telemetry/trace_redaction.hpp"
#include "server/telemetry/trace_telemetry_ingestion.hpp"

namespace wexo::server::telemetry {
namespace trace_observation_upload_plan_test {

namespace wire = ::wexo::telemetry;

const crypto::Sha256Digest kDigest{1, 2, 3};

TraceObservationUpload started_then_delivered() {
  TraceObservationUpload upload;
  upload.events.push_back(wire::TraceInvocationStarted{.provider_key = "fixed", .capability = "chat", .model = {}});
  wire::TraceDelivery delivery;
  delivery.observation_id = Uuid::new_v4();
  delivery.start_offset_ms = 1;
  delivery.end_offset_ms = 3;
  delivery.elapsed_ms = 2;
  upload.events.push_back(delivery);
  return upload;
}

db::TraceObservationTarget target_of(std::string gateway, std::optional<std::string> serving, bool rooted = true) {
  db::TraceObservationTarget target{std::move(gateway), std::move(serving), std::nullopt};
  if (rooted) target.root = db::TraceRootSpanRow{Uuid::new_v4(), Uuid::new_v4(), "p", "chat", std::nullopt};
  return target;
}

// The provider keys of the writes' provider changes, and whether the first write is the credential's use.
std::vector<std::string> provider_keys(const std::vector<db::TraceTelemetryWrite>& writes) {
  std::vector<std::string> keys;
  for (const auto& write : writes) {
    if (const auto* p = std::get_if<db::TraceProviderChange>(&write.change)) keys.push_back(p->provider_key);
  }
  return keys;
}
bool starts_with_use(const std::vector<db::TraceTelemetryWrite>& writes) {
  return !writes.empty() && std::holds_alternative<db::GatewayCredentialUse>(writes.front().change) &&
         std::get<db::GatewayCredentialUse>(writes.front().change).digest == kDigest;
}

TEST(TraceObservationUploadPlan, RefusalsWriteOnlyTheUseOfAnActiveToken) {
  struct Case {
    const char* name;
    std::optional<db::TraceObservationTarget> target;
    std::size_t writes;  // 0, or 1: the credential's use alone
    std::optional<ApiError::Kind> refused;
  };
  const Case cases[] = {
      {"no active token", std::nullopt, 0, ApiError::Kind::Forbidden},
      {"another gateway's trace", target_of("gw-1", "gw-2"), 1, ApiError::Kind::Forbidden},
      {"a trace without session", target_of("gw-1", std::nullopt), 1, ApiError::Kind::Forbidden},
      {"no trace", target_of("gw-1", std::nullopt, false), 1, ApiError::Kind::Forbidden},
      {"own trace without root span", target_of("gw-1", "gw-1", false), 1, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TraceObservationUploadPlan plan(kDigest, Uuid::new_v4(), started_then_delivered());
    const auto writes = plan.writes_for(c.target);
    EXPECT_EQ(writes.size(), c.writes);
    if (c.writes > 0) {
      EXPECT_TRUE(starts_with_use(writes));
    }
    ASSERT_TRUE(plan.answer().has_value());
    EXPECT_EQ(plan.answer()->has_value(), !c.refused);
    if (c.refused) {
      EXPECT_EQ(plan.answer()->error().kind(), *c.refused);
    }
  }
  TraceObservationUploadPlan invalid(kDigest, Uuid::new_v4(), TraceObservationUpload{});
  EXPECT_EQ(invalid.writes_for(target_of("gw-1", "gw-1")).size(), 1u);
  ASSERT_TRUE(invalid.answer() && !invalid.answer()->has_value());
  EXPECT_EQ(invalid.answer()->error().display(), "trace telemetry batch size is out of range");
}

TEST(TraceObservationUploadPlan, AReadThatRunsAgainPlansTheSameWritesFromTheUploadAsReceived) {
  TraceObservationUploadPlan plan(kDigest, Uuid::new_v4(), started_then_delivered());
  const auto own = target_of("gw-1", "gw-1");
  const auto first = plan.writes_for(own);
  const auto again = plan.writes_for(own);
  ASSERT_TRUE(starts_with_use(first));
  EXPECT_EQ(first.size(), again.size());
  // Scoped once, not once per run.
  EXPECT_EQ(provider_keys(first), std::vector<std::string>{db::scoped_provider_key("gw-1", "fixed")});
  EXPECT_EQ(provider_keys(again), provider_keys(first));
  ASSERT_TRUE(plan.answer() && plan.answer()->has_value());
  // A read that finds another gateway scopes the keys as received for that one.
  const auto other = plan.writes_for(target_of("gw-2", "gw-2"));
  EXPECT_EQ(provider_keys(other), std::vector<std::string>{db::scoped_provider_key("gw-2", "fixed")});
  // The answer is the last run's.
  (void)plan.writes_for(std::nullopt);
  ASSERT_TRUE(plan.answer() && !plan.answer()->has_value());
}

// The upload is checked once, before any read, for every gateway at once: its answer is what
// checking it scoped to the gateway found gives, for provider keys whose scoped form passes where the
// key as received does not (too short, too long, a bad character past the kept prefix) and the
// other way round, and for refusals that do not depend on the keys.
TEST(TraceObservationUploadPlan, TheCheckBeforeTheReadAnswersAsTheScopedUploadWould) {
  struct Case {
    const char* name;
    std::string provider_key;
    bool with_summary = false;
    std::uint32_t dropped = 0;
  };
  const std::string two_byte = "\xc3\xa9";
  std::string sixty_two_byte;
  for (int i = 0; i < 60; ++i) sixty_two_byte += two_byte;
  const Case cases[] = {
      {"a plain key", "fixed"},
      {"a key too short as received", "ab"},
      {"a key too long as received", std::string(200, 'k')},
      {"a bad character past the prefix", std::string(150, 'k') + "/"},
      {"a bad character within the prefix", "fix/ed"},
      {"a key of non-ASCII letters", two_byte + two_byte + two_byte},
      {"a scoped form too long in bytes", sixty_two_byte},
      {"an empty key", ""},
      {"too many dropped events", "fixed", false, 1u << 31},
      {"with a summary", "fixed", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TraceObservationUpload upload = started_then_delivered();
    std::get<wire::TraceInvocationStarted>(upload.events.front()).provider_key = c.provider_key;
    upload.dropped_events = c.dropped;
    if (c.with_summary) upload.root_output_summary = wire::TraceIoSummary{Json("x"), false};
    for (const char* gateway : {"gw-1", "a-much-longer-gateway-identifier"}) {
      TraceObservationUpload scoped = upload;
      const Result<void, ApiError> expected = prepare_trace_observations(gateway, scoped);
      TraceObservationUploadPlan plan(kDigest, Uuid::new_v4(), upload);
      const auto writes = plan.writes_for(target_of(gateway, gateway));
      ASSERT_TRUE(plan.answer().has_value());
      ASSERT_EQ(plan.answer()->has_value(), expected.has_value());
      if (!expected) {
        EXPECT_EQ(plan.answer()->error().display(), expected.error().display());
        EXPECT_EQ(writes.size(), 1u);
      } else {
        EXPECT_EQ(provider_keys(writes), std::vector<std::string>{db::scoped_provider_key(gateway, c.provider_key)});
      }
    }
  }
}

// The scoped form of a key is as long as the key scoped under any gateway and differs from it only
// in the digest's hex digits.
TEST(TraceObservationUploadPlan, AScopedKeyFormIsTheScopedKeyWithoutItsDigest) {
  std::string accented;
  for (int i = 0; i < 110; ++i) accented += "\xc3\xa9";
  for (const std::string& key : {std::string(), std::string("ab"), std::string("fixed"), std::string(102, 'k'),
                                 std::string(300, 'k'), accented}) {
    const std::string form = db::scoped_provider_key_form(key);
    for (const char* gateway : {"", "gw-1", "another"}) {
      const std::string scoped = db::scoped_provider_key(gateway, key);
      ASSERT_EQ(form.size(), scoped.size());
      EXPECT_EQ(form.substr(0, form.size() - 24), scoped.substr(0, scoped.size() - 24));
      EXPECT_EQ(form.substr(form.size() - 24), std::string(24, '0'));
    }
  }
}

// The _wexoTraceIo flags of the summaries an upload stores: each summary canonical, and truncated
// exactly as trace_summary_is_truncated reads it, for summaries as received (a value that shows
// truncation only when its sender says so; one that hides it is refused) and summaries bounded here.
TEST(TraceObservationUploadPlan, SummaryFlagsSayTruncatedAsReadersDecide) {
  Json shows = Json::object();
  shows["summary"] = "string";
  shows["truncated"] = true;
  Json cut_text = Json::object();
  cut_text["text"] = "abc...<12 chars total>";
  Json plain = Json::object();
  plain["text"] = "hello";
  plain["n"] = 3;
  Json secret = Json::object();
  secret["authorization"] = "Bearer abcdefghijklmnop";
  Json long_array = Json::array();
  for (int i = 0; i < 200; ++i) long_array.push_back(i);
  std::optional<wire::TraceIoSummary> none;
  const std::optional<wire::TraceIoSummary> summaries[] = {
      none,
      wire::TraceIoSummary{Json("x"), false},
      wire::TraceIoSummary{Json("x"), true},
      wire::TraceIoSummary{plain, false},
      wire::TraceIoSummary{shows, true},
      wire::TraceIoSummary{shows, false},     // hides its truncation: refused
      wire::TraceIoSummary{cut_text, false},  // the same
      wire::TraceIoSummary{cut_text, true},
      wire::TraceIoSummary{Json("[REDACTED]"), true},
      wire::TraceIoSummary{Json(nullptr), false},
      wire::bounded_trace_io_summary(plain),
      wire::bounded_trace_io_summary(shows),
      wire::bounded_trace_io_summary(cut_text),
      wire::bounded_trace_io_summary(secret),
      wire::bounded_trace_io_summary(long_array),
      wire::bounded_trace_io_summary(Json(std::string(200000, 'a'))),
      wire::bounded_trace_io_summary(Json(nullptr)),
  };
  const auto accepted = [](const std::optional<wire::TraceIoSummary>& s) {
    return !s || s->bounded || s->truncated || !wire::json_value_shows_truncation(s->value);
  };
  std::size_t refused = 0;
  for (const auto& input : summaries) {
    for (const auto& output : summaries) {
      if (!input && !output) continue;  // an upload without events needs a summary
      SCOPED_TRACE((input ? json::write_json(input->value).substr(0, 60) : std::string("none")) + " / " +
                   (output ? json::write_json(output->value).substr(0, 60) : std::string("none")));
      TraceObservationUpload upload;
      upload.root_input_summary = input;
      upload.root_output_summary = output;
      TraceObservationUploadPlan plan(kDigest, Uuid::new_v4(), upload);
      const auto writes = plan.writes_for(target_of("gw-1", "gw-1"));
      ASSERT_TRUE(plan.answer().has_value());
      ASSERT_EQ(plan.answer()->has_value(), accepted(input) && accepted(output));
      if (!plan.answer()->has_value()) {
        ++refused;
        EXPECT_EQ(writes.size(), 1u);
        continue;
      }
      ASSERT_EQ(writes.size(), 2u);
      const auto* change = std::get_if<db::RootTraceSummariesChange>(&writes.back().change);
      ASSERT_NE(change, nullptr);
      Json flags = Json::object();
      if (input) {
        flags["inputCanonical"] = true;
        flags["inputTruncated"] = wire::trace_summary_is_truncated(*input);
      }
      if (output) {
        flags["outputCanonical"] = true;
        flags["outputTruncated"] = wire::trace_summary_is_truncated(*output);
      }
      ASSERT_TRUE(change->stored);  // made before the read, as stored
      EXPECT_EQ(change->stored->io_flags, json::write_json(flags));
    }
  }
  EXPECT_GT(refused, 0u);
}

// The attributes an upload makes before the read are the bytes its writes would store from the
// event's own attributes (stored_json_text), for every stage, status and delivery, with each
// optional count there and not, at the limits too.
TEST(TraceObservationUploadPlan, StoredAttributesAreTheTextsOfTheEventsOwnAttributes) {
  using wire::ProviderStage;
  std::vector<wire::TraceTelemetry> events;
  const std::vector<std::optional<std::uint64_t>> counts = {std::nullopt, 0, 7, 86'400'000};
  for (const ProviderStage which :
       {ProviderStage::queue, ProviderStage::load, ProviderStage::tokenize, ProviderStage::prefill,
        ProviderStage::first_token, ProviderStage::decode, ProviderStage::validate}) {
    for (const wire::TraceStageStatus status :
         {wire::TraceStageStatus::started, wire::TraceStageStatus::completed, wire::TraceStageStatus::failed}) {
      for (std::size_t i = 0; i < counts.size(); ++i) {
        wire::TraceProviderStage stage;
        stage.observation_id = Uuid::new_v4();
        stage.stage = which;
        stage.status = status;
        stage.start_offset_ms = i == 3 ? 86'400'000 : i;
        stage.end_offset_ms = counts[(i + 1) % counts.size()];
        if (stage.end_offset_ms && *stage.end_offset_ms < stage.start_offset_ms) stage.end_offset_ms.reset();
        stage.elapsed_ms = counts[i];
        stage.request_elapsed_ms = counts[(i + 2) % counts.size()];
        stage.input_tokens = counts[(i + 3) % counts.size()];
        stage.output_tokens = counts[i];
        if (i > 0) stage.resident = i % 2 == 0;
        if (i == 2) stage.error = "upstream failed";
        events.push_back(stage);
      }
    }
  }
  for (const wire::TraceDeliveryStatus status :
       {wire::TraceDeliveryStatus::delivered, wire::TraceDeliveryStatus::failed}) {
    for (const std::uint64_t end : {0ull, 12ull, 86'400'000ull}) {
      wire::TraceDelivery delivery;
      delivery.observation_id = Uuid::new_v4();
      delivery.status = status;
      delivery.start_offset_ms = end / 2;
      delivery.end_offset_ms = end;
      delivery.elapsed_ms = end - end / 2;
      events.push_back(delivery);
    }
  }
  const db::TraceRootSpanRow root{Uuid::new_v4(), Uuid::new_v4(), "p", "chat", std::nullopt};
  for (const wire::TraceTelemetry& event : events) {
    std::optional<db::TraceRootSpanRow> found(root);
    std::vector<db::TraceTelemetryWrite> writes;
    ASSERT_TRUE(plan_trace_telemetry(found, event, writes).has_value());
    ASSERT_FALSE(writes.empty());
    const auto* observation = std::get_if<db::TraceObservation>(&writes.back().change);
    ASSERT_NE(observation, nullptr);
    ASSERT_FALSE(observation->stored_attributes);
    const std::optional<std::string> stored = stored_observation_attributes(event);
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, stored_json_text(observation->attributes));
  }
  EXPECT_FALSE(stored_observation_attributes(
      wire::TraceInvocationStarted{.provider_key = "fixed", .capability = "chat", .model = {}}));
}

}  // namespace trace_observation_upload_plan_test
}  // namespace wexo::server::telemetry
