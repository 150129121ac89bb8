// The capture corpus: admission budgets, notes, eviction by admission sequence, generations and
// resets, dropped captures, and the provider entries a replay runs against.
#include "cli/monitor/capture_corpus.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "cli/monitor/capture_budget.hpp"
#include "cli/monitor/capture_providers.hpp"
#include "tests/cli/monitor/capture_test_support.hpp"

namespace wexo::cli {
namespace capture_corpus_test {

using capture_message::Cancel;
using capture_message::Complete;
using namespace testing;

// Holds a fresh corpus whose members are built in declaration order: the overrides, the handle
// created from them, a reference into that handle, and the generation of a first reset. Reordering
// them would use a member before it exists.
struct Corpus : ::testing::Test {
  std::shared_ptr<gateway::RouteOverrides> overrides = std::make_shared<gateway::RouteOverrides>();
  OptimizationHandle handle = CaptureCorpus::create(overrides);
  CaptureCorpus& corpus = *handle.corpus;
  // Each message has to carry the current generation, or the corpus ignores it. A test that resets
  // the corpus must update this field before it calls admit().
  std::uint64_t generation = corpus.reset(*overrides, {}, {}, false);

  // Begin then Complete; the admission result of the Complete.
  CaptureAdmission admit(std::uint32_t inv, std::uint32_t agent_n, std::uint64_t bytes = 100,
                         std::string capability = "chat") {
    // The Begin is expected to be applied, so use this helper only for sizes that pass the
    // per-invocation limit and the in-flight budget. The default response adds 10 bytes: 100 for
    // the request gives a capture of 110.
    EXPECT_EQ(corpus.admit_completed(begin(generation, inv, agent_n, bytes, std::move(capability))),
              CaptureAdmission::Applied);
    return corpus.admit_completed(complete(generation, inv));
  }
  CaptureNotes notes() const {
    // The callback returns a copy, so the test keeps no reference into the corpus after read()
    // ends.
    return corpus.read([](const CorpusContents& c) { return c.notes; });
  }
  AdmittedCaptures admitted() const {
    return corpus.read([](const CorpusContents& c) { return c.admitted; });
  }
  std::optional<std::string> note_for(const std::string& key) const {
    // Keeps the copied map alive while `found` points into it. Calling notes() twice would yield
    // iterators of two different maps.
    const CaptureNotes all = notes();
    const auto found = all.find(key);
    if (found == all.end()) return std::nullopt;
    return found->second.message;
  }
};

TEST_F(Corpus, ABeginAboveTheCaptureLimitIsRefusedWithItsSize) {
  struct Case {
    std::uint64_t bytes;
    CaptureAdmission result;
    std::optional<std::string> note;
  };
  const Case cases[] = {
      {6291457, CaptureAdmission::Refused, "capture is 6291457 bytes; per-invocation limit is 6291456 bytes"},
      {6291456, CaptureAdmission::Applied, std::nullopt},
  };
  std::uint32_t n = 0;
  for (const Case& c : cases) {
    // Each case gets its own invocation and route, so the note of the refused one cannot show up
    // in the lookup for the other.
    ++n;
    EXPECT_EQ(corpus.admit_completed(begin(generation, n, n, c.bytes)), c.result) << c.bytes;
    EXPECT_EQ(note_for(route_key(n)), c.note) << c.bytes;
  }
  // The accepted one is pending: its completion is admitted (with a tiny response it still fits).
  EXPECT_EQ(corpus.admit_completed(complete(generation, 2, 2)), CaptureAdmission::Refused);
  EXPECT_EQ(note_for(route_key(2)), "capture is 6291458 bytes; per-invocation limit is 6291456 bytes");
}

TEST_F(Corpus, PendingCapturesStayWithinTheInFlightBudget) {
  const std::string in_flight = "capture admission exceeded the in-flight budget of 16 calls or 8388608 bytes";
  // Sixteen captures of 10 bytes hold just 160 bytes, so the refusal of the seventeenth comes from
  // the number of calls and not from the bytes.
  for (std::uint32_t n = 1; n <= 16; ++n) {
    ASSERT_EQ(corpus.admit_completed(begin(generation, n, n, 10)), CaptureAdmission::Applied);
  }
  EXPECT_EQ(corpus.admit_completed(begin(generation, 17, 17, 10)), CaptureAdmission::Refused);
  EXPECT_EQ(note_for(route_key(17)), in_flight);

  // 15 pending captures holding 8388000 bytes: 608 more fit exactly, 1000 do not.
  corpus.reset(*overrides, {}, {}, false);
  generation = corpus.generation();
  // 15 x 559200 = 8388000, which leaves 8388608 - 8388000 = 608 bytes and one free call.
  for (std::uint32_t n = 1; n <= 15; ++n) {
    ASSERT_EQ(corpus.admit_completed(begin(generation, n, n, 559200)), CaptureAdmission::Applied);
  }
  // There is still a free call here, so it is the bytes that refuse this one. A refused Begin
  // takes up neither a call nor bytes, which is why the next one can still be applied.
  EXPECT_EQ(corpus.admit_completed(begin(generation, 16, 16, 1000)), CaptureAdmission::Refused);
  EXPECT_EQ(note_for(route_key(16)), in_flight);
  // Both limits are reached exactly, with 16 calls and 8388608 bytes, and both are inclusive.
  EXPECT_EQ(corpus.admit_completed(begin(generation, 17, 17, 608)), CaptureAdmission::Applied);
}

TEST_F(Corpus, NotesAndCapturesReplaceEachOther) {
  // A Complete for a refused Begin is ignored and the note stays.
  ASSERT_EQ(corpus.admit_completed(begin(generation, 1, 1, 6291457)), CaptureAdmission::Refused);
  // The refused Begin left nothing pending, so there is no invocation for this Complete to finish.
  EXPECT_EQ(corpus.admit_completed(complete(generation, 1)), CaptureAdmission::Ignored);
  ASSERT_TRUE(note_for(route_key(1)));

  // Admitting removes the route's note.
  ASSERT_EQ(admit(2, 1), CaptureAdmission::Applied);
  EXPECT_FALSE(note_for(route_key(1)));
  const AdmittedCaptures held = admitted();
  ASSERT_EQ(held.size(), 1u);
  const AdmittedCapture& capture = held.at(route_key(1));
  EXPECT_EQ(capture.route_agent_id, agent(1).to_string());
  EXPECT_EQ(capture.extra, "Agent");
  EXPECT_EQ(capture.detail, "live-provider");
  EXPECT_EQ(capture.timing, std::chrono::milliseconds(1));  // 0 ms is kept as 1 ms
  // Sequence numbers are given to admitted captures; the refused invocation before this one did
  // not use one up.
  EXPECT_EQ(capture.sequence, 1u);
  // 100 bytes of request plus the helper's 10 bytes of response.
  EXPECT_EQ(capture.size_bytes, 110u);

  // A later refusal for the same route removes the capture and writes the note; another
  // capability of the same agent is another route.
  ASSERT_EQ(admit(3, 1, 100, "embedding"), CaptureAdmission::Applied);
  // The Begin alone has this effect. The older capture of the route is dropped as soon as the
  // newer call is refused, without waiting for a Complete.
  ASSERT_EQ(corpus.admit_completed(begin(generation, 4, 1, 6291457)), CaptureAdmission::Refused);
  EXPECT_EQ(admitted().count(route_key(1)), 0u);
  EXPECT_EQ(admitted().count(route_key(1, "embedding")), 1u);
  EXPECT_EQ(note_for(route_key(1)), "capture is 6291457 bytes; per-invocation limit is 6291456 bytes");
}

TEST_F(Corpus, EvictionTakesTheSmallestSequenceNotTheFirstKey) {
  const std::string evicted = "capture was evicted to keep the optimization corpus under 25165824 bytes";
  // Routes admitted in descending key order: the oldest capture has the largest key.
  for (std::uint32_t n = 1; n <= 128; ++n) ASSERT_EQ(admit(n, 1000 - n), CaptureAdmission::Applied);
  EXPECT_TRUE(notes().empty());
  // The 129th capture is one too many. Route 999 goes because it holds sequence 1; a rule that
  // took the lowest key would have removed route 1, which has just been added.
  ASSERT_EQ(admit(129, 1), CaptureAdmission::Applied);
  const AdmittedCaptures held = admitted();
  EXPECT_EQ(held.size(), 128u);
  EXPECT_EQ(held.count(route_key(999)), 0u);
  EXPECT_EQ(held.count(route_key(998)), 1u);
  EXPECT_EQ(notes().size(), 1u);
  // The note speaks of bytes although the number of captures caused this eviction; the same text
  // serves both limits.
  EXPECT_EQ(note_for(route_key(999)), evicted);

  // The byte budget evicts the same way: five captures of 6000000 bytes hold more than 24 MiB.
  corpus.reset(*overrides, {}, {}, false);
  generation = corpus.generation();
  // Each capture is 5999990 + 10 = 6000000 bytes. Four make 24000000, below 25165824; the fifth
  // makes 30000000, and evicting one is enough to get back under. Each is completed before the
  // next begins, so the in-flight budget of 8388608 bytes holds a single one at a time.
  for (std::uint32_t n = 1; n <= 5; ++n) ASSERT_EQ(admit(n, 10 - n, 6000000 - 10), CaptureAdmission::Applied);
  EXPECT_EQ(admitted().size(), 4u);
  // The first one admitted went to route 10 - 1 = 9, so that is the oldest.
  EXPECT_EQ(admitted().count(route_key(9)), 0u);
  EXPECT_EQ(note_for(route_key(9)), evicted);
  EXPECT_EQ(notes().size(), 1u);
}

TEST_F(Corpus, AnEndWithoutASuccessfulResponseRemovesThePendingCaptureSilently) {
  struct Case {
    const char* name;
    Complete end;
  };
  // The first case does carry a response, and the failed flag outweighs it. The second is not
  // marked as failed but has no response to keep.
  const Case cases[] = {
      {"failed",
       Complete{
           .generation = generation, .invocation_id = invocation(1), .response = value_of_size(10), .failed = true}},
      {"no response", Complete{.generation = generation, .invocation_id = invocation(1)}},
  };
  // Both rounds use invocation 1 again, which works because the end of the first removes it from
  // the pending captures.
  for (const Case& c : cases) {
    ASSERT_EQ(corpus.admit_completed(begin(generation, 1, 1)), CaptureAdmission::Applied);
    // Applied means here that the message was handled, not that a capture was stored; the empty
    // maps below show the difference.
    EXPECT_EQ(corpus.admit_completed(c.end), CaptureAdmission::Applied) << c.name;
    EXPECT_EQ(corpus.admit_completed(complete(generation, 1)), CaptureAdmission::Ignored) << c.name;
    EXPECT_TRUE(notes().empty()) << c.name;
    EXPECT_TRUE(admitted().empty()) << c.name;
  }
  ASSERT_EQ(corpus.admit_completed(begin(generation, 2, 2)), CaptureAdmission::Applied);
  // The generation does not match, so neither this Cancel nor the cancel_pending call after it may
  // touch the pending capture. The Cancel with the right generation returns Applied, which proves
  // that the capture was still there.
  EXPECT_EQ(corpus.admit_completed(Cancel{invocation(2), generation + 1}), CaptureAdmission::Ignored);
  corpus.cancel_pending(generation + 1, invocation(2));
  EXPECT_EQ(corpus.admit_completed(Cancel{invocation(2), generation}), CaptureAdmission::Applied);
  EXPECT_EQ(corpus.admit_completed(complete(generation, 2)), CaptureAdmission::Ignored);
  ASSERT_EQ(corpus.admit_completed(begin(generation, 3, 3)), CaptureAdmission::Applied);
  // cancel_pending returns no result, so the ignored Complete on the next line is what shows that
  // it worked.
  corpus.cancel_pending(generation, invocation(3));
  EXPECT_EQ(corpus.admit_completed(complete(generation, 3)), CaptureAdmission::Ignored);
  EXPECT_TRUE(notes().empty());
}

TEST_F(Corpus, AResetStartsANewGeneration) {
  // The lines up to the reset leave something of each kind to clear: two admitted captures, one
  // pending, one note and one active route override.
  ASSERT_EQ(admit(1, 1), CaptureAdmission::Applied);
  ASSERT_EQ(admit(2, 2), CaptureAdmission::Applied);
  ASSERT_EQ(corpus.admit_completed(begin(generation, 3, 3)), CaptureAdmission::Applied);
  ASSERT_EQ(corpus.admit_completed(begin(generation, 4, 4, 6291457)), CaptureAdmission::Refused);
  ASSERT_TRUE(overrides->replace_active({{agent(1).to_string(), "p"}}).has_value());

  const std::uint64_t old = generation;
  generation = corpus.reset(*overrides, {}, {}, false);
  EXPECT_EQ(generation, old + 1);
  EXPECT_TRUE(admitted().empty());
  EXPECT_TRUE(notes().empty());
  // The two ignored Completes differ: this one carries the old generation, while the next carries
  // the new one and fails because pending captures do not survive a reset.
  EXPECT_EQ(corpus.admit_completed(complete(old, 3)), CaptureAdmission::Ignored);
  EXPECT_EQ(corpus.admit_completed(complete(generation, 3)), CaptureAdmission::Ignored);
  EXPECT_EQ(corpus.admit_completed(begin(old, 5, 5)), CaptureAdmission::Ignored);
  ASSERT_EQ(admit(6, 6), CaptureAdmission::Applied);
  // Numbering starts again at 1 after a reset, although two captures had been admitted before it.
  EXPECT_EQ(admitted().at(route_key(6)).sequence, 1u);
  // The agent set is unchanged: the routes stay.
  EXPECT_EQ(overrides->provider_for(agent(1).to_string()), "p");

  const std::uint64_t routes_generation = overrides->snapshot().generation;
  // With true as the last argument the reset also clears the route overrides, and that raises
  // their own generation by one. This counter is separate from the corpus generation. With false,
  // as above, the routes stay.
  corpus.reset(*overrides, {}, {}, true);
  EXPECT_FALSE(overrides->provider_for(agent(1).to_string()));
  EXPECT_EQ(overrides->snapshot().generation, routes_generation + 1);
}

TEST_F(Corpus, ADroppedCaptureIsNotedWhenItsRouteIsKnown) {
  const std::string dropped = "capture was dropped because the bounded optimization queue was full";
  // Nothing pending and no texts: nothing is recorded.
  corpus.record_dropped(generation, invocation(1), std::nullopt, std::nullopt, std::nullopt);
  // Agent and capability alone are not enough. Without a provider text and without a pending
  // capture to supply it, no note is written.
  corpus.record_dropped(generation, invocation(1), agent(1).to_string(), "chat", std::nullopt);
  EXPECT_TRUE(notes().empty());

  // Given texts: the route's capture goes and the note names the route.
  ASSERT_EQ(admit(2, 1), CaptureAdmission::Applied);
  // Invocation 3 never began, so the texts come from the arguments. The capture that goes was
  // admitted for the same route by invocation 2.
  corpus.record_dropped(generation, invocation(3), agent(1).to_string(), "chat", "given-provider");
  EXPECT_TRUE(admitted().empty());
  EXPECT_EQ(notes().at(route_key(1)), (CaptureNote{agent(1).to_string(), "chat", "given-provider", dropped}));

  // A pending capture's texts win over the given ones, and the capture is no longer pending.
  ASSERT_EQ(corpus.admit_completed(begin(generation, 4, 2, 100, "embedding")), CaptureAdmission::Applied);
  // No agent is given, and the given capability is "chat". The pending capture supplies agent 2,
  // "embedding" and "live-provider", so the note is filed under the embedding route.
  corpus.record_dropped(generation, invocation(4), std::nullopt, "chat", std::nullopt);
  EXPECT_EQ(notes().at(route_key(2, "embedding")),
            (CaptureNote{agent(2).to_string(), "embedding", "live-provider", dropped}));
  EXPECT_EQ(corpus.admit_completed(complete(generation, 4)), CaptureAdmission::Ignored);

  // Another generation's drop changes nothing.
  corpus.record_dropped(generation + 1, invocation(9), agent(9).to_string(), "chat", "x");
  // The notes are those of agent 1 for chat and agent 2 for embedding.
  EXPECT_EQ(notes().size(), 2u);
}

TEST(CaptureBudget, CaptureSizeAddsTheEncodedLengths) {
  const Json text("h\u00e9\n");  // the quotes, h, two bytes of e-acute and the escaped line feed: 7 bytes
  const Json object = Json::object({{"a", 1.5}, {"b", nullptr}});  // {"a":1.5,"b":null}: 18 bytes
  // 7 + 18 = 25; the optional third value below adds another 18 and gives 43.
  EXPECT_EQ(capture_size(text, object), 25u);
  EXPECT_EQ(capture_size(text, object, &object), 43u);
  // Plain unsigned addition would wrap around to 3 here. Stopping at the maximum keeps an enormous
  // size from passing a limit as a tiny one.
  EXPECT_EQ(saturating_add(std::numeric_limits<std::uint64_t>::max() - 1, 5),
            std::numeric_limits<std::uint64_t>::max());
}

TEST(CaptureProviders, EntriesComeFromTheDescriptorsFiledUnderEachProvider) {
  using Texts = std::set<std::string>;
  // "unnamed" has no descriptor below. "agent-by-id" is matched through its agent id, because the
  // providerKey in its descriptor is blank once trimmed.
  const std::vector<gateway::AgentGatewayProviderRef> providers = {
      std::make_shared<FakeProvider>("llm"),       std::make_shared<FakeProvider>("whisper"),
      std::make_shared<FakeProvider>("remote"),    std::make_shared<FakeProvider>("plain"),
      std::make_shared<FakeProvider>("unnamed"),   std::make_shared<FakeProvider>("agent-by-id"),
      std::make_shared<FakeProvider>("remote-oa"),
  };
  // The first two both belong to "llm": the padded key is trimmed, and the name of the first one
  // is kept. The capability 7 and the model 5 are not strings and are dropped; the model names of
  // "model" and "models" end up in one set.
  const std::vector<protocol::AgentDescriptor> descriptors = {
      descriptor("a1", "First", R"({"providerKey":"  llm ","localProviderType":"openai-compatible",
          "capabilities":["chat",7,"tool"],"model":"m1","models":{"z":"m3","a":"m2","n":5}})"),
      descriptor("a2", "Second", R"({"providerKey":"llm","executionLocation":"local","capabilities":["chat"]})"),
      descriptor("a3", "Whisper", R"({"providerKey":"whisper","localProviderType":"local-whisper"})"),
      descriptor("a4", "Remote", R"({"providerKey":"remote","localProviderType":"llama","capabilities":["tool"]})"),
      descriptor("a5", "Plain", R"({"providerKey":"plain","capabilities":["chat"]})"),
      descriptor("agent-by-id", "By id", R"({"providerKey":"   "})"),
      descriptor("a6", "Remote OA", R"({"providerKey":"remote-oa","localProviderType":"openai-compatible",
          "executionLocation":"remote","capabilities":["chat"]})"),
  };
  const CorpusProviders entries = corpus_providers(providers, descriptors);

  struct Expected {
    std::string key;
    std::string name;
    std::optional<std::string> type;
    bool local;
    Texts capabilities;
    Texts replay;
    Texts local_kinds;
    Texts models;
  };
  // For a local entry, the replay set is its declared capabilities joined with its local kinds:
  // "remote" declares tool and gains chat and embedding. For the others it equals the declared
  // set. "remote" counts as local despite its key, while "remote-oa" does not, because its
  // executionLocation says remote.
  const Expected expected[] = {
      {"agent-by-id", "By id", std::nullopt, false, {}, {}, {}, {}},
      {"llm",
       "First",
       "openai-compatible",
       true,
       {"chat", "tool"},
       {"chat", "embedding", "tool"},
       {"chat", "embedding"},
       {"m1", "m2", "m3"}},
      {"plain", "Plain", std::nullopt, false, {"chat"}, {"chat"}, {}, {}},
      {"remote", "Remote", "llama", true, {"tool"}, {"chat", "embedding", "tool"}, {"chat", "embedding"}, {}},
      {"remote-oa", "Remote OA", "openai-compatible", false, {"chat"}, {"chat"}, {}, {}},
      {"whisper", "Whisper", "local-whisper", true, {}, {"transcription"}, {"transcription"}, {}},
  };
  // Equal sizes, together with the lookup of each expected key below, also rule out extra entries.
  ASSERT_EQ(entries.size(), std::size(expected));  // "unnamed" has no descriptor and no entry
  for (const Expected& e : expected) {
    // Stops the test with the key's name if an entry is missing, before at() could throw.
    ASSERT_EQ(entries.count(e.key), 1u) << e.key;
    const CorpusProvider& entry = entries.at(e.key);
    EXPECT_EQ(entry.name, e.name) << e.key;
    EXPECT_EQ(entry.provider_type, e.type) << e.key;
    EXPECT_EQ(entry.local, e.local) << e.key;
    EXPECT_EQ(entry.capabilities, e.capabilities) << e.key;
    EXPECT_EQ(entry.replay_capabilities, e.replay) << e.key;
    EXPECT_EQ(entry.local_capabilities, e.local_kinds) << e.key;
    EXPECT_EQ(entry.models, e.models) << e.key;
    ASSERT_TRUE(entry.provider) << e.key;
    // The entry must hold the provider it is filed under, since that is the object a replay would
    // call.
    EXPECT_EQ(entry.provider->provider_key(), e.key);
  }
}

TEST_F(Corpus, AResetReplacesTheProviderEntries) {
  const std::vector<gateway::AgentGatewayProviderRef> providers = {std::make_shared<FakeProvider>("one")};
  const std::vector<protocol::AgentDescriptor> descriptors = {descriptor("a", "A", R"({"providerKey":"one"})")};
  corpus.reset(*overrides, providers, descriptors, false);
  EXPECT_EQ(corpus.read([](const CorpusContents& c) { return c.providers.size(); }), 1u);
  // The provider is still passed, but without a descriptor it gets no entry. The count falls to 0
  // because a reset replaces the entries and does not merge them with the earlier ones.
  corpus.reset(*overrides, providers, {}, false);
  EXPECT_EQ(corpus.read([](const CorpusContents& c) { return c.providers.size(); }), 0u);
}

}  // namespace capture_corpus_test
}  // namespace wexo::cli
