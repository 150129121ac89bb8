/*
 * Defines the sample records that the encoder and query tests pass through the codec, and tells
 * the codec how each one looks in JSON. The structs hold plain data; member names, aliases,
 * defaults and omission rules sit in the trait specializations further down. For a record the
 * codec works from the `fields` tuple, whose order is the order of the written text, and a nested
 * member is handled through the specialization of its own type. TestUuid has its own JsonCodec
 * instead, being a single string with a check. A new record needs both halves, and its
 * specialization must be visible before the first use that would instantiate it.
 */
#pragma once
// Records used by the codec tests, shaped like the wire records they stand for.

#include "common/json/codec.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace wexo::json::testing {

// A stand-in for the UUID type: accepts only the 36-character hyphenated form.
struct TestUuid {
  // Filled without a check when the struct is built in code; the length is tested when decoding.
  std::string text;
  // Compares the text exactly, so two spellings of one UUID that differ in letter case are
  // unequal.
  bool operator==(const TestUuid&) const = default;
};

// The tests fill this with positional braces, so the order of the three strings is part of how it
// is used.
struct MachineIdentity {
  std::string machineId;
  std::string publicKey;
  std::string privateKeyPkcs8;
};

// Both UUID members share one type and the rest are strings, so the compiler cannot notice a
// mix-up in a positional initializer. Keep the member order in step with the initializers in the
// tests.
struct GuestProjectSummary {
  TestUuid id;
  std::string appId;
  std::string appSlug;
  TestUuid deploymentId;
  std::string deployment;
  std::string endpointPath;
  std::string apiKey;
  std::string claimToken;
  std::string expiresAt;
};

struct PairingSummary {
  TestUuid requestId;
  std::string authUrl;
};

// Two members, `version` and `createdAtUnix`, are plain and so have a value at all times. The
// others are optional, which keeps an absent member apart from an empty string or a zero.
struct StoredGatewaySession {
  std::uint32_t version = 0;
  std::optional<MachineIdentity> identity;
  std::optional<std::string> gatewayId;
  std::optional<std::string> deviceToken;
  std::optional<std::uint64_t> tokenGeneration;
  std::optional<std::string> tokenExpiresAt;
  std::optional<TestUuid> resumeSessionId;
  std::optional<std::string> pendingAppId;
  std::uint64_t createdAtUnix = 0;
  std::optional<GuestProjectSummary> guestApp;
  std::optional<PairingSummary> pairing;
};

struct RuntimeDeploymentPolicies {
  bool configSync = false;
  std::string traceMode;
  bool remoteInvocation = false;
};

struct RuntimeDeploymentConfiguration {
  TestUuid deploymentId;
  std::string deployment;
  TestUuid projectId;
  std::string appId;
  std::string projectSlug;
  std::string projectName;
  bool projectClaimed = false;
  bool isPrimary = false;
  std::vector<TestUuid> bindingIds;
  RuntimeDeploymentPolicies policies;
  // Kept as a raw Json value, so its content is not tied to a record type here.
  std::optional<Json> release;
};

struct UploadedRuntimeComparison {
  TestUuid comparisonId;
};

struct ProfileRolloutAllocation {
  TestUuid versionId;
  std::uint32_t weightBps = 0;
};

struct SetProfileRollout {
  std::vector<ProfileRolloutAllocation> allocations;
};

// The enumerator names do not reach the JSON by themselves; the spelling comes from the word table
// in EnumTraits, and a new enumerator needs a word there.
enum class TerminalStatus { completed, cancelled, error };

struct RuntimeTelemetryTerminal {
  TerminalStatus status = TerminalStatus::completed;
  std::uint64_t durationMs = 0;
  std::uint64_t endedAtMs = 0;
  // Empty unless there is something to report; an empty one is left out of the text instead of
  // being written as null.
  std::optional<std::string> error;
};

// Carries no data: which alternative the variant holds is the whole message. Being the first
// alternative, it is also what a default-constructed AgentScope contains, so a CreateApiKey whose
// scope is never set covers all agents.
struct AllAgents {};
struct SelectedAgents {
  std::vector<TestUuid> profileIds;
};
using AgentScope = std::variant<AllAgents, SelectedAgents>;

struct CreateApiKey {
  std::string name;
  AgentScope agentScope;
  std::optional<TerminalStatus> status;
};

// A default-constructed endpoint has `timeoutMs` 0, which differs from what decoding fills in when
// the member is missing; see the default in its traits.
struct EndpointDefinition {
  std::string name;
  std::string agent;
  std::string capability;
  std::uint64_t timeoutMs = 0;
};

struct ProviderRequirement {
  std::string id;
  std::string providerType;
  std::vector<std::string> capabilities;
  Json settings;
  // A std::map, so entries are written in key order whatever order they were added in, and a key
  // occurs once.
  std::map<std::string, std::string> resources;
};

// One member for each integer width and sign, plus a double. The 8-bit types are usually character
// types in C++, and the codec has to write them as numbers: u8 at zero gives `0`, not a character.
struct Widths {
  std::uint8_t u8 = 0;
  std::uint16_t u16 = 0;
  std::uint32_t u32 = 0;
  std::uint64_t u64 = 0;
  std::int8_t i8 = 0;
  std::int16_t i16 = 0;
  std::int32_t i32 = 0;
  std::int64_t i64 = 0;
  double f64 = 0;
};

// A view: optional members written as null, one left out when empty, a checked range.
struct View {
  std::string id;
  std::optional<std::string> description;
  std::vector<std::string> tags;
  std::optional<std::string> hidden;
  // Unsigned, so the lower bound holds by type; the upper bound is tested by the after_decode hook
  // and not on assignment.
  std::uint32_t percent = 0;
};

struct SocketTokenQuery {
  std::optional<std::string> token;
};

struct ComparisonListQuery {
  // 32 bits wide, so 4294967295 is the largest limit that decodes and 4294967296 is refused as too
  // large.
  std::optional<std::uint32_t> limit;
};

// One member for each kind of value a query string can be turned into here: checked string, signed
// integer, boolean, float and enumeration.
struct TraceListQuery {
  std::optional<TestUuid> projectId;
  std::optional<std::int64_t> before;
  std::optional<bool> verbose;
  std::optional<double> ratio;
  std::optional<TerminalStatus> status;
};

}  // namespace wexo::json::testing

namespace wexo::json {

// Specializes the codec itself because the JSON form is a bare string, not an object with fields.
template <>
struct JsonCodec<testing::TestUuid> {
  static bool decode(Decoder& d, testing::TestUuid& out) {
    if (!d.read_string(out.text, "a formatted UUID string")) return false;
    // Counts bytes after the string has already been stored in `out`, so a refused value stays
    // there and callers must go by the result. The text `abc` fails with `found 3`.
    if (out.text.size() != 36) {
      return d.fail_data("UUID parsing failed: invalid length: found " + std::to_string(out.text.size()));
    }
    return true;
  }
  // Writes the text as it stands, with no length check, so a record built with a short text
  // encodes but does not decode again.
  static void encode(Encoder& e, const testing::TestUuid& value) { e.write_string(value.text); }
};

template <>
struct RecordTraits<testing::MachineIdentity> {
  using T = testing::MachineIdentity;
  static constexpr std::string_view name = "MachineIdentity";
  // Each entry ties a JSON name to a member pointer. The two are independent: renaming the C++
  // member leaves the JSON unchanged, while changing the string changes what is read and written.
  static constexpr auto fields = std::tuple{field("machineId", &T::machineId), field("publicKey", &T::publicKey),
                                            field("privateKeyPkcs8", &T::privateKeyPkcs8)};
};

template <>
struct RecordTraits<testing::GuestProjectSummary> {
  using T = testing::GuestProjectSummary;
  static constexpr std::string_view name = "GuestProjectSummary";
  // The first name is the one written; the alias is an extra name accepted when reading. Input may
  // therefore say `projectId` or `id`, and `projectSlug` or `appSlug`, but output uses the first
  // form. `appId` may be missing and then has its default.
  static constexpr auto fields = std::tuple{field("id", &T::id).alias("projectId"),
                                            with_default("appId", &T::appId).array_required(),
                                            field("appSlug", &T::appSlug).alias("projectSlug"),
                                            field("deploymentId", &T::deploymentId),
                                            field("deployment", &T::deployment),
                                            field("endpointPath", &T::endpointPath),
                                            field("apiKey", &T::apiKey),
                                            field("claimToken", &T::claimToken),
                                            field("expiresAt", &T::expiresAt)};
};

template <>
struct RecordTraits<testing::PairingSummary> {
  using T = testing::PairingSummary;
  static constexpr std::string_view name = "PairingSummary";
  static constexpr auto fields = std::tuple{field("requestId", &T::requestId), field("authUrl", &T::authUrl)};
};

template <>
struct RecordTraits<testing::StoredGatewaySession> {
  using T = testing::StoredGatewaySession;
  static constexpr std::string_view name = "StoredGatewaySession";
  // An unknown key fails the whole read, so a member dropped from the tuple makes text that still
  // carries it unreadable. The alias on `guestApp` below keeps `guestProject` readable under this
  // rule.
  static constexpr auto unknown_keys = UnknownKeys::refuse;
  // This order fixes the written text, and the encoder test compares its beginning literally.
  // `createdAtUnix` is required although optional members surround it.
  static constexpr auto fields = std::tuple{field("version", &T::version),
                                            optional("identity", &T::identity).trailing(),
                                            optional("gatewayId", &T::gatewayId).trailing(),
                                            optional("deviceToken", &T::deviceToken).trailing(),
                                            optional("tokenGeneration", &T::tokenGeneration).trailing(),
                                            optional("tokenExpiresAt", &T::tokenExpiresAt).trailing(),
                                            optional("resumeSessionId", &T::resumeSessionId).trailing(),
                                            optional("pendingAppId", &T::pendingAppId).trailing(),
                                            field("createdAtUnix", &T::createdAtUnix),
                                            optional("guestApp", &T::guestApp).alias("guestProject").trailing(),
                                            optional("pairing", &T::pairing).trailing()};
};

template <>
struct RecordTraits<testing::RuntimeDeploymentPolicies> {
  using T = testing::RuntimeDeploymentPolicies;
  static constexpr std::string_view name = "RuntimeDeploymentPolicies";
  // A constant of this one specialization, so the enclosing configuration states its own rule for
  // its own keys.
  static constexpr auto unknown_keys = UnknownKeys::skip;
  static constexpr auto fields = std::tuple{field("configSync", &T::configSync), field("traceMode", &T::traceMode),
                                            field("remoteInvocation", &T::remoteInvocation)};
};

template <>
struct RecordTraits<testing::RuntimeDeploymentConfiguration> {
  using T = testing::RuntimeDeploymentConfiguration;
  static constexpr std::string_view name = "RuntimeDeploymentConfiguration";
  static constexpr auto unknown_keys = UnknownKeys::skip;
  // Here `projectClaimed`, `bindingIds` and `release` may be missing; the remaining members must
  // be present. `policies` is read through its own traits, so a member missing inside it also
  // fails the configuration.
  static constexpr auto fields = std::tuple{field("deploymentId", &T::deploymentId),
                                            field("deployment", &T::deployment),
                                            field("projectId", &T::projectId),
                                            field("appId", &T::appId),
                                            field("projectSlug", &T::projectSlug),
                                            field("projectName", &T::projectName),
                                            with_default("projectClaimed", &T::projectClaimed, false),
                                            field("isPrimary", &T::isPrimary),
                                            with_default("bindingIds", &T::bindingIds),
                                            field("policies", &T::policies),
                                            optional("release", &T::release)};
};

template <>
struct RecordTraits<testing::UploadedRuntimeComparison> {
  using T = testing::UploadedRuntimeComparison;
  static constexpr std::string_view name = "UploadedRuntimeComparison";
  static constexpr auto fields = std::tuple{field("comparisonId", &T::comparisonId)};
};

template <>
struct RecordTraits<testing::ProfileRolloutAllocation> {
  using T = testing::ProfileRolloutAllocation;
  static constexpr std::string_view name = "ProfileRolloutAllocation";
  static constexpr auto fields = std::tuple{field("versionId", &T::versionId), field("weightBps", &T::weightBps)};
};

template <>
struct RecordTraits<testing::SetProfileRollout> {
  using T = testing::SetProfileRollout;
  static constexpr std::string_view name = "SetProfileRollout";
  // The list elements are read with the ProfileRolloutAllocation traits above, so a failure inside
  // one is reported with its index in the list.
  static constexpr auto fields = std::tuple{field("allocations", &T::allocations)};
};

template <>
struct EnumTraits<testing::TerminalStatus> {
  using E = testing::TerminalStatus;
  // Matching is exact, so `Error` is refused while `error` is accepted. The order of the table is
  // also the order in which the failure text lists the allowed words.
  static constexpr std::array words = {word("completed", E::completed), word("cancelled", E::cancelled),
                                       word("error", E::error)};
};

template <>
struct RecordTraits<testing::RuntimeTelemetryTerminal> {
  using T = testing::RuntimeTelemetryTerminal;
  static constexpr std::string_view name = "RuntimeTelemetryTerminal";
  // With `error` empty the record has three members, as in
  // `{"status":"cancelled","durationMs":1,"endedAtMs":2}`.
  static constexpr auto fields = std::tuple{field("status", &T::status), field("durationMs", &T::durationMs),
                                            field("endedAtMs", &T::endedAtMs), optional("error", &T::error).trailing()};
};

template <>
struct RecordTraits<testing::AllAgents> {
  static constexpr std::string_view name = "AllAgents";
  static constexpr auto unknown_keys = UnknownKeys::skip;
  // An empty tuple is still needed, because the codec handles this type as a record with no
  // members.
  static constexpr auto fields = std::tuple{};
};

template <>
struct RecordTraits<testing::SelectedAgents> {
  using T = testing::SelectedAgents;
  static constexpr std::string_view name = "SelectedAgents";
  static constexpr auto fields = std::tuple{field("profileIds", &T::profileIds)};
};

// Lets a variant be written as one object whose tag member says which alternative it holds, as in
// `{"mode":"all"}`.
template <>
struct TaggedTraits<testing::AgentScope> {
  static constexpr std::string_view name = "ApiKeyAgentScope";
  static constexpr std::string_view tag = "mode";
  // Position links a word to an alternative: `all` is index 0, AllAgents, and `selected` is index
  // 1, SelectedAgents. Reordering the variant without this array would swap the meanings and still
  // compile, and a third alternative needs a third word.
  static constexpr std::array<std::string_view, 2> words = {"all", "selected"};
};

template <>
struct RecordTraits<testing::CreateApiKey> {
  using T = testing::CreateApiKey;
  static constexpr std::string_view name = "CreateApiKey";
  static constexpr auto unknown_keys = UnknownKeys::skip;
  static constexpr auto fields =
      std::tuple{field("name", &T::name), field("agentScope", &T::agentScope), optional("status", &T::status)};
};

template <>
struct RecordTraits<testing::EndpointDefinition> {
  using T = testing::EndpointDefinition;
  static constexpr std::string_view name = "EndpointDefinition";
  static constexpr auto unknown_keys = UnknownKeys::skip;
  // The last argument overrides the struct's own initializer: an endpoint decoded without
  // `timeoutMs` gets 30000, while one built in code starts at 0.
  static constexpr auto fields =
      std::tuple{field("name", &T::name), field("agent", &T::agent), field("capability", &T::capability),
                 with_default("timeoutMs", &T::timeoutMs, 30000)};
};

template <>
struct RecordTraits<testing::ProviderRequirement> {
  using T = testing::ProviderRequirement;
  static constexpr std::string_view name = "ProviderRequirement";
  // A default concerns reading and does not hide the member when writing: an empty `capabilities`
  // is still written as `[]`. Leaving it out would take an omit_if such as the one on View's
  // `tags`.
  static constexpr auto fields = std::tuple{
      field("id", &T::id), field("providerType", &T::providerType), with_default("capabilities", &T::capabilities),
      with_default("settings", &T::settings), with_default("resources", &T::resources)};
};

template <>
struct RecordTraits<testing::Widths> {
  using T = testing::Widths;
  static constexpr std::string_view name = "Widths";
  static constexpr auto unknown_keys = UnknownKeys::skip;
  // Each member may be missing when read, yet zeros are written in full, so the encoded record has
  // nine members whatever it holds.
  static constexpr auto fields =
      std::tuple{with_default("u8", &T::u8),   with_default("u16", &T::u16), with_default("u32", &T::u32),
                 with_default("u64", &T::u64), with_default("i8", &T::i8),   with_default("i16", &T::i16),
                 with_default("i32", &T::i32), with_default("i64", &T::i64), with_default("f64", &T::f64)};
};

template <>
struct RecordTraits<testing::View> {
  using T = testing::View;
  static constexpr std::string_view name = "View";
  // Sets the record's rule for empty optionals: `description` is written as null. `hidden` opts
  // out of it with omit_none.
  static constexpr auto write_none = WriteNone::null;
  // The omit_if test applies to `tags`, which is a plain list and so has no empty-optional state
  // to go by. Its lambda captures nothing, which lets it be stored in a constexpr tuple. The tuple
  // puts `percent` last in the text.
  static constexpr auto fields = std::tuple{
      field("id", &T::id), optional("description", &T::description),
      with_default("tags", &T::tags).omit_if([](const std::vector<std::string>& tags) { return tags.empty(); }),
      optional("hidden", &T::hidden).omit_none(), with_default("percent", &T::percent)};
  // Runs after all members are in place, so it can test a finished record, and it also runs for a
  // View nested in a list. The returned text becomes a data failure, to which the codec adds the
  // path or position.
  static Result<void, std::string> after_decode(T& view) {
    // The bound is inclusive: 100 passes and 101 is refused.
    if (view.percent > 100) return unexpected(std::string("percent must be at most 100"));
    return {};
  }
};

template <>
struct RecordTraits<testing::SocketTokenQuery> {
  using T = testing::SocketTokenQuery;
  static constexpr std::string_view name = "SocketTokenQuery";
  // Other parameters may share the query string: `other=1&token=t&more` still gives the token `t`.
  static constexpr auto unknown_keys = UnknownKeys::skip;
  static constexpr auto fields = std::tuple{optional("token", &T::token)};
};

template <>
struct RecordTraits<testing::ComparisonListQuery> {
  using T = testing::ComparisonListQuery;
  static constexpr std::string_view name = "ComparisonListQuery";
  // Declares no rule for unknown keys, and they are then refused: `limit=1&page=2` fails on
  // `page`, with `limit` named as the expected field.
  static constexpr auto fields = std::tuple{optional("limit", &T::limit)};
};

template <>
struct RecordTraits<testing::TraceListQuery> {
  using T = testing::TraceListQuery;
  static constexpr std::string_view name = "TraceListQuery";
  // Makes the stray `x=1` in the query test pass unnoticed.
  static constexpr auto unknown_keys = UnknownKeys::skip;
  static constexpr auto fields =
      std::tuple{optional("projectId", &T::projectId), optional("before", &T::before), optional("verbose", &T::verbose),
                 optional("ratio", &T::ratio), optional("status", &T::status)};
};

}  // namespace wexo::json
