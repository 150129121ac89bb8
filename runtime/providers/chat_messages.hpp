#pragma once
// The system message that a chat capability's configuration lays over a chat completion request.
//
//   config {"systemPrompt":" be brief ","files":{"b.md":"B","a.md":" A ","n":3}}
//   -> messages[0] = {"role":"system","content":"be brief\n\n# a.md\n\nA\n\n# b.md\n\nB"}

#include "common/json/value.hpp"
#include "common/result.hpp"

#include <string>

namespace wexo::runtime {

// The text built from `config`: its trimmed "systemPrompt" when not blank, then for every member of
// its "files" object, in ascending name order, whose value is a non-blank string: "# <name>\n\n"
// and the trimmed text; the parts joined by "\n\n". Empty when nothing applies.
std::string chat_system_text(const Json& config);

// Inserts {"role":"system","content":chat_system_text(config)} before every message of `body`
// when that text is not empty; otherwise leaves `body` unchanged. `body` must be an object ("chat
// completion request must be an object") and, when a message is inserted, its "messages" an array
// ("chat completion messages must be an array").
Result<void, std::string> build_chat_messages(Json& body, const Json& config);

}  // namespace wexo::runtime
