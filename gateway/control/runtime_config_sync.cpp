#include "gateway/control/runtime_config_sync.hpp"

#include "common/async/blocking.hpp"
#include "common/token_prefixes.hpp"
#include "gateway/relay/deployment_selection.hpp"
#include "gateway/relay/session_credentials.hpp"
#include "runtime/application.hpp"
#include "runtime/manifest/validation.hpp"
#include "runtime/store/sqlite_runtime_store.hpp"

#include <boost/asio/this_coro.hpp>

#include <algorithm>

namespace wexo::control {
namespace {

using runtime::RuntimeError;
using runtime::RuntimeTraceRecord;
using runtime::SqliteRuntimeStore;
using StoreRef = std::shared_ptr<SqliteRuntimeStore>;

// A runtime step's failure as the pass reports it.
template <class T>
Result<T, std::string> displayed(Result<T, RuntimeError> result) {
  if (!result) return unexpected(result.error().message());
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(result).value();
  }
}

// Runs a blocking store or runtime step off the io threads.
template <class F>
asio::awaitable<Result<typename std::invoke_result_t<F&>::value_type, std::string>> blocking(F step) {
  auto work = async::run_blocking(std::move(step));
  auto outcome = co_await std::move(work);
  co_return displayed(std::move(outcome));
}

std::optional<std::string> app_id_hint(const std::optional<std::string>& follow_up) {
  if (follow_up && follow_up->starts_with(kAppIdPrefix)) return follow_up;
  return std::nullopt;
}

class SyncPass {
 public:
  SyncPass(const gateway::RelaySessionConfig& config, ControlClient client, StoreRef store)
      : config_(config), client_(std::move(client)), store_(std::move(store)) {}

  asio::awaitable<Result<void, std::string>> run(std::vector<RuntimeDeploymentConfiguration> deployments,
                                                 const std::optional<EmbeddedRuntimeBinding>& binding) {
    for (RuntimeDeploymentConfiguration& deployment : deployments) {
      if (deployment.policies.config_sync) {
        auto apply = apply_release(deployment);
        auto applied = co_await std::move(apply);
        if (!applied) co_return applied;
      }
      auto upload = upload_traces(deployment, binding);
      auto uploaded = co_await std::move(upload);
      if (!uploaded) co_return uploaded;
    }
    co_return Result<void, std::string>();
  }

 private:
  bool runtime_matches(const RuntimeDeploymentConfiguration& deployment) const {
    return config_.embedded_runtime && config_.embedded_runtime->project_id() == deployment.project_slug;
  }

  asio::awaitable<Result<void, std::string>> apply_release(RuntimeDeploymentConfiguration& deployment) {
    const auto& app = config_.embedded_runtime;
    if (!deployment.release && runtime_matches(deployment)) {
      auto read = blocking([&app] { return app->current_manifest(); });
      auto manifest = co_await std::move(read);
      if (!manifest) co_return unexpected(std::move(manifest).error());
      if (*manifest) {
        WEXO_CO_CHECK(displayed(runtime::validate_runtime_manifest(**manifest)));
        auto request = client_.bootstrap_runtime_release(deployment.deployment_id, std::move(**manifest));
        auto bootstrapped = co_await std::move(request);
        if (!bootstrapped) co_return unexpected(std::move(bootstrapped).error());
        runtime::RuntimeRelease release = std::move(bootstrapped->release).into_release();
        WEXO_CO_CHECK(displayed(release.validate()));
        deployment.release = std::move(release);
      }
    }
    if (!deployment.release) co_return Result<void, std::string>();
    const runtime::RuntimeRelease& release = *deployment.release;
    WEXO_CO_CHECK(displayed(release.validate()));
    auto record = blocking([this, &release] { return store_->install_release(release); });
    auto recorded = co_await std::move(record);
    if (!recorded) co_return recorded;
    if (runtime_matches(deployment)) {
      auto activate = blocking([&app, &release]() -> Result<runtime::RuntimeRelease, RuntimeError> {
        WEXO_CHECK(app->install_release(release));
        return app->activate_release(release.version);
      });
      auto activated = co_await std::move(activate);
      if (!activated) co_return unexpected(std::move(activated).error());
    }
    auto mark = blocking(
        [this, &deployment, &release] { return store_->set_active_release(deployment.project_slug, release.version); });
    auto active = co_await std::move(mark);
    if (!active) co_return active;
    auto report =
        client_.report_runtime_release_applied(deployment.deployment_id, release.version, release.content_hash);
    co_return co_await std::move(report);
  }

  // Up to TRACE_RECORDS_PER_PASS of the deployment's own records, paging past records it does not
  // take (so that records no deployment takes cannot hide newer ones).
  asio::awaitable<Result<std::vector<RuntimeTraceRecord>, std::string>> kept_records(
      const RuntimeDeploymentConfiguration& deployment, const std::optional<EmbeddedRuntimeBinding>& binding) {
    std::vector<RuntimeTraceRecord> kept;
    std::optional<runtime::TraceOutboxPosition> after;
    while (kept.size() < TRACE_RECORDS_PER_PASS) {
      auto read = blocking([this, &after] { return store_->pending_traces_after(after, TRACE_RECORDS_PER_PASS); });
      auto page = co_await std::move(read);
      if (!page) co_return unexpected(std::move(page).error());
      auto selected =
          select_deployment_trace_records(page->records, deployment.deployment_id, deployment.project_slug, binding);
      for (auto& record : selected) {
        if (kept.size() == TRACE_RECORDS_PER_PASS) break;
        kept.push_back(std::move(record));
      }
      if (page->records.size() < TRACE_RECORDS_PER_PASS || !page->last) break;
      after = std::move(page->last);
    }
    co_return kept;
  }

  asio::awaitable<Result<void, std::string>> upload_traces(const RuntimeDeploymentConfiguration& deployment,
                                                           const std::optional<EmbeddedRuntimeBinding>& binding) {
    if (deployment.policies.trace_mode == "off") co_return Result<void, std::string>();
    auto read = kept_records(deployment, binding);
    auto kept = co_await std::move(read);
    if (!kept) co_return unexpected(std::move(kept).error());
    for (std::size_t start = 0; start < kept->size(); start += TRACE_RECORDS_PER_BATCH) {
      const std::size_t end = std::min(kept->size(), start + TRACE_RECORDS_PER_BATCH);
      std::vector<RuntimeTraceRecord> batch(std::make_move_iterator(kept->begin() + static_cast<std::ptrdiff_t>(start)),
                                            std::make_move_iterator(kept->begin() + static_cast<std::ptrdiff_t>(end)));
      for (const RuntimeTraceRecord& record : batch) WEXO_CO_CHECK(displayed(record.validate()));
      auto upload = client_.upload_runtime_traces(deployment.deployment_id, std::move(batch));
      auto uploaded = co_await std::move(upload);
      if (!uploaded) co_return unexpected(std::move(uploaded).error());
      auto acknowledge =
          blocking([this, &uploaded] { return store_->acknowledge_traces(uploaded->accepted_trace_ids); });
      auto acknowledged = co_await std::move(acknowledge);
      if (!acknowledged) co_return acknowledged;
    }
    co_return Result<void, std::string>();
  }

  const gateway::RelaySessionConfig& config_;
  ControlClient client_;
  StoreRef store_;
};

}  // namespace

const RuntimeDeploymentConfiguration* select_embedded_deployment(
    const std::vector<RuntimeDeploymentConfiguration>& deployments, std::string_view runtime_project_id,
    const std::optional<std::string>& app_id, const std::optional<Uuid>& guest_deployment_id) {
  return gateway::select_runtime_deployment(deployments, runtime_project_id, app_id, guest_deployment_id);
}

std::vector<RuntimeTraceRecord> select_deployment_trace_records(const std::vector<RuntimeTraceRecord>& records,
                                                                const Uuid& deployment_id,
                                                                std::string_view project_slug,
                                                                const std::optional<EmbeddedRuntimeBinding>& binding) {
  std::optional<gateway::TraceProjectRekeying> rekeying;
  if (binding)
    rekeying =
        gateway::TraceProjectRekeying{binding->runtime_project_id, binding->deployment_id, binding->project_slug};
  std::vector<RuntimeTraceRecord> kept;
  for (const RuntimeTraceRecord& record : records) {
    if (auto retargeted = gateway::retarget_pending_trace(record, project_slug, deployment_id, rekeying)) {
      kept.push_back(std::move(*retargeted));
    }
  }
  return kept;
}

asio::awaitable<Result<void, std::string>> sync_runtime_configuration(const gateway::RelaySessionConfig& config,
                                                                      const gateway::GatewaySessionRecord& record,
                                                                      ControlClientOptions options) {
  WEXO_CO_TRY(std::string device_token, gateway::require_device_token(record));
  std::optional<std::string> pinned;
  if (config.pinned_certificate) pinned.emplace(config.pinned_certificate->begin(), config.pinned_certificate->end());
  const auto executor = co_await asio::this_coro::executor;
  WEXO_CO_TRY(ControlClient client,
              ControlClient::create(executor, config.server_url, std::move(device_token), std::move(pinned), options));
  auto fetch = client.fetch_runtime_configuration();
  auto fetched = co_await std::move(fetch);
  if (!fetched) co_return unexpected(std::move(fetched).error());
  GatewayRuntimeConfiguration configuration = std::move(fetched).value();
  WEXO_CO_TRY(const std::string gateway_id, gateway::require_gateway_id(record));
  if (configuration.gateway_id != gateway_id) {
    co_return unexpected(std::string("server returned configuration for another Agent Gateway"));
  }
  const std::string store_file = config.runtime_store_file;
  auto open = blocking([&store_file] { return SqliteRuntimeStore::open(store_file); });
  auto opened = co_await std::move(open);
  if (!opened) co_return unexpected(std::move(opened).error());

  std::optional<EmbeddedRuntimeBinding> binding;
  if (const auto& app = config.embedded_runtime) {
    std::optional<Uuid> guest_deployment;
    if (record.guest_app) guest_deployment = record.guest_app->deployment_id;
    const RuntimeDeploymentConfiguration* selected = select_embedded_deployment(
        configuration.deployments, app->project_id(), app_id_hint(config.follow_up), guest_deployment);
    if (!selected && configuration.deployments.size() > 1) {
      co_return unexpected(
          std::string("the embedded runtime is assigned to multiple Apps; pair it with one App again"));
    }
    if (selected) {
      if (config.live_monitor) {
        config.live_monitor->set_deployment_assignment({selected->deployment_id, selected->project_slug});
      }
      binding = EmbeddedRuntimeBinding{app->project_id(), selected->deployment_id, selected->project_slug};
    }
  }
  SyncPass pass(config, std::move(client), std::move(*opened));
  auto run = pass.run(std::move(configuration.deployments), binding);
  co_return co_await std::move(run);
}

}  // namespace wexo::control
