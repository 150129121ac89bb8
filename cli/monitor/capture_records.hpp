#pragma once
// The records of the optimization capture corpus: the messages the invocation path sends to the
// capture worker, a capture waiting for its response, an admitted capture, the note that says why
// a route has no capture, and the provider entry a replay runs against.
//
// Route key: the capture's route agent id (the binding id, hyphenated lower case), one NUL, then
// its capability (composite_key). Route plans are keyed by the route agent id alone.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>

#include "common/uuid.hpp"
#include "gateway/relay/agent_gateway_provider.hpp"

namespace wexo::cli {

using gateway::SharedJson;

// What a replay runs against: one configured provider and what the agents filed under its key say.
struct CorpusProvider {
  std::string name;                          // the first descriptor's name
  std::optional<std::string> provider_type;  // the first "localProviderType" text
  gateway::AgentGatewayProviderRef provider;
  std::set<std::string> capabilities;  // the metadata "capabilities" texts
  std::set<std::string> models;
  std::set<std::string> replay_capabilities;  // the supported capability kinds
  bool local = false;                         // configured as a local candidate
  std::set<std::string> local_capabilities;   // the kinds whose local execution the provider declares
};

using CorpusProviders = std::map<std::string, CorpusProvider>;  // by provider key

struct PendingCapture {
  std::string route_agent_id;
  std::string extra;   // the agent name
  std::string detail;  // the provider key that served it live
  std::string capability;
  SharedJson attributes;  // the agent attributes
  SharedJson request;
  std::uint64_t timing_ms = 0;       // the replay time-out
  std::uint64_t reserved_bytes = 0;  // the encoded size of attributes and request
};

struct AdmittedCapture {
  std::string route_agent_id;
  std::string extra;
  std::string detail;
  std::string capability;
  std::chrono::milliseconds timing{1};  // never below 1 ms
  SharedJson attributes;
  SharedJson request;
  SharedJson response;  // the live successful output
  std::uint64_t sequence = 0;
  std::uint64_t size_bytes = 0;
};

struct CaptureNote {
  std::string route_agent_id;
  std::string capability;
  std::string detail;
  std::string message;

  friend bool operator==(const CaptureNote&, const CaptureNote&) = default;
};

using AdmittedCaptures = std::map<std::string, AdmittedCapture>;  // by route key
using CaptureNotes = std::map<std::string, CaptureNote>;          // by route key

namespace capture_message {

// Request and response values are never null.
struct Begin {
  std::string extra;
  std::string detail;
  std::string capability;
  SharedJson attributes;
  SharedJson request;
  std::uint64_t generation = 0;
  Uuid invocation_id;
  Uuid route_agent_id;
  std::uint64_t timing_ms = 0;
};
struct Complete {
  std::uint64_t generation = 0;
  Uuid invocation_id;
  SharedJson response;  // none: the invocation gave no output
  bool failed = false;
};
struct Cancel {
  Uuid invocation_id;
  std::uint64_t generation = 0;
};

}  // namespace capture_message

// One message of the bounded capture queue.
using CaptureMessage = std::variant<capture_message::Begin, capture_message::Complete, capture_message::Cancel>;

}  // namespace wexo::cli
