#pragma once
// Whether a candidate's answer to a replayed request does the job of the live baseline answer: the
// shape and contract of the output (text present, tool calls present, requested JSON format
// honoured, vector count, dimension and encoding, transcription not empty), never its wording.
//
//   if (auto verified = verify_candidate_output("chat", request, baseline, candidate); !verified) {
//     // a ContractFailure with verified.error() as its message
//   }

#include <optional>
#include <string>
#include <string_view>

#include "common/json/value.hpp"
#include "common/result.hpp"

namespace wexo::benchmark {

// "chat", "embedding" and "transcription" have their own rules; any other kind passes when the two
// outputs have the same top-level JSON type. The first failed rule is the result.
Result<void, std::string> verify_candidate_output(std::string_view kind, const Json& request, const Json& baseline,
                                                  const Json& candidate);

// The assistant text of a chat output: "/choices/0/message/content", else the member "text". Null
// is the empty text; an array of parts is their texts concatenated (a string part, a part's string
// "text", or its "/text/value"); none when there is no such value or it is a boolean, number or
// object.
std::optional<std::string> chat_output_text(const Json& output);

}  // namespace wexo::benchmark
