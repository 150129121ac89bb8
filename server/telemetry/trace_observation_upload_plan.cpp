/*
 * Turns one observation upload into the database writes it causes and the answer its sender gets.
 * The constructor does the work that depends on the upload alone; writes_for then applies what the
 * read found and leaves the matching result in answer_. Since writes_for may run again, keys are
 * scoped from received_keys_, not from keys already scoped.
 */
#include "server/telemetry/trace_observation_upload_plan.hpp"

#include <utility>
#include <variant>

#include "server/db/gateway_names.hpp"

namespace wexo::server::telemetry {

namespace wire = ::wexo::telemetry;

TraceObservationUploadPlan::TraceObservationUploadPlan(const crypto::Sha256Digest& digest, const Uuid& request_id,
                                                       TraceObservationUpload upload)
    : digest_(digest), request_id_(request_id), upload_(std::move(upload)) {
  for (const wire::TraceTelemetry& event : upload_.events) {
    if (const auto* started = std::get_if<wire::TraceInvocationStarted>(&event)) {
      received_keys_.push_back(started->provider_key);
    }
  }
  validity_ = check_trace_observations(upload_);
  if (validity_) stored_ = stored_upload_documents(upload_);
}

Result<void, ApiError> TraceObservationUploadPlan::prepared_for(const std::string& gateway_id) {
  if (scoped_for_ == gateway_id) return validity_;
  std::size_t k = 0;
  for (wire::TraceTelemetry& event : upload_.events) {
    if (auto* started = std::get_if<wire::TraceInvocationStarted>(&event)) {
      // k counts only the started events, in the order the constructor collected them, so each key
      // goes back to its own event.
      started->provider_key = db::scoped_provider_key(gateway_id, received_keys_[k++]);
    }
  }
  scoped_for_ = gateway_id;
  return validity_;
}

std::vector<db::TraceTelemetryWrite> TraceObservationUploadPlan::writes_for(
    const std::optional<db::TraceObservationTarget>& target) {
  answer_.reset();
  std::vector<db::TraceTelemetryWrite> writes;
  if (!target) {
    answer_ = unexpected(ApiError::forbidden());
    return writes;
  }
  // The credential's last use, with whatever else the upload writes.
  writes.push_back({db::GatewayCredentialUse{digest_, target->gateway_id}});
  // Refused, yet the credential's use stays in the returned writes.
  if (target->serving_gateway_id != target->gateway_id) {
    answer_ = unexpected(ApiError::forbidden());
    return writes;
  }
  if (auto valid = prepared_for(target->gateway_id); !valid) {
    answer_ = std::move(valid);
    return writes;
  }
  if (!target->root) {
    answer_.emplace();
    return writes;
  }
  // stored_ is filled by now: a failed validity_ has already returned above.
  answer_ = plan_trace_observations(request_id_, upload_, *target->root, writes, &stored_);
  return writes;
}

}  // namespace wexo::server::telemetry
