// The OpenClaw source check and the persona activation, against the scripted OpenClaw stand-in;
// both dialects.
#include <gtest/gtest.h>

#include "common/async/clock.hpp"
#include "common/json/member.hpp"
#include "common/json/reader.hpp"
#include "common/json/writer.hpp"
#include "server/api/profiles/openclaw_persona_activation.hpp"
#include "server/api/profiles/openclaw_source.hpp"
#include "tests/server/api/providers/openclaw_connection_fixture.hpp"

namespace wexo::server::api {
namespace openclaw_persona_test {

using wexo::testing::OpenClawRpcSend;

// The result is unwrapped without a check, so pass it valid JSON; the sources and personas that
// tests build by joining strings must be valid once joined.
Json parsed(std::string_view text) { return json::read_json(text).value(); }

// Keys and resource ids are stored as given, blanks included, so the trimming seen in the results
// is done by the code under test. The row has no creation time; its place in the vector decides
// which comes first.
db::ProfileCapabilityRow capability(std::string kind, std::string type, std::string key,
                                    std::optional<std::string> resource) {
  db::ProfileCapabilityRow row;
  row.kind = std::move(kind);
  row.provider_type = std::move(type);
  row.provider_key = std::move(key);
  row.resource_id = std::move(resource);
  return row;
}

TEST(OpenClawProfileSourceCheck, Table) {
  const std::vector<db::ProfileCapabilityRow> none;
  // The first row is for another provider type and must be skipped, the second is the expected
  // fallback, with blanks to trim, and the third shows that a later match does not win.
  const std::vector<db::ProfileCapabilityRow> fallback = {capability("chat", "openai", "gpt", "gpt-4o"),
                                                          capability("chat", "openclaw", " claw-1 ", " agent-7 "),
                                                          capability("chat", "openclaw", "claw-2", "agent-8")};
  // The row matches by type but has no resource, so it supplies the provider key and leaves the
  // agent id missing.
  const std::vector<db::ProfileCapabilityRow> no_resource = {capability("chat", "openclaw", "claw-1", std::nullopt)};
  // The type is compared exactly: "OpenClaw" is no match, so nothing is taken from this row and
  // the provider key is the first thing found missing.
  const std::vector<db::ProfileCapabilityRow> capital = {capability("chat", "OpenClaw", "claw-1", "agent-7")};
  struct Case {
    std::string source;
    // A reference, so the vectors above must outlive the table.
    const std::vector<db::ProfileCapabilityRow>& capabilities;
    std::string outcome;  // "key|agent" or "status message"
  };
  // 513 characters is one more than an agent id may have. substr(1) in the last case gives 512,
  // which is accepted.
  const std::string long_agent(513, 'a');
  // Just the boolean false turns management off; the text "false" does not. A key that is absent
  // or not text falls back to the capabilities, whereas a blank one counts as given and is
  // reported missing. Lengths are checked after trimming, so " ab " is refused as two characters.
  const Case cases[] = {
      {R"({"type":"openclaw","managed":false,"providerKey":"claw","resourceId":"main"})", none,
       "409 profile source is not configured for provider-managed persona files"},
      {R"({"type":"OpenClaw","providerKey":"claw","resourceId":"main"})", none,
       "409 profile source is not managed by OpenClaw"},
      {R"({"providerKey":"claw","resourceId":"main"})", none, "409 profile source is not managed by OpenClaw"},
      {R"(["openclaw"])", none, "409 profile source is not managed by OpenClaw"},
      {R"({"type":"openclaw","managed":"false","providerKey":" claw ","resourceId":" main "})", none, "claw|main"},
      {R"({"type":"openclaw","managed":true,"providerKey":"claw","resourceId":"main"})", none, "claw|main"},
      {R"({"type":"openclaw"})", fallback, "claw-1|agent-7"},
      {R"({"type":"openclaw","providerKey":"mine"})", fallback, "mine|agent-7"},
      {R"({"type":"openclaw","providerKey":7,"resourceId":"main"})", fallback, "claw-1|main"},
      {R"({"type":"openclaw"})", no_resource, "400 OpenClaw profile source is missing resourceId"},
      {R"({"type":"openclaw"})", capital, "400 OpenClaw profile source is missing providerKey"},
      {R"({"type":"openclaw","resourceId":"main"})", none, "400 OpenClaw profile source is missing providerKey"},
      {R"({"type":"openclaw","providerKey":"  ","resourceId":"main"})", fallback,
       "400 OpenClaw profile source is missing providerKey"},
      {R"({"type":"openclaw","providerKey":"claw","resourceId":" "})", none,
       "400 OpenClaw profile source is missing resourceId"},
      {R"({"type":"openclaw","providerKey":" ab ","resourceId":"main"})", none, "400 invalid provider key length"},
      {R"({"type":"openclaw","providerKey":"a b","resourceId":"main"})", none, "400 invalid provider key characters"},
      {R"({"type":"openclaw","providerKey":"claw","resourceId":")" + long_agent + R"("})", none,
       "400 invalid OpenClaw agent ID"},
      {R"({"type":"openclaw","providerKey":"claw","resourceId":")" + long_agent.substr(1) + R"("})", none,
       "claw|" + long_agent.substr(1)},
  };
  for (const Case& c : cases) {
    const auto resolved = resolve_openclaw_profile_source(parsed(c.source), c.capabilities);
    // Success and refusal are folded into one string, so the table can check the status and the
    // message together with the resolved pair.
    const std::string outcome = resolved ? resolved->provider_key + "|" + resolved->agent_id
                                         : std::to_string(resolved.error().status()) + " " + resolved.error().display();
    EXPECT_EQ(outcome, c.outcome) << c.source;
  }
}

TEST(OpenClawPersonaFiles, ReadsTheFilesObject) {
  // A persona without "files" is valid and gives an empty map, unlike one whose "files" has the
  // wrong type.
  EXPECT_TRUE(persona_file_texts(parsed(R"({"name":"x"})"))->empty());
  const auto texts = persona_file_texts(parsed(R"({"files":{"b.md":"B","a.md":""}})"));
  ASSERT_TRUE(texts);
  // The empty text of a.md is kept as an entry: a file defined as empty is not the same as a file
  // left undefined.
  EXPECT_EQ(*texts, (std::map<std::string, std::string>{{"a.md", ""}, {"b.md", "B"}}));
  EXPECT_EQ(persona_file_texts(parsed(R"({"files":["a.md"]})")).error().display(), "persona.files must be an object");
  // Both entries are wrong and c.md is written first, but b.md is reported, because the object is
  // walked in key order.
  EXPECT_EQ(persona_file_texts(parsed(R"({"files":{"c.md":1,"b.md":null}})")).error().display(),
            "persona file b.md must contain text");
}

// Joins the scripted gateway, a stored "claw" connection and an empty profile. Tests set the
// agent's files, store a version and activate it, then judge the run by the requests the gateway
// recorded and the files it ends up with.
class OpenClawPersonaActivation : public wexo::testing::OpenClawConnectionFixture {
 protected:
  void SetUp() override {
    OpenClawConnectionFixture::SetUp();
    // A skip or fatal failure in the base SetUp returns from that function alone, so it is checked
    // here before the gateway and the database are used.
    if (IsSkipped() || HasFatalFailure()) return;
    add_connection("claw", "openclaw", gateway_.url());
    profile_ = add_profile(app_, "persona");
  }
  Uuid add_version(std::string source, std::string persona) {
    db::NewProfileVersion version;
    version.source = parsed(source);
    version.persona = parsed(persona);
    auto stored = run(db().create_profile_version(profile_, version));
    // ASSERT_TRUE needs a function that returns void, so this one can only record the failure
    // before it reads the stored row.
    EXPECT_TRUE(stored) << stored.error().debug();
    return stored->id;
  }
  // files is the text of a JSON object and is pasted into the persona as it stands.
  Uuid managed_version(std::string files) {
    return add_version(R"({"type":"openclaw","providerKey":"claw","resourceId":"main"})",
                       R"({"name":"Helper","files":)" + files + "}");
  }
  Result<PersonaUndo, ApiError> activate(const Uuid& version) {
    return run(activate_openclaw_persona(*state_, "app", profile_, version));
  }
  // Gives "ok" or "status message". It runs a whole activation, so calling it twice adds the
  // requests of both runs to calls().
  std::string outcome(const Uuid& version) {
    auto done = activate(version);
    return done ? std::string("ok") : std::to_string(done.error().status()) + " " + done.error().display();
  }
  std::map<std::string, std::string> agent_files() {
    std::map<std::string, std::string> files;
    for (const auto& file : gateway_.rpc().files("main")) {
      // The markers keep a missing file, and one without content, apart from a file whose text is
      // empty.
      files[file.name] = file.missing ? "<missing>" : file.content.value_or("<none>");
    }
    return files;
  }
  // Lists the requests recorded since the test began, with the file name added where the request
  // has one. The list grows from run to run, so tests skip a known number of entries or count over
  // the total.
  std::vector<std::string> calls() {
    std::vector<std::string> out;
    for (const Json& request : gateway_.rpc().requests()) {
      std::string call = request["method"].get<std::string>();
      if (const Json* name = json::find_member(request["params"], "name")) call += " " + name->get<std::string>();
      out.push_back(std::move(call));
    }
    return out;
  }
  // Whether the stand-in has seen `count` closes; drives this fixture's io meanwhile, where the
  // client's close frame goes out on its own.
  bool closes_seen(std::size_t count) {
    auto& rpc = gateway_.rpc();
    // The coroutine uses captures that live in the closure, a temporary that lasts until the end
    // of this statement. That is long enough because run() finishes the coroutine before it
    // returns.
    return run([&rpc, count]() -> asio::awaitable<bool> {
      // Up to 1000 sleeps of 10 ms, so about ten seconds before giving up; a close that has
      // already arrived returns at once.
      for (int i = 0; i < 1000; ++i) {
        if (rpc.closes_received() >= count) co_return true;
        co_await async::SystemClock::instance().sleep_for(std::chrono::milliseconds(10));
      }
      co_return false;
    }());
  }
  Uuid profile_;
};

TEST_P(OpenClawPersonaActivation, UnmanagedVersionsMakeNoRequest) {
  // Sources that the resolver refuses with a 409 count here as nothing to do, so activation
  // succeeds. The second one lacks a resourceId as well, which is not looked at once managed is
  // false.
  for (const char* source : {R"({"type":"manual"})", R"({"type":"openclaw","managed":false,"providerKey":"claw"})",
                             R"({"type":"OpenClaw","providerKey":"claw","resourceId":"main"})", "{}"}) {
    EXPECT_EQ(outcome(add_version(source, R"({"files":{"SOUL.md":"x"}})")), "ok") << source;
  }
  EXPECT_TRUE(gateway_.rpc().requests().empty());
  // A version id that is not stored is an error, unlike a stored version that is not managed.
  EXPECT_EQ(activate(Uuid::new_v4()).error().kind(), ApiError::Kind::NotFound);
  const Uuid array_files =
      add_version(R"({"type":"openclaw","providerKey":"claw","resourceId":"main"})", R"({"files":["SOUL.md"]})");
  EXPECT_EQ(outcome(array_files), "400 persona.files must be an object");
  // The persona is read before the gateway is contacted, so a malformed one costs no connection.
  EXPECT_TRUE(gateway_.rpc().requests().empty());
}

TEST_P(OpenClawPersonaActivation, WritesOnlyTheFilesThatDiffer) {
  // Covers the possible states: same text, different text, missing and left undefined, missing but
  // defined by the version, and present but empty.
  gateway_.rpc().set_files("main", {{"AGENTS.md", "same"},
                                    {"SOUL.md", "old soul"},
                                    {"TOOLS.md", std::nullopt, true},
                                    {"USER.md", std::nullopt, true},
                                    {"EMPTY.md", ""}});
  // The version leaves out TOOLS.md and EMPTY.md. That is allowed because the one is missing and
  // the other has no text, so no content would be left outside the version.
  const Uuid version = managed_version(R"({"AGENTS.md":"same","SOUL.md":"new soul","USER.md":"hello"})");
  EXPECT_EQ(outcome(version), "ok");
  // Missing files are not fetched, so there is no get for TOOLS.md or USER.md. EMPTY.md has to be
  // fetched to learn that it is empty. The gets come before the first set, so the checks are
  // finished before anything changes.
  EXPECT_EQ(calls(), (std::vector<std::string>{"connect", "agents.files.list", "agents.files.get AGENTS.md",
                                               "agents.files.get SOUL.md", "agents.files.get EMPTY.md",
                                               "agents.files.set SOUL.md", "agents.files.set USER.md"}));
  EXPECT_EQ(agent_files(), (std::map<std::string, std::string>{{"AGENTS.md", "same"},
                                                               {"EMPTY.md", ""},
                                                               {"SOUL.md", "new soul"},
                                                               {"TOOLS.md", "<missing>"},
                                                               {"USER.md", "hello"}}));
  EXPECT_TRUE(closes_seen(1));

  // Everything matches now: nothing is written and the connection is closed.
  EXPECT_EQ(outcome(version), "ok");
  const auto again = calls();
  // calls() covers both runs, so the two sets are those of the first run and the second added
  // none.
  EXPECT_EQ(std::count_if(again.begin(), again.end(), [](const auto& c) { return c.starts_with("agents.files.set"); }),
            2);
  EXPECT_TRUE(closes_seen(2));
}

TEST_P(OpenClawPersonaActivation, RefusesBeforeWriting) {
  gateway_.rpc().set_files("main", {{"SOUL.md", "soul"}, {"USER.md", "user text"}});
  EXPECT_EQ(outcome(managed_version(R"({"SOUL.md":"x","ZED.md":"z"})")),
            "400 ZED.md is not an editable OpenClaw agent file");
  // ZED.md is refused from the list alone, before any file is fetched.
  EXPECT_EQ(calls(), (std::vector<std::string>{"connect", "agents.files.list"}));
  // USER.md has text on the agent that the version does not define, so activating would leave the
  // agent with content outside the version.
  EXPECT_EQ(outcome(managed_version(R"({"SOUL.md":"x"})")),
            "409 version does not define USER.md; sync the source before activating it");
  // Neither file is defined; the message names SOUL.md, the first one listed.
  EXPECT_EQ(outcome(managed_version("{}")),
            "409 version does not define SOUL.md; sync the source before activating it");
  // Looks at the requests of the three runs above together: none of them wrote anything, although
  // SOUL.md differed in two.
  for (const auto& call : calls()) EXPECT_FALSE(call.starts_with("agents.files.set")) << call;

  gateway_.rpc().set_files("main", {});
  EXPECT_EQ(outcome(managed_version(R"({"SOUL.md":"x"})")), "400 SOUL.md is not an editable OpenClaw agent file");
  // No files on the agent and none in the version: there is nothing to refuse and nothing to
  // write.
  EXPECT_EQ(outcome(add_version(R"({"type":"openclaw","providerKey":"claw","resourceId":"main"})", R"({"name":"x"})")),
            "ok");
}

TEST_P(OpenClawPersonaActivation, AFailedWriteSetsBackTheEarlierOnes) {
  gateway_.rpc().set_files("main",
                           {{"A.md", "old a"}, {"B.md", "old b"}, {"C.md", "old c"}, {"0.md", std::nullopt, true}});
  // B.md is the third file written, so two writes come before the failure: one to a file that was
  // missing and one over an earlier text.
  gateway_.rpc().fail_set("B.md", "disk full");
  const Uuid version = managed_version(R"({"0.md":"zero","A.md":"new a","B.md":"new b","C.md":"new c"})");
  EXPECT_EQ(outcome(version), "502 OpenClaw persona activation failed: OpenClaw agents.files.set failed: disk full");
  const auto all = calls();
  // The first five requests are connect, the list and the gets of A.md, B.md and C.md; 0.md is
  // missing and not fetched. Writes go in name order, and after B.md fails A.md is set again to
  // its earlier text.
  EXPECT_EQ(std::vector<std::string>(all.begin() + 5, all.end()),
            (std::vector<std::string>{"agents.files.set 0.md", "agents.files.set A.md", "agents.files.set B.md",
                                      "agents.files.set A.md"}));
  // The file that was missing stays written; the 3rd file was never written.
  EXPECT_EQ(agent_files(), (std::map<std::string, std::string>{
                               {"0.md", "zero"}, {"A.md", "old a"}, {"B.md", "old b"}, {"C.md", "old c"}}));
  // The failed run is expected to end without a close, in contrast to the successful ones that
  // closes_seen waits for.
  EXPECT_EQ(gateway_.rpc().closes_received(), 0u);
}

// What a run wrote over is what a caller whose commit failed sets back: the earlier texts, the last
// written first, over a connection of its own; files that were missing stay written.
TEST_P(OpenClawPersonaActivation, TheUndoSetsBackWhatTheRunWroteOver) {
  gateway_.rpc().set_files("main",
                           {{"A.md", "old a"}, {"B.md", "same"}, {"C.md", "old c"}, {"0.md", std::nullopt, true}});
  const Uuid version = managed_version(R"({"0.md":"zero","A.md":"new a","B.md":"same","C.md":"new c"})");
  auto done = activate(version);
  ASSERT_TRUE(done.has_value()) << done.error().display();
  EXPECT_EQ(done->agent_id, "main");
  // Just the files that had a text and were changed are recorded, in the order they were written:
  // B.md was not written, and 0.md had no earlier text to return to.
  EXPECT_EQ(done->earlier, (std::vector<std::pair<std::string, std::string>>{{"A.md", "old a"}, {"C.md", "old c"}}));
  // Marks where the activation's requests end, so the undo's can be compared by themselves.
  const std::size_t before = calls().size();
  run(undo_openclaw_persona(*state_, std::move(done).value()));
  const auto all = calls();
  // The undo neither lists nor reads: it trusts the recorded texts and writes them back in
  // reverse, C.md before A.md.
  EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()),
            (std::vector<std::string>{"connect", "agents.files.set C.md", "agents.files.set A.md"}));
  EXPECT_EQ(agent_files(), (std::map<std::string, std::string>{
                               {"0.md", "zero"}, {"A.md", "old a"}, {"B.md", "same"}, {"C.md", "old c"}}));
  // Two closes, one for the activation's connection and one for the undo's.
  EXPECT_TRUE(closes_seen(2));
  // Nothing written over: no connection at all.
  run(undo_openclaw_persona(*state_, PersonaUndo{}));
  EXPECT_EQ(calls().size(), all.size());
}

TEST_P(OpenClawPersonaActivation, AFailedSetBackStillReportsTheFirstFailure) {
  gateway_.rpc().set_files("main", {{"A.md", "old a"}, {"B.md", "old b"}, {"C.md", "old c"}});
  // Scripted replies are used up in order, one for each set: A.md succeeds, B.md fails with "disk
  // full", and setting A.md back fails with "still full".
  gateway_.rpc().script("agents.files.set",
                        {OpenClawRpcSend::text(wexo::testing::rpc_ok(R"({"file":{"name":"A.md","missing":false}})"))});
  gateway_.rpc().script("agents.files.set", {OpenClawRpcSend::text(wexo::testing::rpc_error("disk full"))});
  gateway_.rpc().script("agents.files.set", {OpenClawRpcSend::text(wexo::testing::rpc_error("still full"))});
  const Uuid version = managed_version(R"({"A.md":"new a","B.md":"new b","C.md":"new c"})");
  EXPECT_EQ(outcome(version), "502 OpenClaw persona activation failed: OpenClaw agents.files.set failed: disk full");
  const auto all = calls();
  EXPECT_EQ(all.back(), "agents.files.set A.md");
  // The three sets are A.md, B.md and A.md again; C.md is not tried after the failure.
  EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const auto& c) { return c.starts_with("agents.files.set"); }), 3);
  const Json undo = gateway_.rpc().requests().back();
  // The first write and the set back both name A.md, so the content is what shows that the last
  // request carried the earlier text.
  EXPECT_EQ(undo["params"]["content"], "old a");
}

TEST_P(OpenClawPersonaActivation, ListAndReadFailuresAreProviderErrors) {
  gateway_.rpc().set_files("main", {{"SOUL.md", "soul"}});
  const Uuid version = managed_version(R"({"SOUL.md":"x"})");
  // The scripted error serves one request. The next run gets past the list and reaches the failing
  // get, still with the same version.
  gateway_.rpc().script("agents.files.list", {OpenClawRpcSend::text(wexo::testing::rpc_error("no agent"))});
  EXPECT_EQ(outcome(version), "502 OpenClaw agents.files.list failed: no agent");
  gateway_.rpc().script("agents.files.get", {OpenClawRpcSend::text(wexo::testing::rpc_error("locked"))});
  EXPECT_EQ(outcome(version), "502 OpenClaw agents.files.get failed: locked");
  // The connection points at the same working gateway, so the refusal rests on its stored type and
  // not on a failure to connect. The empty persona below does not avoid it.
  add_connection("other", "custom-llm", gateway_.url());
  const Uuid elsewhere = add_version(R"({"type":"openclaw","providerKey":"other","resourceId":"main"})", "{}");
  EXPECT_EQ(outcome(elsewhere), "400 provider other is not an OpenClaw connection");
}

// TEST_P bodies run only through an instantiation; without this line none of the
// OpenClawPersonaActivation tests above would run.
WEXO_INSTANTIATE_DIALECTS(OpenClawPersonaActivation);

}  // namespace openclaw_persona_test
}  // namespace wexo::server::api
