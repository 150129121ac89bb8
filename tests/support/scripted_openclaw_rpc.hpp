#pragma once
// The WebSocket RPC side of the OpenClaw stand-in (ScriptedOpenClawGateway::rpc()), written from
// the gateway's protocol: an upgrade at "/" gets the scripted frames before the challenge, then the
// "connect.challenge" event, and every request frame ({"type":"req","id","method","params"}) an
// answer: the next scripted one of its method, else the stand-in's own from its agents, files and
// tools catalog.
//
//   gateway.rpc().set_files("main", {{"SOUL.md", "be kind"}, {"USER.md", std::nullopt, true}});
//   gateway.rpc().script("agents.list", {OpenClawRpcSend::text(rpc_error("nope"))});
//   ... connect a client to ws://127.0.0.1:<port>/ ...
//   gateway.rpc().connects()[0].proof_valid, gateway.rpc().methods_called()
//
// Its own answers: "connect" -> hello {"protocol":4,"features":{"methods":[advertised]}} (or the
// set hello payload); "agents.list" -> {"agents": agents}; "agents.files.list" -> {"files": [...]}
// without contents; "agents.files.get" -> {"file": ...} with the content (an error for an unknown
// name); "agents.files.set" -> stores the content and answers {"file": ...}, or the error set with
// fail_set for that name; "tools.catalog" -> the catalog payload; other methods an error. The
// connect request's device proof is checked: the device id is the SHA-256 of the public key, the
// nonce is the one sent, and the Ed25519 signature verifies over the v3 device-auth text.

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/json/value.hpp"
#include "common/net/websocket.hpp"

namespace wexo::testing {

// One message of a scripted answer; "{id}" in its data becomes the request's id.
struct OpenClawRpcSend {
  enum class Kind { text, binary, ping, close };
  Kind kind = Kind::text;
  std::string data;

  static OpenClawRpcSend text(std::string data) { return {Kind::text, std::move(data)}; }
  static OpenClawRpcSend binary(std::string data) { return {Kind::binary, std::move(data)}; }
  static OpenClawRpcSend ping(std::string data) { return {Kind::ping, std::move(data)}; }
  static OpenClawRpcSend close() { return {Kind::close, {}}; }
};
// The whole answer to one request; empty: the request is never answered.
using OpenClawRpcAnswer = std::vector<OpenClawRpcSend>;

// A response frame for the request "{id}".
std::string rpc_ok(std::string_view payload_json);
// A refused response; `code` and `request_id` go into "error.details" when given.
std::string rpc_error(std::string_view message, std::optional<std::string> code = std::nullopt,
                      std::optional<std::string> request_id = std::nullopt);
// An event frame.
std::string rpc_event(std::string_view event, std::string_view payload_json);

struct OpenClawRpcFile {
  std::string name;
  std::optional<std::string> content;  // none: listed with "content" left out of get answers
  bool missing = false;
  bool content_in_list = false;  // the "agents.files.list" entry carries the content too
};

struct OpenClawRpcConnect {
  Json params;
  std::string id;
  bool proof_valid = false;
  std::string signed_text;  // the v3 text the stand-in checked the signature over
};

class ScriptedOpenClawRpc {
 public:
  // Every method the client uses.
  static std::vector<std::string> all_methods();

  ScriptedOpenClawRpc();
  ~ScriptedOpenClawRpc();
  ScriptedOpenClawRpc(const ScriptedOpenClawRpc&) = delete;
  ScriptedOpenClawRpc& operator=(const ScriptedOpenClawRpc&) = delete;

  // Handshake.
  void set_before_challenge(std::vector<OpenClawRpcSend> sends);
  void set_nonce(std::optional<std::string> nonce);  // none: no challenge is sent
  void set_methods(std::vector<std::string> methods);
  void set_hello(std::string payload_json);  // replaces the default hello payload
  // Queues an answer for the next request of `method` ("connect" included).
  void script(std::string method, OpenClawRpcAnswer answer);

  // The data behind the stand-in's own answers.
  void set_agents(std::string agents_json);  // the "agents" array
  void set_files(std::string agent_id, std::vector<OpenClawRpcFile> files);
  std::vector<OpenClawRpcFile> files(std::string_view agent_id) const;
  void set_tools_catalog(std::string payload_json);
  // Every "agents.files.set" of this name is refused with `message`.
  void fail_set(std::string name, std::string message);

  // What happened, in arrival order.
  std::vector<Json> requests() const;
  std::vector<std::string> methods_called() const;
  std::vector<OpenClawRpcConnect> connects() const;
  std::vector<std::string> pongs() const;
  std::size_t closes_received() const;
  std::size_t sessions_started() const;
  std::size_t sessions_ended() const;
  // Waits until `done(*this)` holds, checking on every recorded event; false on timeout.
  bool wait_until(const std::function<bool(const ScriptedOpenClawRpc&)>& done,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  // The upgrade's session (ScriptedOpenClawGateway hands upgrades at "/" to it).
  boost::asio::awaitable<void> serve(net::WebSocket socket);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace wexo::testing
