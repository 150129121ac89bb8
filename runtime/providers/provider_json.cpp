#include "runtime/providers/provider_json.hpp"

#include "common/json/member.hpp"
#include "common/json/reader.hpp"
#include "runtime/providers/provider_http.hpp"

namespace wexo::runtime {

Result<Json, ProviderJsonFailure> read_provider_json(const net::HttpResponse& response, std::string_view label) {
  if (auto success = require_provider_success(response, label); !success) {
    return unexpected(ProviderJsonFailure{std::move(success).error(), false});
  }
  auto parsed = json::read_json(response.body);
  if (!parsed) {
    return unexpected(
        ProviderJsonFailure{std::string(label) + " response is not valid JSON: " + parsed.error().text(), true});
  }
  return std::move(parsed).value();
}

Json validation_kind_metadata(std::string_view kind) {
  Json metadata = Json::object();
  json::append_member(metadata, "kind", kind);
  return metadata;
}

std::uint64_t elapsed_ms_since(std::chrono::steady_clock::time_point started) {
  const auto elapsed = std::chrono::steady_clock::now() - started;
  if (elapsed.count() <= 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

RuntimeError report_validation_failure(const std::string& provider, const InvocationObserver& observer,
                                       std::string_view kind, std::chrono::steady_clock::time_point started,
                                       std::string message) {
  RuntimeError error = RuntimeError::ProviderFailed(provider, std::move(message));
  StageFailedEvent failed;
  failed.stage = ProviderStage::validate;
  failed.elapsed_ms = elapsed_ms_since(started);
  failed.error = error.message();
  failed.metadata = validation_kind_metadata(kind);
  observer(std::move(failed));
  return error;
}

Result<Json, RuntimeError> accept_provider_json(Result<Json, ProviderJsonFailure> read, const std::string& provider,
                                                const InvocationObserver& observer, std::string_view kind) {
  if (read) return std::move(read).value();
  ProviderJsonFailure failure = std::move(read).error();
  if (!failure.not_json)
    return unexpected(RuntimeError(RuntimeError::ProviderFailed(provider, std::move(failure.message))));
  const auto started = std::chrono::steady_clock::now();
  observer(StageStartedEvent{ProviderStage::validate, validation_kind_metadata(kind)});
  return unexpected(report_validation_failure(provider, observer, kind, started, std::move(failure.message)));
}

}  // namespace wexo::runtime
