/*
 * Holds the bodies of the payload codec templates and instantiates them for the listed records, so
 * callers link against these instances instead of compiling the JSON field tables. Encoding and
 * plain decoding forward to the json helpers. Decoding a frame member goes through
 * decode_payload_in, which handles the absent member first and replaces the JSON explanation with
 * the place text.
 */
#include "gateway/protocol/payload_codec.hpp"

#include <string>

#include "gateway/protocol/handshake_json.hpp"
#include "gateway/protocol/invocation_json.hpp"

namespace wexo::protocol {

template <class Record>
Json encode_payload(const Record& record) {
  return json::to_value(record);
}

template <class Record>
Result<Record, json::JsonError> decode_payload(const Json& value) {
  return json::decode_record_from_value<Record>(value);
}

template <class Record>
Result<Record, json::JsonError> decode_payload(Json&& value) {
  return json::decode_record_from_value<Record>(std::move(value));
}

namespace {

// decode_payload_at for a member kept (`const std::optional<Json>&`) or taken apart (an rvalue).
template <class Record, class Value>
Result<Record, ProtocolError> decode_payload_in(std::string_view place, Value&& value) {
  if (!value) return unexpected(std::string(place) + " is required");
  // Forwarding keeps the value category: a const optional yields const Json& and selects the
  // copying decoder, an rvalue yields Json&& and selects the moving one.
  auto record = decode_payload<Record>(*std::forward<Value>(value));
  // With place "gateway.heartbeat payload" the caller gets "invalid gateway.heartbeat payload";
  // the decoder's own error is dropped here.
  if (!record) return unexpected("invalid " + std::string(place));
  return std::move(record).value();
}

}  // namespace

template <class Record>
Result<Record, ProtocolError> decode_payload_at(std::string_view place, const std::optional<Json>& value) {
  return decode_payload_in<Record>(place, value);
}

template <class Record>
Result<Record, ProtocolError> decode_payload_at(std::string_view place, std::optional<Json>&& value) {
  return decode_payload_in<Record>(place, std::move(value));
}

Result<HeartbeatPayload, ProtocolError> decode_heartbeat_payload(std::string_view place,
                                                                 const std::optional<Json>& payload) {
  return decode_payload_at<HeartbeatPayload>(place, payload);
}

#define WEXO_PROTOCOL_DEFINE_PAYLOAD(Record)                                                                      \
  template Json encode_payload<Record>(const Record&);                                                            \
  template Result<Record, json::JsonError> decode_payload<Record>(const Json&);                                   \
  template Result<Record, json::JsonError> decode_payload<Record>(Json &&);                                       \
  template Result<Record, ProtocolError> decode_payload_at<Record>(std::string_view, const std::optional<Json>&); \
  template Result<Record, ProtocolError> decode_payload_at<Record>(std::string_view, std::optional<Json> &&);
// A record left out of the header's list has no instance, and callers that include just the header
// then fail to link.
WEXO_PROTOCOL_PAYLOAD_RECORDS(WEXO_PROTOCOL_DEFINE_PAYLOAD)
#undef WEXO_PROTOCOL_DEFINE_PAYLOAD

}  // namespace wexo::protocol
