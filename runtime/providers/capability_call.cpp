#include "runtime/providers/capability_call.hpp"

#include "common/bytes.hpp"
#include "common/json/member.hpp"
#include "common/net/http_client.hpp"
#include "common/text/unicode.hpp"
#include "runtime/providers/chat_messages.hpp"
#include "runtime/providers/http_model_provider.hpp"
#include "runtime/providers/media_type.hpp"
#include "runtime/providers/provider_client_pool.hpp"
#include "runtime/providers/provider_http.hpp"
#include "runtime/providers/provider_json.hpp"
#include "runtime/providers/response_checks.hpp"

#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <chrono>
#include <memory>

namespace wexo::runtime {
namespace {

namespace asio = boost::asio;
using Failure = Unexpected<std::string>;
using RequestOrFailure = Result<net::HttpClientRequest, std::string>;

// How one JSON capability is called and checked.
struct JsonCall {
  std::string_view kind;          // in event metadata
  std::string_view label;         // in failure texts
  std::string_view send_failure;  // before the client's error text
  Result<Json, std::string> (*check)(const Json&);
};

constexpr JsonCall kChatCall{"chat", "chat completion", "provider request failed: ", check_chat_response};
constexpr JsonCall kEmbeddingCall{"embedding", "embedding",
                                  "embedding provider request failed: ", check_embedding_response};
Result<Json, std::string> pass_embedding_response(const Json&) {
  Json metadata = Json::object();
  metadata["kind"] = "embedding";
  return metadata;
}
constexpr JsonCall kUncheckedEmbeddingCall{"embedding", "embedding",
                                           "embedding provider request failed: ", pass_embedding_response};
constexpr JsonCall kTranscriptionCall{"transcription", "audio transcription",
                                      "transcription provider request failed: ", check_transcription_response};
constexpr std::string_view kSpeechLabel = "speech synthesis";
constexpr std::string_view kSpeechSendFailure = "speech provider request failed: ";

// The longest voice identifier, in bytes.
constexpr std::size_t kMaxVoiceBytes = 256;

Json content_type_metadata(std::string content_type) {
  Json metadata = Json::object();
  json::append_member(metadata, "contentType", std::move(content_type));
  return metadata;
}

RuntimeError cancelled() { return RuntimeError::Cancelled(); }

// A JSON POST to `path` under the provider's base URL, with the bearer header when it has a key.
RequestOrFailure json_post(const HttpModelProvider& provider, std::string_view path, const Json& body) {
  auto url = provider_url(provider.base_url(), path);
  if (!url) return Failure(std::move(url).error());
  auto request = net::HttpClientRequest::json("POST", std::move(url).value(), body);
  if (auto auth = apply_bearer_auth(request, provider.api_key()); !auth) return Failure(std::move(auth).error());
  return request;
}

// The input is the body: the caller gives up its copy.
RequestOrFailure chat_request(const HttpModelProvider& provider, const HttpChatCapability& chat, Json body) {
  if (auto built = build_chat_messages(body, chat.config); !built) return Failure(std::move(built).error());
  body["model"] = chat.model;
  // The answer is read as one JSON document, never as an event stream.
  body["stream"] = false;
  return json_post(provider, "chat/completions", body);
}

RequestOrFailure embedding_request(const HttpModelProvider& provider, const HttpEmbeddingCapability& embedding,
                                   Json body) {
  if (!body.is_object()) return Failure("embedding request must be an object");
  body["model"] = embedding.model;
  return json_post(provider, "embeddings", body);
}

bool is_voice_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

RequestOrFailure speech_request(const HttpModelProvider& provider, const HttpSpeechCapability& speech,
                                const Json& input) {
  const std::string_view voice = trim_whitespace(speech.resource_id);
  if (voice.empty() || voice.size() > kMaxVoiceBytes || !std::all_of(voice.begin(), voice.end(), is_voice_byte)) {
    return Failure("provider resource ID contains unsupported characters");
  }
  auto request = json_post(provider, "text-to-speech/" + std::string(voice), input);
  if (!request) return request;
  request->headers.set("xi-api-key", provider.api_key().value_or(std::string()));
  return request;
}

// The bytes a multipart file name may not hold: those that would end its header or its quoted string.
bool is_safe_file_name(std::string_view name) {
  return is_header_safe(name) && name.find('"') == std::string_view::npos;
}

RequestOrFailure transcription_request(const HttpModelProvider& provider,
                                       const HttpTranscriptionCapability& transcription, const Bytes& audio) {
  if (auto media = check_media_type(transcription.content_type); !media) {
    return Failure("audio content type is invalid: " + media.error());
  }
  if (!is_safe_file_name(transcription.file_name)) return Failure("audio file name contains unsupported characters");
  auto url = provider_url(provider.base_url(), "audio/transcriptions");
  if (!url) return Failure(std::move(url).error());
  net::MultipartForm form;
  form.text("model", transcription.model);
  form.file("file", transcription.file_name, transcription.content_type, to_string(audio));
  auto request = net::HttpClientRequest::multipart("POST", std::move(url).value(), form);
  if (!request) return Failure(std::string(kTranscriptionCall.send_failure) + request.error().message);
  if (auto auth = apply_bearer_auth(*request, provider.api_key()); !auth) return Failure(std::move(auth).error());
  return std::move(request).value();
}

// Sends `request` on the io context's shared provider client (connections kept alive per origin);
// the failure text is the one the caller shows.
// Under a self-hosted address policy the body of a non-2xx answer is dropped before anything reads
// it, so the failure names the status alone.
// A cancelled invocation (a timeout included) closes the exchange at once: an upstream that never
// answers does not keep its connection for the client's own deadline.
asio::awaitable<Result<net::HttpResponse, std::string>> send(const HttpModelProvider& provider,
                                                             net::HttpClientRequest request,
                                                             std::string_view send_failure,
                                                             const InvocationCancellation& cancellation) {
  const auto& policy = provider.address_policy();
  const auto executor = co_await asio::this_coro::executor;
  auto client = pooled_provider_http_client(executor, policy);
  if (!client) co_return Failure(std::move(client).error());
  auto cancel = std::make_shared<net::ExchangeCancel>();
  request.cancel = cancel;
  const InvocationCancellation::Registration closing = cancellation.on_cancel([cancel] { cancel->cancel(); });
  auto sending = client->send(std::move(request));
  auto response = co_await std::move(sending);
  if (!response && response.error().code == net::NetErrc::cancelled)
    co_return Failure(std::string("provider call cancelled"));
  if (!response) co_return Failure(provider_send_failure(send_failure, response.error()));
  if (policy && policy->self_hosted && (response->status < 200 || response->status > 299)) response->body.clear();
  co_return std::move(response).value();
}

// The validate stage on an answer that parsed, then the response.
ProviderOutcome validate(const HttpModelProvider& provider, Json document, const JsonCall& call,
                         const InvocationCancellation& cancellation, const InvocationObserver& observer) {
  if (cancellation.is_cancelled()) return unexpected(cancelled());
  const auto started = std::chrono::steady_clock::now();
  observer(StageStartedEvent{ProviderStage::validate, validation_kind_metadata(call.kind)});
  auto metadata = call.check(document);
  if (!metadata) {
    return unexpected(
        report_validation_failure(provider.name(), observer, call.kind, started, std::move(metadata).error()));
  }
  observer(StageCompletedEvent{ProviderStage::validate, elapsed_ms_since(started), std::move(metadata).value()});
  ProviderResponse response{InvocationData::Json{std::move(document)}, content_type_metadata("application/json"),
                            std::nullopt};
  if (cancellation.is_cancelled()) return unexpected(cancelled());
  return response;
}

asio::awaitable<ProviderOutcome> run_json_call(const HttpModelProvider& provider, net::HttpClientRequest request,
                                               const JsonCall& call, const InvocationCancellation& cancellation,
                                               const InvocationObserver& observer) {
  auto response = co_await send(provider, std::move(request), call.send_failure, cancellation);
  if (!response)
    co_return unexpected(RuntimeError(RuntimeError::ProviderFailed(provider.name(), std::move(response).error())));
  auto document = accept_provider_json(read_provider_json(*response, call.label), provider.name(), observer, call.kind);
  if (!document) co_return unexpected(std::move(document).error());
  co_return validate(provider, std::move(document).value(), call, cancellation, observer);
}

// The answer's content type: the header when it is printable ASCII (tabs allowed), else
// application/octet-stream.
std::string speech_content_type(const net::HttpResponse& response) {
  const auto header = response.headers.get("content-type");
  if (!header) return "application/octet-stream";
  for (const char c : *header) {
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return "application/octet-stream";
  }
  return std::string(*header);
}

asio::awaitable<ProviderOutcome> run_speech_call(const HttpModelProvider& provider, net::HttpClientRequest request,
                                                 const InvocationCancellation& cancellation) {
  auto response = co_await send(provider, std::move(request), kSpeechSendFailure, cancellation);
  if (!response)
    co_return unexpected(RuntimeError(RuntimeError::ProviderFailed(provider.name(), std::move(response).error())));
  if (auto success = require_provider_success(*response, kSpeechLabel); !success) {
    co_return unexpected(RuntimeError(RuntimeError::ProviderFailed(provider.name(), std::move(success).error())));
  }
  std::string content_type = speech_content_type(*response);
  ProviderResponse out{InvocationData::Binary{to_bytes(response->body)}, content_type_metadata(std::move(content_type)),
                       std::nullopt};
  if (cancellation.is_cancelled()) co_return unexpected(cancelled());
  co_return out;
}

// Which request the capability makes from the input, or the input-kind error.
struct Planned {
  const JsonCall* call = nullptr;  // none for speech
  RequestOrFailure request = Failure(std::string());
};

// Takes the input over: a request body is made from it without copying it.
Result<Planned, RuntimeError> plan(const HttpModelProvider& provider, const HttpProviderCapability& capability,
                                   InvocationData& data) {
  auto* json = data.get_if<InvocationData::Json>();
  const auto* binary = data.get_if<InvocationData::Binary>();
  if (const auto* chat = std::get_if<HttpChatCapability>(&capability.variant)) {
    if (!json) return unexpected(invalid_definition("chat capability requires JSON input"));
    return Planned{&kChatCall, chat_request(provider, *chat, std::move(json->value))};
  }
  if (const auto* embedding = std::get_if<HttpEmbeddingCapability>(&capability.variant)) {
    if (!json) return unexpected(invalid_definition("embedding capability requires JSON input"));
    const JsonCall* call = embedding->check_rows ? &kEmbeddingCall : &kUncheckedEmbeddingCall;
    return Planned{call, embedding_request(provider, *embedding, std::move(json->value))};
  }
  if (const auto* speech = std::get_if<HttpSpeechCapability>(&capability.variant)) {
    if (!json) return unexpected(invalid_definition("speech capability requires JSON input"));
    return Planned{nullptr, speech_request(provider, *speech, json->value)};
  }
  const auto& transcription = std::get<HttpTranscriptionCapability>(capability.variant);
  if (!binary) return unexpected(invalid_definition("transcription capability requires binary input"));
  return Planned{&kTranscriptionCall, transcription_request(provider, transcription, binary->bytes)};
}

}  // namespace

asio::awaitable<ProviderOutcome> run_http_capability_call(const HttpModelProvider& provider, std::string capability,
                                                          InvocationData data, InvocationCancellation cancellation,
                                                          InvocationObserver observer) {
  const HttpProviderCapability* registered = provider.capability(capability);
  if (!registered)
    co_return unexpected(RuntimeError(RuntimeError::CapabilityNotSupported(provider.name(), capability)));
  if (cancellation.is_cancelled()) co_return unexpected(cancelled());
  auto planned = plan(provider, *registered, data);
  if (!planned) co_return unexpected(std::move(planned).error());
  data = InvocationData();  // the request holds the input now
  if (!planned->request) {
    co_return unexpected(
        RuntimeError(RuntimeError::ProviderFailed(provider.name(), std::move(planned->request).error())));
  }
  net::HttpClientRequest request = std::move(planned->request).value();
  if (!planned->call) co_return co_await run_speech_call(provider, std::move(request), cancellation);
  co_return co_await run_json_call(provider, std::move(request), *planned->call, cancellation, observer);
}

}  // namespace wexo::runtime
