#pragma once
// One invocation of an HttpModelProvider: the capability registered under the request's capability
// name turns the input into one HTTP request, and the answer is read, checked and returned.
//
//   kind (events)   label (messages)      path                       input
//   "chat"          "chat completion"     chat/completions           JSON, "stream" forced to false
//   "embedding"     "embedding"           embeddings                 JSON
//   (no events)     "speech synthesis"    text-to-speech/<voice>     JSON, sent unchanged
//   "transcription" "audio transcription" audio/transcriptions       binary, multipart "model" then "file"
//
// Order at the start: an unknown capability (CapabilityNotSupported), then a set cancellation
// (Cancelled), then the input kind (InvalidDefinition "<name> capability requires JSON input" /
// "transcription capability requires binary input"). Later failures are ProviderFailed with the
// provider's name. JSON answers that fail to parse or to pass their checks report the validate
// stage (StageStarted, then StageFailed); a passing answer reports StageStarted and StageCompleted
// with the kind's completion metadata. Transport and HTTP-status failures report nothing.
// Cancellation is checked again after the answer was read and after the response was built.

#include "runtime/provider.hpp"

#include <string>

namespace wexo::runtime {

class HttpModelProvider;

// The provider is borrowed and must outlive the returned task; everything else is owned by it.
boost::asio::awaitable<ProviderOutcome> run_http_capability_call(const HttpModelProvider& provider,
                                                                 std::string capability, InvocationData data,
                                                                 InvocationCancellation cancellation,
                                                                 InvocationObserver observer);

}  // namespace wexo::runtime
