/*
 * Files a finished comparison in the Dashboard history and reduces the outcome to one message on
 * the record. attempt_upload fetches the runtime configuration, matches the measured routes to a
 * deployment, builds and validates the upload, then sends it; a step that cannot go on returns
 * early with its reason. Both requests go through within_limit, so each has its own time limit and
 * the total wait can reach about twice that limit.
 */
#include "cli/benchmark/dashboard_upload.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "cli/benchmark/comparison_upload.hpp"
#include "cli/benchmark/primary_deployment.hpp"
#include "common/async/timeout.hpp"
#include "gateway/comparison/comparison_codec.hpp"
#include "gateway/comparison/comparison_validation.hpp"
#include "gateway/relay/spawned_call.hpp"

namespace wexo::benchmark {
namespace {

using ConfigurationResult = Result<control::GatewayRuntimeConfiguration, std::string>;
using UploadResult = Result<void, std::string>;

// The reason is appended as it stands. Error texts from elsewhere go through
// comparison_skip_message instead, which redacts them.
std::string skipped(std::string_view reason) { return std::string(kUploadSkipped) + std::string(reason); }

// The client travels by value: an abandoned exchange keeps its own copy until it ends.
asio::awaitable<ConfigurationResult> fetch_configuration(control::ControlClient client) {
  auto fetching = client.fetch_runtime_configuration();
  co_return co_await std::move(fetching);
}

asio::awaitable<UploadResult> send_comparison(control::ControlClient client, std::string body, Uuid comparison_id) {
  auto sending = client.upload_runtime_comparison(std::move(body), comparison_id);
  co_return co_await std::move(sending);
}

// The task's result within the limit on `clock`; none when the limit passed first (the task is
// then dropped), an error text when the task ended without a result.
template <class T>
asio::awaitable<std::optional<T>> within_limit(async::Clock& clock, asio::awaitable<T> task, std::string_view label) {
  const auto executor = co_await asio::this_coro::executor;
  auto call = gateway::SpawnedCall<T>::start(executor, std::move(task));
  auto waiting = async::with_timeout(clock, kDashboardRequestLimit, call.result());
  auto waited = co_await std::move(waiting);
  // The two levels of emptiness differ: no outer value is a timeout, while an outer value holding
  // nothing is a task that ended without a result.
  if (!waited) {
    call.drop();
    co_return std::nullopt;
  }
  if (!*waited) co_return T(unexpected(fmt::format("{} ended unexpectedly", label)));
  co_return std::move(**waited);
}

// Every agent key of the routes as a binding id, or none when one is not a UUID.
std::optional<std::vector<Uuid>> binding_ids(const gateway::RouteMap& routes) {
  // One bad key rejects them all, since a shortened list would no longer describe the measured
  // routes. An empty route map gives an empty list, not none.
  std::vector<Uuid> ids;
  for (const auto& [agent, provider] : routes) {
    auto id = Uuid::parse(agent);
    if (!id) return std::nullopt;
    ids.push_back(*id);
  }
  return ids;
}

asio::awaitable<std::string> attempt_upload(ComparisonRecord& record, const control::ControlClientSlot* slot,
                                            async::Clock& clock) {
  // The entry is read once, so both requests and the identity check below use the same client and
  // gateway id even if the slot changes meanwhile.
  const std::optional<control::ControlClientSlot::Entry> entry = slot ? slot->get() : std::nullopt;
  if (record.runs.empty()) co_return skipped("no route combination was measured.");
  if (!entry) co_return skipped("this Gateway has no active Dashboard authorization.");
  const auto& [gateway_id, client] = *entry;

  auto fetching = within_limit(clock, fetch_configuration(client), "the runtime configuration request");
  std::optional<ConfigurationResult> configuration = co_await std::move(fetching);
  if (!configuration) co_return skipped("the runtime configuration request timed out.");
  if (!*configuration) co_return comparison_skip_message(configuration->error());
  // Without this check the deployments searched below could belong to a different gateway than the
  // one the entry names.
  if ((*configuration)->gateway_id != gateway_id) co_return skipped("the authorized Gateway identity changed.");

  // Taking the front is valid because empty runs returned above. Only the first run's agent keys
  // decide the deployment; the providers they route to are ignored.
  const std::optional<std::vector<Uuid>> bindings = binding_ids(record.runs.front().combination.routes);
  if (!bindings) co_return skipped("the measured routes are not canonical binding IDs.");
  const std::optional<PrimaryDeployment> deployment = find_primary_deployment((*configuration)->deployments, *bindings);
  if (!deployment) co_return skipped("the corpus does not map to exactly one primary Project deployment.");
  // Set before the build and the send, so a later failure leaves the matched project on the record
  // with uploaded still false.
  record.project_slug = deployment->project_slug;
  record.project_name = deployment->project_name;
  record.deployment = deployment->deployment;

  auto upload = build_comparison_upload(record, deployment->deployment_id);
  if (!upload) co_return comparison_skip_message(upload.error());
  // The Server holds the record to the same limits; a record outside them is not sent.
  if (auto valid = comparison::validate_comparison_record(*upload); !valid) {
    co_return comparison_skip_message(valid.error());
  }
  auto sending = within_limit(clock, send_comparison(client, comparison::encode_runtime_comparison(*upload), record.id),
                              "the runtime comparison upload");
  std::optional<UploadResult> uploaded = co_await std::move(sending);
  if (!uploaded) co_return skipped("the upload timed out.");
  if (!*uploaded) co_return comparison_skip_message(uploaded->error());
  // Reached only when the upload ended within its limit and without an error.
  record.uploaded = true;
  co_return fmt::format("Saved comparison {} to Dashboard history", record.id.to_string());
}

}  // namespace

asio::awaitable<void> upload_comparison(ComparisonRecord& record, const control::ControlClientSlot* slot,
                                        async::Clock& clock) {
  auto attempt = attempt_upload(record, slot, clock);
  // Success and skip texts alike arrive as the attempt's result, so the message is replaced on
  // either outcome. The record is held by reference and must outlive the await.
  record.message = co_await std::move(attempt);
}

}  // namespace wexo::benchmark
