/*
 * Plays the server end of a JSON RPC session over a WebSocket and records what the client sends.
 * For each socket serve_session() sends the greeting and the challenge, then loops: receive a
 * frame, record it, ask State::answer_for() for the answer and send that before the next receive.
 * Answers are frame texts holding an "{id}" placeholder, which send_all() fills in just before
 * sending. Test threads and sessions meet in State under one mutex, and recorded events wake
 * wait_until(). The greeting and nonce are read once as a session starts, so set them before the
 * client connects.
 */
#include "tests/support/scripted_openclaw_rpc.hpp"

#include <cctype>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "common/crypto/ed25519.hpp"
#include "common/crypto/sha.hpp"
#include "common/encoding/base64.hpp"
#include "common/encoding/hex.hpp"
#include "common/json/member.hpp"
#include "common/json/pointer.hpp"
#include "common/json/reader.hpp"
#include "common/json/writer.hpp"

namespace wexo::testing {
namespace {

namespace asio = boost::asio;

// Throws on bad JSON, so a mistake in a test's data shows up in the setter call that passed it and
// not later inside a session.
Json parsed(std::string_view text) {
  auto value = json::read_json(text);
  if (!value) throw std::runtime_error("OpenClaw stand-in: bad scripted JSON: " + value.error().text());
  return std::move(value).value();
}

// An absent member and one that is not a string both give "", so callers cannot tell them from an
// empty string.
std::string text_at(const Json& value, std::string_view pointer) {
  const Json* member = json::find_pointer(value, pointer);
  return member != nullptr && member->is_string() ? member->get<std::string>() : std::string();
}

std::string replace_id(std::string data, std::string_view id) {
  // The search goes on behind the inserted id, so an id that itself contains "{id}" is not
  // expanded again and the loop ends. With id "7", {"id":"{id}"} becomes {"id":"7"}.
  for (std::size_t at = data.find("{id}"); at != std::string::npos; at = data.find("{id}", at + id.size())) {
    data.replace(at, 4, id);
  }
  return data;
}

Json file_json(const OpenClawRpcFile& file, bool with_content) {
  Json out = {{"name", file.name}, {"missing", file.missing}};
  // The size is in bytes and is sent even when the content is held back: "be kind" lists as size
  // 7. A file without content has neither member.
  if (file.content) out["size"] = json::json_unsigned(file.content->size());
  if (with_content && file.content) out["content"] = *file.content;
  return out;
}

// The v3 device-auth text as the gateway rebuilds it from the connect parameters.
std::string signed_text_of(const Json& params) {
  // Only the platform is lowercased, "Linux" to "linux"; the other fields enter the text exactly
  // as sent. The cast to unsigned char is needed because tolower() is undefined for negative
  // values.
  std::string platform = text_at(params, "/client/platform");
  for (char& c : platform) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Scopes are joined in the order sent, since another order would give other bytes and the
  // signature would not verify.
  std::string scopes;
  if (const Json* list = json::find_member(params, "scopes"); list != nullptr && list->is_array()) {
    for (const Json& scope : *list) {
      if (!scopes.empty()) scopes += ',';
      if (scope.is_string()) scopes += scope.get<std::string>();
    }
  }
  // A signedAt that is absent or no unsigned number leaves its field empty. Device "d1", client
  // "c", mode "m", role "r", scopes a and b, signedAt 5, token "t", nonce "nonce-1" and platform
  // "Linux" give "v3|d1|c|m|r|a,b|5|t|nonce-1|linux|", where the closing bar leaves an empty last
  // field.
  const Json* signed_at = json::find_pointer(params, "/device/signedAt");
  return "v3|" + text_at(params, "/device/id") + "|" + text_at(params, "/client/id") + "|" +
         text_at(params, "/client/mode") + "|" + text_at(params, "/role") + "|" + scopes + "|" +
         (signed_at != nullptr && signed_at->is_number_unsigned() ? std::to_string(signed_at->get<std::uint64_t>())
                                                                  : "") +
         "|" + text_at(params, "/auth/token") + "|" + text_at(params, "/device/nonce") + "|" + platform + "|";
}

// `text` must come from signed_text_of() on the same params: it contains the device nonce, so the
// signature is tied to the nonce compared first.
bool proof_verifies(const Json& params, std::string_view nonce, const std::string& text) {
  // The client signs and sends the challenge's nonce trimmed.
  const auto first = nonce.find_first_not_of(" \t\r\n");
  // An all-blank nonce becomes empty here, as substr() would throw on npos. For " n1 " the first
  // and last kept positions are 1 and 2, so the length is 2 - 1 + 1 = 2.
  nonce = first == std::string_view::npos ? std::string_view()
                                          : nonce.substr(first, nonce.find_last_not_of(" \t\r\n") - first + 1);
  if (text_at(params, "/device/nonce") != nonce) return false;
  auto key = base64_decode(text_at(params, "/device/publicKey"), Base64::url_safe_no_pad);
  auto signature = base64_decode(text_at(params, "/device/signature"), Base64::url_safe_no_pad);
  // An Ed25519 public key is 32 bytes long; other lengths are refused before hashing or verifying.
  if (!key || !signature || key->size() != 32) return false;
  // Ties the id to the key; a good signature alone would not show that the two belong together.
  if (hex_encode(crypto::sha256(*key)) != text_at(params, "/device/id")) return false;
  return crypto::ed25519_verify(*key, as_bytes(text), *signature);
}

}  // namespace

// The payload is pasted in unparsed, so it has to be one complete JSON value. An "{id}" inside it
// is replaced on sending as well.
std::string rpc_ok(std::string_view payload_json) {
  return R"({"type":"res","id":"{id}","ok":true,"payload":)" + std::string(payload_json) + "}";
}

std::string rpc_error(std::string_view message, std::optional<std::string> code,
                      std::optional<std::string> request_id) {
  // The message goes through the JSON writer, so quotes in it are escaped. "details" comes into
  // being only when a code or request id is given.
  Json error = {{"message", std::string(message)}};
  if (code) error["details"]["code"] = *code;
  if (request_id) error["details"]["requestId"] = *request_id;
  return R"({"type":"res","id":"{id}","ok":false,"error":)" + json::write_json(error) + "}";
}

std::string rpc_event(std::string_view event, std::string_view payload_json) {
  return R"({"type":"event","event":")" + std::string(event) + R"(","payload":)" + std::string(payload_json) + "}";
}

// Also the default list advertised in the hello. A method added here needs a branch in
// own_answer(), or it is advertised and then refused as unknown.
std::vector<std::string> ScriptedOpenClawRpc::all_methods() {
  return {"agents.list", "agents.files.list", "agents.files.get", "agents.files.set", "tools.catalog"};
}

// Each session holds this by shared_ptr, so it outlives the ScriptedOpenClawRpc while a session
// still runs. The first group of fields is what tests set up, the second what sessions record; the
// mutex guards both.
struct ScriptedOpenClawRpc::State {
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<OpenClawRpcSend> before_challenge;
  std::optional<std::string> nonce = "nonce-1";
  std::vector<std::string> methods = all_methods();
  // Once set, it is sent as it stands and `methods` no longer has an effect.
  std::optional<std::string> hello;
  std::map<std::string, std::deque<OpenClawRpcAnswer>> scripts;
  Json agents = parsed(R"([{"id":"main","name":"Main"}])");
  // std::less<> lets files() look up a string_view without building a string.
  std::map<std::string, std::vector<OpenClawRpcFile>, std::less<>> files;
  Json tools_catalog = parsed(R"({"agentId":"main","groups":[]})");
  // Keyed by file name alone, so a failure applies to that name under every agent, and it is not
  // used up.
  std::map<std::string, std::string> failing_sets;

  std::vector<Json> requests;
  std::vector<OpenClawRpcConnect> connects;
  std::vector<std::string> pongs;
  std::size_t closes = 0;
  std::size_t sessions_started = 0;
  std::size_t sessions_ended = 0;

  // `change` runs under the lock and must not call anything that locks the mutex again. The notify
  // comes after the unlock so that a woken waiter does not run straight into a held lock.
  void note(auto&& change) {
    {
      std::lock_guard lock(mutex);
      change();
    }
    changed.notify_all();
  }

  // Needs the lock held by the caller. The list only advertises: a method left out by
  // set_methods() is still answered when called.
  std::string hello_payload() const {
    if (hello) return *hello;
    Json methods_json = Json::array();
    for (const auto& method : methods) methods_json.push_back(method);
    return R"({"type":"hello-ok","protocol":4,"features":{"methods":)" + json::write_json(methods_json) +
           R"(,"events":["connect.challenge"]}})";
  }

  // The stand-in's own answer (under the lock).
  OpenClawRpcAnswer own_answer(const std::string& method, const Json& params) {
    const std::string agent = text_at(params, "/agentId");
    const std::string name = text_at(params, "/name");
    // An agent not seen before gets an empty entry, so listing its files gives an empty array and
    // not an error.
    auto& agent_files = files[agent];
    auto find_file = [&]() -> OpenClawRpcFile* {
      // Searches from the back, so of several files with the same name the last one is read and
      // written, while the list shows them all.
      for (auto it = agent_files.rbegin(); it != agent_files.rend(); ++it) {
        if (it->name == name) return &*it;
      }
      return nullptr;
    };
    // The hello is sent whether or not the device proof held; the verdict is only recorded in
    // connects(). To refuse a client, script an answer for "connect".
    if (method == "connect") return {OpenClawRpcSend::text(rpc_ok(hello_payload()))};
    if (method == "agents.list") return {OpenClawRpcSend::text(rpc_ok(json::write_json(Json{{"agents", agents}})))};
    if (method == "tools.catalog") return {OpenClawRpcSend::text(rpc_ok(json::write_json(tools_catalog)))};
    if (method == "agents.files.list") {
      Json list = Json::array();
      for (const auto& file : agent_files) list.push_back(file_json(file, file.content_in_list));
      return {OpenClawRpcSend::text(rpc_ok(json::write_json(Json{{"agentId", agent}, {"files", list}})))};
    }
    if (method == "agents.files.get") {
      // A file marked missing is still found and answered with "missing": true; only a name not in
      // the list is an error.
      const OpenClawRpcFile* file = find_file();
      if (file == nullptr) return {OpenClawRpcSend::text(rpc_error("unknown file " + name))};
      return {
          OpenClawRpcSend::text(rpc_ok(json::write_json(Json{{"agentId", agent}, {"file", file_json(*file, true)}})))};
    }
    if (method == "agents.files.set") {
      // Checked before the file is looked up, so a refused set neither creates nor changes it.
      if (auto failing = failing_sets.find(name); failing != failing_sets.end()) {
        return {OpenClawRpcSend::text(rpc_error(failing->second))};
      }
      OpenClawRpcFile* file = find_file();
      if (file == nullptr) file = &agent_files.emplace_back(OpenClawRpcFile{name});
      // A request without string content stores "", and the file then counts as present with size
      // 0.
      file->content = text_at(params, "/content");
      file->missing = false;
      return {OpenClawRpcSend::text(
          rpc_ok(json::write_json(Json{{"ok", true}, {"agentId", agent}, {"file", file_json(*file, true)}})))};
    }
    return {OpenClawRpcSend::text(rpc_error("unknown method: " + method))};
  }

  // Picks the answer under the lock and returns it, so that sending happens without the lock. A
  // scripted answer is used once and replaces the built-in one entirely: a scripted
  // "agents.files.set" stores nothing. An empty scripted answer still counts, so
  // script("agents.list", {}) leaves the next such request unanswered and the one after it is
  // answered as usual.
  OpenClawRpcAnswer answer_for(const std::string& method, const Json& params) {
    std::lock_guard lock(mutex);
    auto& queue = scripts[method];
    if (!queue.empty()) {
      OpenClawRpcAnswer answer = std::move(queue.front());
      queue.pop_front();
      return answer;
    }
    return own_answer(method, params);
  }
};

namespace {

// `socket` and `id` are only referred to, so they must stay alive until the awaitable has
// finished. Each send is awaited before the next, which keeps the scripted order, and send results
// are ignored.
asio::awaitable<void> send_all(net::WebSocket& socket, std::vector<OpenClawRpcSend> sends, std::string_view id) {
  for (auto& send : sends) {
    std::string data = replace_id(std::move(send.data), id);
    switch (send.kind) {
      case OpenClawRpcSend::Kind::text: (void)co_await socket.send_text(std::move(data)); break;
      case OpenClawRpcSend::Kind::binary: (void)co_await socket.send_binary(std::move(data)); break;
      case OpenClawRpcSend::Kind::ping: (void)co_await socket.send_ping(std::move(data)); break;
      case OpenClawRpcSend::Kind::close: (void)co_await socket.close(std::nullopt); break;
    }
  }
}

asio::awaitable<void> serve_session(std::shared_ptr<ScriptedOpenClawRpc::State> state, net::WebSocket socket) {
  std::vector<OpenClawRpcSend> before;
  std::optional<std::string> nonce;
  {
    // The block ends the lock before the first co_await; held across a suspension, it could block
    // test threads and be released on another thread. This count is raised without a notify, so
    // waiters see it at their next timed check.
    std::lock_guard lock(state->mutex);
    ++state->sessions_started;
    before = state->before_challenge;
    nonce = state->nonce;
  }
  auto greet = send_all(socket, std::move(before), "");
  co_await std::move(greet);
  if (nonce) {
    const std::string challenge = rpc_event("connect.challenge", json::write_json(Json{{"nonce", *nonce}, {"ts", 1}}));
    (void)co_await socket.send_text(challenge);
  }
  for (;;) {
    // A failed receive ends the session without counting as a close, so sessions_ended() can
    // exceed closes_received().
    auto message = co_await socket.receive();
    if (!message) break;
    if (message->kind == net::WebSocketMessage::Kind::close) {
      state->note([&] { ++state->closes; });
      break;
    }
    if (message->kind == net::WebSocketMessage::Kind::pong) {
      state->note([&] { state->pongs.push_back(message->data); });
      continue;
    }
    // A ping holds no request and is not recorded; it must not reach the JSON parser below.
    if (message->kind == net::WebSocketMessage::Kind::ping) continue;
    auto frame = json::read_json(message->data);
    // Text that is not JSON is dropped without a record or an answer. The frame's "type" is not
    // looked at: JSON without a method is recorded and, unless scripted, answered with an unknown
    // method error.
    if (!frame) continue;
    const std::string method = text_at(*frame, "/method");
    const std::string id = text_at(*frame, "/id");
    const Json* found = json::find_member(*frame, "params");
    const Json params = found != nullptr ? *found : Json();
    if (method == "connect") {
      OpenClawRpcConnect connect{params, id, false, signed_text_of(params)};
      // Checked against the nonce this session sent, even if set_nonce() has changed it since.
      // Without a challenge no proof counts as valid.
      connect.proof_valid = nonce && proof_verifies(params, *nonce, connect.signed_text);
      // Recorded before the answer goes out, so a client that has its answer can rely on the
      // record being there. The connect is noted ahead of its request frame, so a waiter may
      // briefly see the first without the second.
      state->note([&] { state->connects.push_back(std::move(connect)); });
    }
    state->note([&] { state->requests.push_back(*frame); });
    OpenClawRpcAnswer answer = state->answer_for(method, params);
    auto reply = send_all(socket, std::move(answer), id);
    co_await std::move(reply);
  }
  state->note([&] { ++state->sessions_ended; });
}

}  // namespace

ScriptedOpenClawRpc::ScriptedOpenClawRpc() : state_(std::make_shared<State>()) {}
ScriptedOpenClawRpc::~ScriptedOpenClawRpc() = default;

// Passes a copy of state_ on, so the session does not depend on this object.
boost::asio::awaitable<void> ScriptedOpenClawRpc::serve(net::WebSocket socket) {
  return serve_session(state_, std::move(socket));
}

void ScriptedOpenClawRpc::set_before_challenge(std::vector<OpenClawRpcSend> sends) {
  state_->note([&] { state_->before_challenge = std::move(sends); });
}
void ScriptedOpenClawRpc::set_nonce(std::optional<std::string> nonce) {
  state_->note([&] { state_->nonce = std::move(nonce); });
}
void ScriptedOpenClawRpc::set_methods(std::vector<std::string> methods) {
  state_->note([&] { state_->methods = std::move(methods); });
}
void ScriptedOpenClawRpc::set_hello(std::string payload_json) {
  // Parsed only to reject bad JSON; the text itself is kept and sent as written.
  parsed(payload_json);
  state_->note([&] { state_->hello = std::move(payload_json); });
}
void ScriptedOpenClawRpc::script(std::string method, OpenClawRpcAnswer answer) {
  state_->note([&] { state_->scripts[std::move(method)].push_back(std::move(answer)); });
}
void ScriptedOpenClawRpc::set_agents(std::string agents_json) {
  // Parsed before the lock is taken, so bad JSON throws and leaves the old agents in place.
  Json agents = parsed(agents_json);
  state_->note([&] { state_->agents = std::move(agents); });
}
void ScriptedOpenClawRpc::set_files(std::string agent_id, std::vector<OpenClawRpcFile> files) {
  state_->note([&] { state_->files[std::move(agent_id)] = std::move(files); });
}
std::vector<OpenClawRpcFile> ScriptedOpenClawRpc::files(std::string_view agent_id) const {
  std::lock_guard lock(state_->mutex);
  // Uses find() so that asking about an unknown agent adds no entry.
  auto found = state_->files.find(agent_id);
  return found == state_->files.end() ? std::vector<OpenClawRpcFile>{} : found->second;
}
void ScriptedOpenClawRpc::set_tools_catalog(std::string payload_json) {
  Json catalog = parsed(payload_json);
  state_->note([&] { state_->tools_catalog = std::move(catalog); });
}
void ScriptedOpenClawRpc::fail_set(std::string name, std::string message) {
  state_->note([&] { state_->failing_sets[std::move(name)] = std::move(message); });
}

std::vector<Json> ScriptedOpenClawRpc::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}
std::vector<std::string> ScriptedOpenClawRpc::methods_called() const {
  std::lock_guard lock(state_->mutex);
  std::vector<std::string> methods;
  // Includes "connect", and "" for a frame without a method.
  for (const Json& request : state_->requests) methods.push_back(text_at(request, "/method"));
  return methods;
}
std::vector<OpenClawRpcConnect> ScriptedOpenClawRpc::connects() const {
  std::lock_guard lock(state_->mutex);
  return state_->connects;
}
std::vector<std::string> ScriptedOpenClawRpc::pongs() const {
  std::lock_guard lock(state_->mutex);
  return state_->pongs;
}
std::size_t ScriptedOpenClawRpc::closes_received() const {
  std::lock_guard lock(state_->mutex);
  return state_->closes;
}
std::size_t ScriptedOpenClawRpc::sessions_started() const {
  std::lock_guard lock(state_->mutex);
  return state_->sessions_started;
}
std::size_t ScriptedOpenClawRpc::sessions_ended() const {
  std::lock_guard lock(state_->mutex);
  return state_->sessions_ended;
}

// `done` runs without the lock because the getters it calls take the same mutex. It is checked
// once before any waiting, so a zero timeout still sees a condition that already holds.
bool ScriptedOpenClawRpc::wait_until(const std::function<bool(const ScriptedOpenClawRpc&)>& done,
                                     std::chrono::milliseconds timeout) const {
  const auto give_up = std::chrono::steady_clock::now() + timeout;
  std::unique_lock lock(state_->mutex);
  for (;;) {
    lock.unlock();
    if (done(*this)) return true;
    lock.lock();
    // A change between the check and the relock sends its notify to nobody, so each wait lasts 50
    // ms at most before checking again. With a timeout of 120 ms and no events the waits are about
    // 50, 50 and 20 ms.
    if (state_->changed.wait_until(
            lock, std::min(give_up, std::chrono::steady_clock::now() + std::chrono::milliseconds(50))) ==
            std::cv_status::timeout &&
        std::chrono::steady_clock::now() >= give_up) {
      // One last check, so a change that arrived during the final wait still counts.
      lock.unlock();
      return done(*this);
    }
  }
}

}  // namespace wexo::testing
