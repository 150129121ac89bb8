#pragma once
// One request to the built program over loopback HTTP, for the tests that run it: the answer's status
// and body, and the body read as JSON when it is JSON (null otherwise).

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/json/reader.hpp"
#include "common/json/value.hpp"
#include "common/net/http_client.hpp"
#include "tests/support/test_io.hpp"

namespace wexo::testing {

struct ProgramAnswer {
  int status = 0;
  std::string body;
  Json json;

  // The members of an error body.
  std::string code() const { return json["error"]["code"].get<std::string>(); }
  std::string message() const { return json["error"]["message"].get<std::string>(); }
};

// `body` goes as application/json; `authorization` is the whole header value; `headers` are added as
// given. Throws when no answer came.
inline ProgramAnswer call_program(TestIo& io, net::HttpClient& client, std::string method, std::string url,
                                  const std::optional<std::string>& body,
                                  const std::optional<std::string>& authorization,
                                  const std::vector<std::pair<std::string, std::string>>& headers = {}) {
  net::HttpClientRequest request{.method = std::move(method), .url = std::move(url)};
  if (body) request = net::HttpClientRequest::json(request.method, request.url, *body);
  if (authorization) request.headers.add("Authorization", *authorization);
  for (const auto& [name, value] : headers) request.headers.add(name, value);
  auto response = io.run(client.send(std::move(request)));
  if (!response) throw std::runtime_error("request failed: " + response.error().message);
  ProgramAnswer answer{response->status, response->body, Json()};
  if (auto parsed = json::read_json(response->body)) answer.json = std::move(parsed).value();
  return answer;
}

}  // namespace wexo::testing
