#pragma once
// A chat completion for the mock OpenAI-compatible server to answer with: one assistant message of
// `content`, after `delay`.

#include <chrono>
#include <string>
#include <string_view>

#include "common/json/value.hpp"
#include "common/json/writer.hpp"
#include "tests/support/mock_openai_server.hpp"

namespace wexo::testing {

inline MockReply chat_reply(std::string_view content, std::chrono::milliseconds delay = {}) {
  Json message = Json::object({{"role", "assistant"}, {"content", std::string(content)}});
  Json body = Json::object(
      {{"id", "c-1"},
       {"object", "chat.completion"},
       {"model", "gpt-test"},
       {"choices", Json::array({Json::object({{"index", 0}, {"message", message}, {"finish_reason", "stop"}})})}});
  return MockReply{.body = json::write_json(body), .delay = delay};
}

}  // namespace wexo::testing
