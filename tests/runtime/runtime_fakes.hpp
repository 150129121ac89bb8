#pragma once
// Fakes for runtime tests: a scriptable provider, a persistence whose chosen operations fail, and a
// helper that runs a coroutine to its end on a private io_context.

#include "runtime/in_memory_persistence.hpp"
#include "runtime/provider.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>

namespace wexo::testing {

// Supports the listed capabilities (or every capability when `all` is set); answers with its input.
class FakeProvider final : public runtime::CapabilityProvider {
 public:
  explicit FakeProvider(std::set<std::string> capabilities, bool all = false)
      : capabilities_(std::move(capabilities)), all_(all) {}

  bool supports_capability(std::string_view capability) const override {
    ++questions;
    if (throw_on_question) throw std::runtime_error("provider broke while answering");
    return all_ || capabilities_.contains(std::string(capability));
  }

  boost::asio::awaitable<runtime::ProviderOutcome> invoke(runtime::ProviderRequest request,
                                                          runtime::InvocationCancellation) override {
    co_return runtime::ProviderResponse{std::move(request.data), Json::object(), std::nullopt};
  }

  mutable std::atomic<int> questions{0};
  bool throw_on_question = false;

 private:
  std::set<std::string> capabilities_;
  bool all_;
};

// In-memory persistence whose set_active_release, save_session or append_trace fails with a store
// error while the matching flag is set, and whose append_trace throws while `throw_on_trace` is set.
// It reports that it may block, like a file-backed one.
class FlakyPersistence final : public runtime::RuntimePersistence {
 public:
  std::atomic<bool> fail_activation{false};
  std::atomic<bool> fail_save{false};
  std::atomic<bool> fail_trace{false};
  std::atomic<bool> throw_on_trace{false};

  Result<std::optional<runtime::RuntimeSnapshot>, runtime::RuntimeError> load_session(std::string_view p,
                                                                                      std::string_view s) override {
    return inner_.load_session(p, s);
  }
  Result<void, runtime::RuntimeError> save_session(std::string_view p, std::string_view s,
                                                   const runtime::RuntimeSnapshot& snapshot) override {
    if (fail_save) return unexpected(runtime::RuntimeError::Store("disk full"));
    return inner_.save_session(p, s, snapshot);
  }
  Result<void, runtime::RuntimeError> install_release(const runtime::RuntimeRelease& release) override {
    return inner_.install_release(release);
  }
  Result<std::optional<runtime::RuntimeRelease>, runtime::RuntimeError> load_release(std::string_view p,
                                                                                     std::uint64_t v) override {
    return inner_.load_release(p, v);
  }
  Result<std::vector<runtime::RuntimeRelease>, runtime::RuntimeError> list_releases(std::string_view p) override {
    return inner_.list_releases(p);
  }
  Result<std::optional<std::uint64_t>, runtime::RuntimeError> active_release_version(std::string_view p) override {
    return inner_.active_release_version(p);
  }
  Result<void, runtime::RuntimeError> set_active_release(std::string_view p, std::uint64_t v) override {
    if (fail_activation) return unexpected(runtime::RuntimeError::Store("disk I/O error"));
    return inner_.set_active_release(p, v);
  }
  Result<void, runtime::RuntimeError> save_provider_binding(std::string_view p,
                                                            const runtime::LocalProviderBinding& b) override {
    return inner_.save_provider_binding(p, b);
  }
  Result<std::vector<runtime::LocalProviderBinding>, runtime::RuntimeError> provider_bindings(
      std::string_view p) override {
    return inner_.provider_bindings(p);
  }
  Result<void, runtime::RuntimeError> append_trace(const runtime::RuntimeTraceRecord& r) override {
    if (throw_on_trace) throw std::runtime_error("trace outbox broke");
    if (fail_trace) return unexpected(runtime::RuntimeError::Store("disk full"));
    return inner_.append_trace(r);
  }
  Result<std::vector<runtime::RuntimeTraceRecord>, runtime::RuntimeError> pending_traces(std::size_t limit) override {
    return inner_.pending_traces(limit);
  }
  Result<void, runtime::RuntimeError> acknowledge_traces(std::span<const std::string> ids) override {
    return inner_.acknowledge_traces(ids);
  }

 private:
  runtime::InMemoryRuntimePersistence inner_;
};

// Runs the coroutine on a fresh single-threaded io_context until everything on it is done.
template <class Awaitable>
void run_until_done(boost::asio::io_context& io, Awaitable task) {
  boost::asio::co_spawn(io, std::move(task), [](std::exception_ptr failure) {
    if (failure) std::rethrow_exception(failure);
  });
  io.run();
  io.restart();
}

}  // namespace wexo::testing
