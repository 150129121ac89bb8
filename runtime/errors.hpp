#pragma once
// RuntimeError: the one error of the embedded runtime. Every fallible runtime operation yields its
// value or one of these fifteen variants.
//
// Two renderings:
//   message()         the full text, for logs and local diagnostics ("provider local failed: HTTP 503");
//   public_message()  the text allowed to leave the runtime; it hides provider availability details,
//                     why the runtime is busy, what a provider answered, store and snapshot failures
//                     ("provider local request failed").
// Payloads are inserted verbatim (no quoting, trimming or escaping); numbers in plain decimal.
//
//   Result<void, RuntimeError> f() { return unexpected(RuntimeError::ProviderNotRegistered("p1")); }
//   if (auto* failed = error.get_if<RuntimeError::ProviderFailed>()) use(failed->provider);

#include <cstdint>
#include <iosfwd>
#include <string>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

namespace wexo::runtime {

namespace detail {
template <typename V, typename Variant>
struct is_alternative : std::false_type {};
template <typename V, typename... A>
struct is_alternative<V, std::variant<A...>> : std::bool_constant<(std::is_same_v<V, A> || ...)> {};
}  // namespace detail

class RuntimeError {
 public:
  // A manifest, release, identifier, definition or input that breaks a rule; the detail names it.
  struct InvalidDefinition {
    explicit InvalidDefinition(std::string detail) : detail(std::move(detail)) {}
    std::string detail;
    bool operator==(const InvalidDefinition&) const = default;
  };
  struct EndpointNotRegistered {
    explicit EndpointNotRegistered(std::string endpoint) : endpoint(std::move(endpoint)) {}
    std::string endpoint;
    bool operator==(const EndpointNotRegistered&) const = default;
  };
  struct AgentNotRegistered {
    explicit AgentNotRegistered(std::string agent) : agent(std::move(agent)) {}
    std::string agent;
    bool operator==(const AgentNotRegistered&) const = default;
  };
  struct ProviderNotRegistered {
    explicit ProviderNotRegistered(std::string provider) : provider(std::move(provider)) {}
    std::string provider;
    bool operator==(const ProviderNotRegistered&) const = default;
  };
  struct CapabilityNotSupported {
    CapabilityNotSupported(std::string provider, std::string capability)
        : provider(std::move(provider)), capability(std::move(capability)) {}
    std::string provider;
    std::string capability;
    bool operator==(const CapabilityNotSupported&) const = default;
  };
  // No sign of provider activity for the endpoint's idle limit (the payload, in milliseconds).
  struct IdleTimeout {
    explicit IdleTimeout(std::uint64_t limit_ms) : limit_ms(limit_ms) {}
    std::uint64_t limit_ms;
    bool operator==(const IdleTimeout&) const = default;
  };
  struct Cancelled {
    bool operator==(const Cancelled&) const = default;
  };
  // Hidden in public: the provider cannot be reached at all.
  struct ProviderUnavailable {
    explicit ProviderUnavailable(std::string detail) : detail(std::move(detail)) {}
    std::string detail;
    bool operator==(const ProviderUnavailable&) const = default;
  };
  // Hidden in public: the runtime refuses new work; the detail says why.
  struct Busy {
    explicit Busy(std::string detail) : detail(std::move(detail)) {}
    std::string detail;
    bool operator==(const Busy&) const = default;
  };
  // The provider was reached and the call failed; the message (hidden in public) is its explanation.
  struct ProviderFailed {
    ProviderFailed(std::string provider, std::string message)
        : provider(std::move(provider)), message(std::move(message)) {}
    std::string provider;
    std::string message;
    bool operator==(const ProviderFailed&) const = default;
  };
  // Hidden in public: the persistence layer failed.
  struct Store {
    explicit Store(std::string detail) : detail(std::move(detail)) {}
    std::string detail;
    bool operator==(const Store&) const = default;
  };
  // Hidden in public: a snapshot or a manifest encoding could not be produced or read.
  struct Snapshot {
    explicit Snapshot(std::string detail) : detail(std::move(detail)) {}
    std::string detail;
    bool operator==(const Snapshot&) const = default;
  };
  struct EffectLimitExceeded {
    explicit EffectLimitExceeded(std::uint64_t limit) : limit(limit) {}
    std::uint64_t limit;
    bool operator==(const EffectLimitExceeded&) const = default;
  };
  struct InvocationNotFound {
    explicit InvocationNotFound(std::string invocation) : invocation(std::move(invocation)) {}
    std::string invocation;
    bool operator==(const InvocationNotFound&) const = default;
  };
  // A broken internal invariant, every poisoned lock included.
  struct Internal {
    bool operator==(const Internal&) const = default;
  };

  using Variant = std::variant<InvalidDefinition, EndpointNotRegistered, AgentNotRegistered, ProviderNotRegistered,
                               CapabilityNotSupported, IdleTimeout, Cancelled, ProviderUnavailable, Busy,
                               ProviderFailed, Store, Snapshot, EffectLimitExceeded, InvocationNotFound, Internal>;

  // From any one variant: RuntimeError e = RuntimeError::Cancelled();
  template <typename V>
  requires detail::is_alternative<std::remove_cvref_t<V>, Variant>::value RuntimeError(V&& variant)
      : variant_(std::forward<V>(variant)) {}

  const Variant& variant() const { return variant_; }
  template <typename V>
  bool is() const {
    return std::holds_alternative<V>(variant_);
  }
  template <typename V>
  const V* get_if() const {
    return std::get_if<V>(&variant_);
  }

  // The full message ("provider {} failed: {}").
  std::string message() const;
  // The message allowed to leave the runtime.
  std::string public_message() const;

  bool operator==(const RuntimeError&) const = default;

 private:
  Variant variant_;
};

// The full message; lets tests and logs print the value.
std::ostream& operator<<(std::ostream& out, const RuntimeError& error);

// Shorthand for the most common failure: RuntimeError::InvalidDefinition with `detail`.
inline RuntimeError invalid_definition(std::string detail) {
  return RuntimeError::InvalidDefinition(std::move(detail));
}

}  // namespace wexo::runtime

// fmt::format("{}", error) writes the full message.
template <>
struct fmt::formatter<wexo::runtime::RuntimeError> : fmt::formatter<std::string> {
  template <typename Context>
  auto format(const wexo::runtime::RuntimeError& error, Context& ctx) const {
    return fmt::formatter<std::string>::format(error.message(), ctx);
  }
};
