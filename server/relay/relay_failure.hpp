#pragma once
// How a relayed request can fail, and what travels back to the waiting dispatch.

#include <string>

#include "common/json/value.hpp"
#include "common/result.hpp"

namespace wexo::server {

struct RelayFailure {
  enum class Kind {
    unavailable,   // gateway not connected, its queue closed, or its connection ended while waiting
    busy,          // the gateway's outbound queue was full
    idle_timeout,  // the idle deadline passed
    cancelled,     // the caller cancelled the invocation
    failed,        // the gateway answered with an error; `message` is its text
  };
  Kind kind = Kind::unavailable;
  std::string message;

  static RelayFailure unavailable() { return {Kind::unavailable, {}}; }
  static RelayFailure busy() { return {Kind::busy, {}}; }
  static RelayFailure idle_timeout() { return {Kind::idle_timeout, {}}; }
  static RelayFailure cancelled() { return {Kind::cancelled, {}}; }
  static RelayFailure failed(std::string message) { return {Kind::failed, std::move(message)}; }
  friend bool operator==(const RelayFailure&, const RelayFailure&) = default;
};

// The gateway's output JSON, or why there is none.
using RelayResult = Result<Json, RelayFailure>;

}  // namespace wexo::server
