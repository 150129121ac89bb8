#pragma once
// What a gateway's trace observation upload writes and answers, decided from what its one read
// found (Database::write_trace_observation_upload): no active token, refused with nothing written;
// otherwise the credential's last use first, then for the gateway whose session served the trace the
// upload scoped and, valid (check_trace_observations, made once before the read), on a trace with
// root span the writes of its events, summaries and gap (plan_trace_observations).
//
//   auto plan = std::make_shared<TraceObservationUploadPlan>(digest, request_id, std::move(upload));
//   ... database.write_trace_observation_upload(digest, request_id,
//           [plan](const auto& target) { return plan->writes_for(target); }) ...
//   then plan->answer() unless the writes failed.

#include <optional>
#include <string>
#include <vector>

#include "common/crypto/sha.hpp"
#include "common/result.hpp"
#include "common/uuid.hpp"
#include "server/db/trace_rows.hpp"
#include "server/error/api_error.hpp"
#include "server/telemetry/trace_observation_ingestion.hpp"

namespace wexo::server::telemetry {

class TraceObservationUploadPlan {
 public:
  // Checks the upload (check_trace_observations) and makes the documents it stores
  // (stored_upload_documents), here rather than on the writer's thread.
  TraceObservationUploadPlan(const crypto::Sha256Digest& digest, const Uuid& request_id, TraceObservationUpload upload);

  // The writes for what the read found. A read that runs again (its transaction was undone)
  // decides again from the upload as received: its provider keys are scoped once per gateway.
  std::vector<db::TraceTelemetryWrite> writes_for(const std::optional<db::TraceObservationTarget>& target);
  // The answer of the last writes_for, unless its writes failed; none before the first.
  const std::optional<Result<void, ApiError>>& answer() const { return answer_; }

 private:
  // The upload scoped to `gateway_id`, and what its check found (the same for every gateway).
  Result<void, ApiError> prepared_for(const std::string& gateway_id);

  crypto::Sha256Digest digest_;
  Uuid request_id_;
  TraceObservationUpload upload_;
  std::optional<std::string> scoped_for_;   // the gateway upload_'s provider keys are scoped to
  Result<void, ApiError> validity_;         // the upload's check
  std::vector<std::string> received_keys_;  // the provider keys as received, scoped per gateway
  std::optional<Result<void, ApiError>> answer_;
  StoredUploadDocuments stored_;  // of a valid upload
};

}  // namespace wexo::server::telemetry
