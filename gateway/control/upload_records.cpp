#include "gateway/control/upload_records.hpp"

#include "common/json/writer.hpp"

#include <charconv>
#include <variant>

namespace wexo::control {

namespace {

// Compact text of the upload's parts, appended to one string. Member names are written with their
// quotes and colon as they stand (none needs escaping); texts go through the JSON writer.
class UploadText {
 public:
  explicit UploadText(std::string& out) : out_(out) {}

  void raw(std::string_view text) { out_.append(text); }

  void text(std::string_view value) { json::append_json_string(out_, value); }

  void number(std::uint64_t value) {
    char digits[24];
    const auto written = std::to_chars(digits, digits + sizeof digits, value);
    out_.append(digits, written.ptr);
  }

  void boolean(bool value) { out_.append(value ? "true" : "false"); }

  // As Uuid::to_string, quoted: 36 lower-case characters, nothing to escape.
  void uuid(const Uuid& id) {
    static constexpr char kDigits[] = "0123456789abcdef";
    char quoted[38];
    char* at = quoted;
    *at++ = '"';
    const auto& octets = id.bytes();
    for (std::size_t i = 0; i < octets.size(); ++i) {
      if (i == 4 || i == 6 || i == 8 || i == 10) *at++ = '-';
      *at++ = kDigits[octets[i] >> 4];
      *at++ = kDigits[octets[i] & 0x0f];
    }
    *at++ = '"';
    out_.append(quoted, static_cast<std::size_t>(at - quoted));
  }

  // An enumeration's word, or null for a value without one (as the record codec writes it).
  template <class E>
  void word(E value) {
    for (const auto& w : json::EnumTraits<E>::words) {
      if (w.value == value) return text(w.text);
    }
    raw("null");
  }

  // ,"name":value for a present optional member; nothing for an absent one.
  void optional_number(std::string_view member, const std::optional<std::uint64_t>& value) {
    if (!value) return;
    raw(member);
    number(*value);
  }
  void optional_text(std::string_view member, const std::optional<std::string>& value) {
    if (!value) return;
    raw(member);
    text(*value);
  }

  void event(const telemetry::TraceInvocationStarted& e) {
    raw(R"({"type":"invocationStarted","provider_key":)");
    text(e.provider_key);
    raw(R"(,"capability":)");
    text(e.capability);
    optional_text(R"(,"model":)", e.model);
    raw("}");
  }

  void event(const telemetry::TraceProviderStage& e) {
    raw(R"({"type":"providerStage","observation_id":)");
    uuid(e.observation_id);
    raw(R"(,"stage":)");
    word(e.stage);
    raw(R"(,"status":)");
    word(e.status);
    raw(R"(,"start_offset_ms":)");
    number(e.start_offset_ms);
    optional_number(R"(,"end_offset_ms":)", e.end_offset_ms);
    optional_number(R"(,"elapsed_ms":)", e.elapsed_ms);
    optional_number(R"(,"request_elapsed_ms":)", e.request_elapsed_ms);
    optional_number(R"(,"input_tokens":)", e.input_tokens);
    optional_number(R"(,"output_tokens":)", e.output_tokens);
    if (e.resident) {
      raw(R"(,"resident":)");
      boolean(*e.resident);
    }
    optional_text(R"(,"error":)", e.error);
    raw("}");
  }

  void event(const telemetry::TraceDelivery& e) {
    raw(R"({"type":"delivery","observation_id":)");
    uuid(e.observation_id);
    raw(R"(,"status":)");
    word(e.status);
    raw(R"(,"start_offset_ms":)");
    number(e.start_offset_ms);
    raw(R"(,"end_offset_ms":)");
    number(e.end_offset_ms);
    raw(R"(,"elapsed_ms":)");
    number(e.elapsed_ms);
    optional_text(R"(,"error":)", e.error);
    raw("}");
  }

  void summary(const std::optional<telemetry::TraceIoSummary>& s) {
    if (!s) return raw("null");
    raw(R"({"value":)");
    json::append_json(out_, s->value);
    raw(R"(,"truncated":)");
    boolean(s->truncated);
    raw("}");
  }

 private:
  std::string& out_;
};

// Room for the members around the summaries and for an event of each kind as the gateway writes
// them (ids, offsets, a provider key and a capability); a longer text grows the buffer as usual.
constexpr std::size_t kUploadFrameBytes = 192;
constexpr std::size_t kUploadEventBytes = 224;
constexpr std::size_t kUploadSummaryBytes = 512;

}  // namespace

std::string write_upload_runtime_trace_observations(const UploadRuntimeTraceObservations& upload) {
  std::string body;
  body.reserve(kUploadFrameBytes + kUploadEventBytes * upload.events.size() +
               kUploadSummaryBytes * (static_cast<std::size_t>(upload.root_input_summary.has_value()) +
                                      static_cast<std::size_t>(upload.root_output_summary.has_value())));
  UploadText out(body);
  out.raw(R"({"requestId":)");
  out.uuid(upload.request_id);
  out.raw(R"(,"events":[)");
  bool first = true;
  for (const telemetry::TraceTelemetry& event : upload.events) {
    if (!first) out.raw(",");
    first = false;
    std::visit([&out](const auto& alternative) { out.event(alternative); }, event);
  }
  out.raw(R"(],"droppedEvents":)");
  out.number(upload.dropped_events);
  out.raw(R"(,"rootInputSummary":)");
  out.summary(upload.root_input_summary);
  out.raw(R"(,"rootOutputSummary":)");
  out.summary(upload.root_output_summary);
  out.raw("}");
  return body;
}

Result<UploadedRuntimeTraces, json::JsonError> parse_uploaded_runtime_traces(std::string_view body) {
  return json::decode_record<UploadedRuntimeTraces>(body);
}

Result<UploadedRuntimeTraceObservations, json::JsonError> parse_uploaded_runtime_trace_observations(
    std::string_view body) {
  return json::decode_record<UploadedRuntimeTraceObservations>(body);
}

Result<UploadedRuntimeComparison, json::JsonError> parse_uploaded_runtime_comparison(std::string_view body) {
  return json::decode_record<UploadedRuntimeComparison>(body);
}

Result<UploadRuntimeTraces, json::JsonError> parse_upload_runtime_traces(std::string_view body) {
  return json::decode_record<UploadRuntimeTraces>(body);
}

Result<BootstrapGatewayRuntimeRelease, json::JsonError> parse_bootstrap_gateway_runtime_release(std::string_view body) {
  return json::decode_record<BootstrapGatewayRuntimeRelease>(body);
}

Result<ReportRuntimeReleaseApplied, json::JsonError> parse_report_runtime_release_applied(std::string_view body) {
  return json::decode_record<ReportRuntimeReleaseApplied>(body);
}

Result<UploadRuntimeTraceObservations, json::JsonError> parse_upload_runtime_trace_observations(std::string_view body) {
  return json::decode_record<UploadRuntimeTraceObservations>(body);
}

}  // namespace wexo::control
