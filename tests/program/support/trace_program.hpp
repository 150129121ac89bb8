#pragma once
// The built program as a Server for the trace route tests: Apps, profiles, endpoints, project keys,
// gateway session rows and traces written through the Database trace writes of the test's own handle,
// with their creation times set where a test needs them.

#include <optional>
#include <string>
#include <vector>

#include "common/json/reader.hpp"
#include "common/json/writer.hpp"
#include "server/db/profile_rows.hpp"
#include "server/db/query.hpp"
#include "server/db/trace_rows.hpp"
#include "tests/program/support/app_program.hpp"

namespace wexo::testing {

// What a test trace is made of; every member has a plain default.
struct TraceSpec {
  std::optional<Uuid> profile_id;
  std::optional<Uuid> endpoint_id;
  std::optional<Uuid> gateway_session_id;
  std::optional<std::string> capability_kind = std::string("chat");
  Json request = Json::object();
  std::optional<Timestamp> created_at;  // none: now
  bool root_span = true;
};

struct MadeTrace {
  Uuid id;
  Uuid request_id;
  std::optional<Uuid> root_span_id;
};

class TraceProgramTest : public AppProgramTest {
 protected:
  using AppProgramTest::AppProgramTest;

  MadeTrace add_trace(const Uuid& app, TraceSpec spec = {}) {
    server::db::NewEndpointTrace trace{.request_id = Uuid::new_v4(),
                                       .endpoint_id = spec.endpoint_id,
                                       .project_id = app,
                                       .gateway_session_id = spec.gateway_session_id,
                                       .profile_id = spec.profile_id,
                                       .operation = "chat.completions",
                                       .provider_key = "openai",
                                       .capability_kind = spec.capability_kind,
                                       .request = spec.request};
    auto inserted = io_.run(db_->insert_endpoint_trace(trace));
    if (!inserted) throw std::runtime_error("insert_endpoint_trace: " + inserted.error().debug());
    MadeTrace made{*inserted, trace.request_id, std::nullopt};
    if (spec.created_at) set_created_at(made.id, *spec.created_at);
    if (spec.root_span) {
      server::db::NewTraceSpan root{.id = Uuid::new_v4(),
                                    .trace_id = made.id,
                                    .name = "chat.completions",
                                    .kind = "invocation",
                                    .observation_type = "span"};
      auto span = io_.run(db_->insert_trace_span(root));
      if (!span) throw std::runtime_error("insert_trace_span: " + span.error().debug());
      made.root_span_id = *span;
    }
    return made;
  }
  void set_created_at(const Uuid& trace, Timestamp at) {
    static constexpr sql::Statement q =
        sql::Statement::both("UPDATE endpoint_traces SET created_at = $2 WHERE id = $1");
    exec(q, trace, at);
  }
  // A session row of `gateway_id` connected at `connected_at`; its session id.
  // A gateway has at most one "connected" session.
  Uuid add_session(const std::string& gateway_id, const std::string& metadata, Timestamp connected_at,
                   const std::string& status = "connected") {
    static constexpr sql::Statement q = sql::Statement::both(
        "INSERT INTO agent_gateway_sessions (id, gateway_id, session_id, status, agents, metadata, connected_at, "
        "last_seen_at) VALUES ($1, $2, $3, $4, $5, $6, $7, $7)");
    const Uuid session = Uuid::new_v4();
    exec(q, Uuid::new_v4(), gateway_id, session, status, Json::array(), json::read_json(metadata).value(),
         connected_at);
    return session;
  }
  Uuid add_profile(const Uuid& app, const std::string& slug) {
    const Uuid id = Uuid::new_v4();
    auto made = io_.run(db_->create_profile(id, app, slug, "Profile " + slug, std::nullopt));
    if (!made) throw std::runtime_error("create_profile: " + made.error().debug());
    return id;
  }
  // An endpoint of `profile` made through the global routes; its id.
  Uuid add_endpoint(const Uuid& profile, const std::string& slug) {
    const Answer binding = call("POST", "/v1/bindings",
                                R"({"profileId":")" + profile.to_string() +
                                    R"(","provider":"openclaw","gatewayId":"gw-bind","agentId":"main"})");
    if (binding.status != 201) throw std::runtime_error("binding: " + binding.body);
    const Answer endpoint =
        call("POST", "/v1/endpoints",
             R"({"name":"Endpoint )" + slug + R"(","slug":")" + slug + R"(","profileId":")" + profile.to_string() +
                 R"(","bindingId":")" + binding.json["binding"]["id"].get<std::string>() + "\"}");
    if (endpoint.status != 200) throw std::runtime_error("endpoint: " + endpoint.body);
    return Uuid::parse(endpoint.json["endpoint"]["id"].get<std::string>()).value();
  }
  // A project key of `app` made with the admin key; `extra` adds members to the create body. Its
  // "Bearer " header value.
  std::string add_key(const Uuid& app, const std::string& extra = "") {
    const Answer made = call("POST", "/v1/api-keys", R"({"projectId":")" + app.to_string() + "\"" + extra + "}");
    if (made.status != 201) throw std::runtime_error("api key: " + made.body);
    return "Bearer " + made.json["apiKey"]["key"].get<std::string>();
  }
  // Whether the body is written with every object's keys in ascending byte order (the project's
  // writer orders a parsed value that way).
  static bool in_byte_order(const Answer& answer) { return json::write_json(answer.json) == answer.body; }
};

}  // namespace wexo::testing
