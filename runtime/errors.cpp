/*
 * Turns a RuntimeError into text, in a full and a reduced form. The full form visits the variant
 * with one lambda per alternative. The reduced form puts fixed or shortened wording in place of
 * some alternatives and falls back to the full form for the others. Streaming an error prints the
 * full form, so text meant for the outside has to be asked for explicitly.
 */
#include "runtime/errors.hpp"

#include <ostream>

namespace wexo::runtime {
namespace {

// Merges the call operators of several lambdas into one overload set, from which std::visit picks
// by the alternative's type. An alternative that no lambda accepts is a compile error, so a new
// variant cannot be forgotten in message().
template <typename... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Deduces the base types from the lambdas listed in the braces.
template <typename... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

std::string RuntimeError::message() const {
  using E = RuntimeError;
  return std::visit(
      Overloaded{
          [](const E::InvalidDefinition& e) { return "invalid runtime definition: " + e.detail; },
          [](const E::EndpointNotRegistered& e) { return fmt::format("endpoint {} is not registered", e.endpoint); },
          [](const E::AgentNotRegistered& e) { return fmt::format("agent {} is not registered", e.agent); },
          [](const E::ProviderNotRegistered& e) { return fmt::format("provider {} is not registered", e.provider); },
          [](const E::CapabilityNotSupported& e) {
            return fmt::format("provider {} does not support capability {}", e.provider, e.capability);
          },
          [](const E::IdleTimeout& e) { return fmt::format("agent invocation was idle for {} ms", e.limit_ms); },
          [](const E::Cancelled&) { return std::string("agent invocation was cancelled"); },
          [](const E::ProviderUnavailable& e) { return "provider is not available: " + e.detail; },
          [](const E::Busy& e) { return "runtime is busy: " + e.detail; },
          [](const E::ProviderFailed& e) { return fmt::format("provider {} failed: {}", e.provider, e.message); },
          [](const E::Store& e) { return "runtime store failed: " + e.detail; },
          [](const E::Snapshot& e) { return "runtime snapshot failed: " + e.detail; },
          [](const E::EffectLimitExceeded& e) { return fmt::format("runtime effect limit {} was exceeded", e.limit); },
          [](const E::InvocationNotFound& e) { return fmt::format("invocation {} was not found", e.invocation); },
          [](const E::Internal&) { return std::string("runtime internal error"); },
      },
      variant_);
}

std::string RuntimeError::public_message() const {
  using E = RuntimeError;
  if (is<E::ProviderUnavailable>()) return "provider is not available";
  if (is<E::Busy>()) return "runtime is busy";
  if (const auto* failed = get_if<E::ProviderFailed>()) {
    return fmt::format("provider {} request failed", failed->provider);
  }
  if (is<E::Store>()) return "runtime state could not be persisted";
  if (is<E::Snapshot>()) return "runtime snapshot is invalid";
  // Whatever has no branch above is shown in full, payload included; a new variant with a private
  // payload therefore needs its own branch here.
  return message();
}

std::ostream& operator<<(std::ostream& out, const RuntimeError& error) { return out << error.message(); }

}  // namespace wexo::runtime
