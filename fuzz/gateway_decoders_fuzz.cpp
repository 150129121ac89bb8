// The gateway's other readers of outside input: control-plane replies and bodies, monitor events,
// runtime extension manifests, comparison uploads, telemetry, identity files and keys, addresses.
// The first byte picks the reader, the rest is the input. Readers with a writer must give text
// that reads back and writes the same bytes again.

#include "common/json/reader.hpp"
#include "common/json/writer.hpp"
#include "fuzz/fuzz_target.hpp"
#include "fuzz/loopback_resolver.hpp"
#include "gateway/comparison/comparison_codec.hpp"
#include "gateway/control/guest_records.hpp"
#include "gateway/control/monitor_events.hpp"
#include "gateway/control/runtime_config_records.hpp"
#include "gateway/control/runtime_extension_manifest.hpp"
#include "gateway/control/upload_records.hpp"
#include "gateway/identity/machine_identity.hpp"
#include "gateway/local_urls.hpp"
#include "gateway/openclaw/device_signer.hpp"
#include "gateway/openclaw/identity_file.hpp"
#include "gateway/server_address.hpp"
#include "gateway/telemetry/telemetry_codec.hpp"
#include "runtime/manifest/release.hpp"

#include <array>
#include <string>
#include <string_view>

namespace {

using namespace wexo;
using Reader = void (*)(std::string_view);

// decode, encode, decode again, encode again: the same text.
template <auto Decode, auto Encode>
void text_round_trip(std::string_view text) {
  // Rejected input ends the run quietly; the round trip is demanded only of text the decoder
  // accepts.
  auto first = Decode(text);
  if (!first) return;
  // The first writing is the reference, not the input, because accepted input may be spelled
  // differently from what the encoder writes.
  const std::string written = Encode(*first);
  auto again = Decode(written);
  // A failed requirement aborts, so `again` holds a value when it is dereferenced below.
  WEXO_FUZZ_REQUIRE(again.has_value(), "written text does not read back");
  // Comparing the texts rather than the records means the record types need no equality operator.
  WEXO_FUZZ_REQUIRE(Encode(*again) == written, "writing the record read back gives other text");
}

// The same for the readers that take a value already read.
template <auto Decode, auto Encode>
void value_round_trip(std::string_view text) {
  // Two layers can reject the input here: first the JSON reader, then the decoder that takes the
  // value. Either one ends the run without a failure.
  auto value = json::read_json(text);
  if (!value) return;
  auto first = Decode(*value);
  if (!first) return;
  // The encoder gives a value, so it is written out as text and read again; the check thus covers
  // the JSON writer and reader along with the record's own codec.
  const std::string written = json::write_json(Encode(*first));
  auto reread = json::read_json(written);
  WEXO_FUZZ_REQUIRE(reread.has_value(), "written value does not read back");
  auto again = Decode(*reread);
  WEXO_FUZZ_REQUIRE(again.has_value(), "written value does not decode");
  WEXO_FUZZ_REQUIRE(json::write_json(Encode(*again)) == written, "writing the record read back gives other text");
}

// For readers without a round-trip check. The result is dropped, so a returned error counts as a
// normal outcome and only a crash, a hang or an escaping exception shows up.
template <auto Parse>
void parse_only(std::string_view text) {
  (void)Parse(text);
}

// Tries the same input as a key in each accepted form, and none of the attempts depends on another
// succeeding. A key that loads is then put to use, since loading alone would not show that its
// parts belong together.
void keys(std::string_view text) {
  const ByteView bytes = as_bytes(text);
  // The input doubles as the message to sign, and the signature is dropped: this only exercises
  // signing with whatever key was accepted.
  if (auto identity = openclaw::OpenClawDeviceIdentity::from_pkcs8(bytes)) (void)identity->sign(bytes);
  if (auto machine = gateway::MachineIdentity::from_pkcs8_document(bytes)) {
    WEXO_FUZZ_REQUIRE(machine->ensure_matches_private_key().has_value(), "a machine identity does not match its key");
  }
  if (auto machine = gateway::MachineIdentity::from_private_key(text)) {
    WEXO_FUZZ_REQUIRE(machine->ensure_matches_private_key().has_value(), "a machine identity does not match its key");
  }
}

// Runs each address reader on the whole text, whatever the others made of it. The two that take a
// resolver get the loopback one, which keeps host names in the input from causing real look-ups.
void addresses(std::string_view text) {
  (void)gateway::parse_port_number(text);
  (void)gateway::is_loopback_url(text);
  (void)gateway::parse_component_address(text, fuzz::loopback_resolver);
  (void)gateway::agent_gateway_connect_url(text, fuzz::loopback_resolver);
}

// The position of an entry is part of the input format: first bytes 20 and 47 both pick `keys`,
// since 47 % 27 is 20. Inserting, removing or reordering entries sends saved inputs to other
// readers. The size must match the list too, because an entry left out would be a null pointer
// that the target calls.
constexpr std::array<Reader, 27> kReaders = {
    parse_only<control::parse_guest_project_bootstrap>,
    parse_only<control::parse_guest_gateway_enrollment>,
    parse_only<control::parse_server_status>,
    text_round_trip<control::parse_server_monitor_event, control::encode_server_monitor_event>,
    parse_only<control::parse_gateway_runtime_agents>,
    parse_only<control::parse_gateway_runtime_configuration>,
    parse_only<control::parse_runtime_extension_manifest>,
    parse_only<control::parse_uploaded_runtime_traces>,
    parse_only<control::parse_uploaded_runtime_trace_observations>,
    parse_only<control::parse_uploaded_runtime_comparison>,
    parse_only<control::parse_upload_runtime_traces>,
    parse_only<control::parse_bootstrap_gateway_runtime_release>,
    parse_only<control::parse_report_runtime_release_applied>,
    parse_only<control::parse_upload_runtime_trace_observations>,
    text_round_trip<comparison::decode_runtime_comparison, comparison::encode_runtime_comparison>,
    text_round_trip<comparison::decode_runtime_comparison_run, comparison::encode_runtime_comparison_run>,
    text_round_trip<comparison::decode_runtime_comparison_device, comparison::encode_runtime_comparison_device>,
    text_round_trip<comparison::decode_metric_range, comparison::encode_metric_range>,
    text_round_trip<comparison::decode_uploaded_runtime_comparison, comparison::encode_uploaded_runtime_comparison>,
    text_round_trip<openclaw::decode_stored_identity, openclaw::encode_stored_identity>,
    keys,
    parse_only<runtime::parse_bootstrap_runtime_release_response>,
    value_round_trip<telemetry::decode_runtime_telemetry_batch, telemetry::encode_runtime_telemetry_batch>,
    value_round_trip<telemetry::decode_application_feedback, telemetry::encode_application_feedback>,
    value_round_trip<telemetry::decode_trace_telemetry, telemetry::encode_trace_telemetry>,
    value_round_trip<telemetry::decode_trace_io_summary, telemetry::encode_trace_io_summary>,
    addresses,
};

}  // namespace

// Splits the input into a selector byte and the text for the selected reader. Empty input has no
// selector and returns before `data[0]` is read; a single byte is valid and gives its reader empty
// text. The return value is 0 whatever the reader made of the text, as broken properties abort
// instead of returning.
WEXO_FUZZ_TARGET(gateway_decoders) {
  if (size == 0) return 0;
  kReaders[data[0] % kReaders.size()](fuzz::as_text(data + 1, size - 1));
  return 0;
}
