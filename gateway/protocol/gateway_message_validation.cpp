// AgentGatewayMessage::validate: the limits of every kind of message, checked in a fixed order; the
// first failure is the result.

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_set>

#include "common/json/compact_size.hpp"
#include "gateway/protocol/field_checks.hpp"
#include "gateway/protocol/gateway_message.hpp"
#include "gateway/protocol/protocol_id.hpp"
#include "gateway/telemetry/telemetry_validation.hpp"

namespace wexo::protocol {
namespace {

using Message = AgentGatewayMessage;
using Checked = Result<void, ProtocolError>;

constexpr std::size_t kMaxAgents = 256;
constexpr std::size_t kMaxAgentNameBytes = 128;
constexpr std::size_t kMaxMetadataBytes = 64 * 1024;
constexpr std::size_t kMinKeyMaterialBytes = 32;  // nonce, public key, signature
constexpr std::size_t kMaxKeyMaterialBytes = 256;
constexpr std::size_t kMinDeviceTokenBytes = 48;
constexpr std::size_t kMaxDeviceTokenBytes = 256;
constexpr std::size_t kMinFollowupBytes = 16;
constexpr std::size_t kMaxFollowupBytes = 512;
constexpr std::size_t kMaxAudienceBytes = 512;
constexpr std::uint64_t kMinHeartbeatMs = 1000;
constexpr std::uint64_t kMaxHeartbeatMs = 60000;
constexpr std::size_t kMaxExpiresAtBytes = 64;
constexpr std::size_t kMaxAuthUrlBytes = 2048;
constexpr std::size_t kMinNextStepBytes = 3;
constexpr std::size_t kMaxNextStepBytes = 64;
constexpr std::uint64_t kMinPairingRetryMs = 250;
constexpr std::uint64_t kMaxPairingRetryMs = 60000;
constexpr std::size_t kMaxBindingBytes = 64 * 1024;
constexpr std::size_t kMaxInvocationDataBytes = 16 * 1024 * 1024;  // input and output
constexpr std::uint64_t kMinTimeoutMs = 500;
constexpr std::uint64_t kMaxTimeoutMs = 120000;
constexpr std::size_t kMaxErrorCodeBytes = 64;
constexpr std::size_t kMaxErrorMessageBytes = 2048;
constexpr std::size_t kMaxDeploymentIds = 256;
constexpr std::uint64_t kMaxFeedbackOffsetMs = 86400000;  // 24 hours
constexpr std::size_t kMaxFeedbackTextBytes = 512;

Checked fail(std::string_view text) { return unexpected(std::string(text)); }

// The base64 text of a binary input wrapper ({"_wexoBinary":{"data":...}}), or none for JSON input.
const std::string* binary_input_text(const Json& input) {
  if (!input.is_object() || input.size() != 1) return nullptr;
  const auto wrapper = input.find("_wexoBinary");
  if (wrapper == input.end() || !wrapper->is_object()) return nullptr;
  const auto data = wrapper->find("data");
  if (data == wrapper->end() || !data->is_string()) return nullptr;
  return data->get_ptr<const std::string*>();
}

Checked check_optional_text(std::string_view name, const std::optional<std::string>& text, std::size_t max_bytes) {
  if (!text) return {};
  return ensure_text_field(name, *text, max_bytes);
}

Checked check_agent(const AgentDescriptor& agent) {
  WEXO_CHECK(validate_protocol_identifier("agent id", agent.id));
  WEXO_CHECK(ensure_text_field("agent name", agent.name, kMaxAgentNameBytes));
  return ensure_json_field_size("agent metadata", agent.metadata, kMaxMetadataBytes);
}

Checked check_machine(const GatewayMachineProof& machine) {
  WEXO_CHECK(validate_protocol_identifier("Gateway machine id", machine.id));
  WEXO_CHECK(ensure_identifier_field("Gateway machine public key", machine.public_key, kMinKeyMaterialBytes,
                                     kMaxKeyMaterialBytes));
  WEXO_CHECK(ensure_identifier_field("Gateway machine signature", machine.signature, kMinKeyMaterialBytes,
                                     kMaxKeyMaterialBytes));
  if (machine.signed_at == 0) return fail("Gateway machine signature timestamp is required");
  return {};
}

Checked check_device_token(std::string_view token) {
  return ensure_identifier_field("Gateway device token", token, kMinDeviceTokenBytes, kMaxDeviceTokenBytes);
}

Checked check_error_code(std::string_view code) {
  if (code.empty() || code.size() > kMaxErrorCodeBytes) return fail("invalid error code length");
  for (const char c : code) {
    if (!is_error_code_byte(c)) return fail("invalid error code characters");
  }
  return {};
}

struct MessageValidator {
  // The bytes of the text every JSON value of the message was just read from, or none.
  std::optional<std::size_t> read_from;

  // ensure_json_field_size, which a value read from a text too short to reach the limit passes.
  Checked json_field(std::string_view name, const Json& value, std::size_t limit_bytes) const {
    if (read_from && json::read_value_fits(*read_from, limit_bytes, MAX_JSON_FIELD_DEPTH)) return {};
    return ensure_json_field_size(name, value, limit_bytes);
  }

  // JSON input counts whole against the invocation data limit; a binary input's base64 text counts
  // against its own limit and the rest of its wrapper against the wrapper's.
  Checked invoke_input(const Json& input) const {
    const std::string* binary = binary_input_text(input);
    if (!binary) return json_field("input", input, kMaxInvocationDataBytes);
    if (binary->size() > MAX_RELAY_BINARY_INPUT_CHARS) return fail("input is too large");
    return json_field("input", input, binary->size() + MAX_BINARY_INPUT_WRAPPER_BYTES);
  }

  Checked operator()(const Message::Challenge& m) const {
    WEXO_CHECK(ensure_identifier_field("challenge nonce", m.payload.nonce, kMinKeyMaterialBytes, kMaxKeyMaterialBytes));
    if (m.payload.timestamp == 0) return fail("challenge timestamp is required");
    return ensure_text_field("challenge audience", m.payload.audience, kMaxAudienceBytes);
  }

  Checked operator()(const Message::Hello& m) const {
    const HelloParams& hello = m.params;
    if (hello.protocol != WEXO_AGENT_GATEWAY_PROTOCOL) {
      return unexpected("unsupported agent gateway protocol: " + echoed_text(hello.protocol));
    }
    if (hello.agents.size() > kMaxAgents) return fail("too many agent gateway agents");
    for (const AgentDescriptor& agent : hello.agents) WEXO_CHECK(check_agent(agent));
    WEXO_CHECK(ensure_json_field_size("agent gateway metadata", hello.metadata, kMaxMetadataBytes));
    WEXO_CHECK(check_machine(hello.machine));
    if (hello.auth.device_token) WEXO_CHECK(check_device_token(*hello.auth.device_token));
    if (hello.followup) {
      WEXO_CHECK(ensure_identifier_field("Gateway follow-up", *hello.followup, kMinFollowupBytes, kMaxFollowupBytes));
    }
    return {};
  }

  Checked operator()(const Message::Welcome& m) const {
    const WelcomePayload& welcome = m.payload;
    WEXO_CHECK(validate_protocol_identifier("agent gateway id", welcome.gateway_id));
    if (welcome.heartbeat_interval_ms < kMinHeartbeatMs || welcome.heartbeat_interval_ms > kMaxHeartbeatMs) {
      return fail("invalid heartbeat interval");
    }
    if (!welcome.auth) return {};
    WEXO_CHECK(check_device_token(welcome.auth->device_token));
    if (welcome.auth->generation == 0 || welcome.auth->expires_at.empty() ||
        welcome.auth->expires_at.size() > kMaxExpiresAtBytes) {
      return fail("invalid Gateway authorization update");
    }
    return {};
  }

  Checked operator()(const Message::PairingRequired& m) const {
    const PairingRequiredPayload& pairing = m.payload;
    WEXO_CHECK(ensure_text_field("Gateway authorization URL", pairing.auth_url, kMaxAuthUrlBytes));
    WEXO_CHECK(ensure_identifier_field("Gateway pairing next step", pairing.recommended_next_step, kMinNextStepBytes,
                                       kMaxNextStepBytes));
    if (pairing.retry_after_ms < kMinPairingRetryMs || pairing.retry_after_ms > kMaxPairingRetryMs) {
      return fail("invalid Gateway pairing retry interval");
    }
    return {};
  }

  Checked operator()(const Message::Invoke& m) const {
    const InvokeParams& params = m.params;
    WEXO_CHECK(ensure_channel_id(params.channel_id));
    WEXO_CHECK(validate_protocol_identifier("agent id", params.agent_id));
    WEXO_CHECK(json_field("binding", params.binding, kMaxBindingBytes));
    WEXO_CHECK(invoke_input(params.input));
    if (params.timeout_ms < kMinTimeoutMs || params.timeout_ms > kMaxTimeoutMs) return fail("invalid request timeout");
    return {};
  }

  Checked operator()(const Message::InvokeResult& m) const {
    WEXO_CHECK(ensure_channel_id(m.payload.channel_id));
    return json_field("output", m.payload.output, kMaxInvocationDataBytes);
  }

  Checked operator()(const Message::Error& m) const {
    if (m.request_id.has_value() != m.channel_id.has_value()) {
      return fail("request and channel ids must be provided together");
    }
    if (m.channel_id) WEXO_CHECK(ensure_channel_id(*m.channel_id));
    WEXO_CHECK(check_error_code(m.code));
    return ensure_text_field("error message", m.message, kMaxErrorMessageBytes);
  }

  Checked operator()(const Message::Cancel& m) const { return ensure_channel_id(m.payload.channel_id); }
  Checked operator()(const Message::InvocationActivity& m) const { return ensure_channel_id(m.payload.channel_id); }

  Checked operator()(const Message::RuntimeConfigChanged& m) const {
    const auto& ids = m.payload.deployment_ids;
    if (ids.empty() || ids.size() > kMaxDeploymentIds) {
      return fail("runtime configuration notification must name deployments");
    }
    std::unordered_set<Uuid> seen;
    seen.reserve(ids.size());
    for (const Uuid& id : ids) {
      if (!seen.insert(id).second) return fail("runtime configuration notification contains duplicates");
    }
    return {};
  }

  Checked operator()(const Message::RuntimeTelemetry& m) const {
    return telemetry::validate_runtime_telemetry_batch(m.payload);
  }

  Checked operator()(const Message::TraceApplicationFeedback& m) const {
    const telemetry::ApplicationFeedbackPayload& payload = m.payload;
    if (payload.start_offset_ms > payload.end_offset_ms || payload.end_offset_ms > kMaxFeedbackOffsetMs) {
      return fail("application feedback offsets are out of range");
    }
    WEXO_CHECK(check_optional_text("application feedback message", payload.feedback.message, kMaxFeedbackTextBytes));
    return check_optional_text("application feedback path", payload.feedback.path, kMaxFeedbackTextBytes);
  }

  // Accepted as they are.
  Checked operator()(const Message::InvocationActivityReady&) const { return {}; }
  Checked operator()(const Message::Heartbeat&) const { return {}; }
  Checked operator()(const Message::HeartbeatAck&) const { return {}; }
  Checked operator()(const Message::RuntimeMonitoringReady&) const { return {}; }
  Checked operator()(const Message::RuntimeHostMetricsReady&) const { return {}; }
};

}  // namespace

Result<void, ProtocolError> AgentGatewayMessage::validate() const { return std::visit(MessageValidator{}, kind_); }

Result<void, ProtocolError> AgentGatewayMessage::validate_read(std::size_t text_bytes) const {
  return std::visit(MessageValidator{text_bytes}, kind_);
}

}  // namespace wexo::protocol
