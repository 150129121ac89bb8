/*
 * Pins how a runtime trace record is validated, written as JSON and read back. A complete valid
 * record is the starting point: validation cases spoil one part of it and compare the first error,
 * and the writing test strips and alters it before sending it through JSON and back. Validation is
 * a separate step from reading and writing, so a record can survive the JSON round trip and still
 * be one that validation refuses. The error texts are compared in full, positions included.
 */
#include "runtime/trace_record.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace wexo::runtime {
namespace trace_record_test {

// Must stay valid in every field: the validation cases change a copy of it, and a fault here would
// show up as the error of unrelated cases.
RuntimeTraceRecord completed_record() {
  RuntimeTraceRecord record;
  record.id = "trace-1700000000000-invocation-1";
  record.project_id = "p1";
  record.invocation_id = "invocation-1";
  record.endpoint = "chat";
  record.agent = "a";
  record.provider = "p";
  record.capability = "chat";
  record.status = "completed";
  record.duration_ms = 125;
  record.created_at_ms = 1700000000000;
  return record;
}

// Folds success and failure into one string, so accepted and refused records fit the same table.
std::string outcome(const RuntimeTraceRecord& record) {
  auto result = record.validate();
  return result.has_value() ? std::string("(accepted)") : result.error().message();
}

// Validation stops at its first error, so the order of the checks is part of the result. Two cases
// carry two faults to pin that order.
TEST(RuntimeTraceRecord, ValidationInOrder) {
  const std::string ok = "(accepted)";
  auto invalid = [](std::string_view detail) { return "invalid runtime definition: " + std::string(detail); };
  struct Case {
    const char* what;
    // Changes a record in place, so a case can touch several fields or reset an optional one.
    std::function<void(RuntimeTraceRecord&)> edit;
    std::string expected;
  };
  // Two rules for names are told apart. Record and invocation ids are measured in bytes, 1 to 256;
  // they may hold spaces and accents but no control characters, neither the tab and DEL nor U+0085
  // and U+009F, while U+00A0, just above, passes. Project, endpoint, agent, provider and
  // capability follow a stricter rule that refuses a space, a slash or an accented letter.
  const Case cases[] = {
      {"complete record", [](RuntimeTraceRecord&) {}, ok},
      {"id of 256 bytes", [](RuntimeTraceRecord& r) { r.id = std::string(256, 'x'); }, ok},
      {"id of 257 bytes", [](RuntimeTraceRecord& r) { r.id = std::string(257, 'x'); },
       invalid("trace must be a valid trace identifier")},
      {"empty id", [](RuntimeTraceRecord& r) { r.id.clear(); }, invalid("trace must be a valid trace identifier")},
      {"id with a tab", [](RuntimeTraceRecord& r) { r.id = "a\tb"; },
       invalid("trace must be a valid trace identifier")},
      {"id with DEL", [](RuntimeTraceRecord& r) { r.id = "a\x7f"; }, invalid("trace must be a valid trace identifier")},
      {"id with U+0085", [](RuntimeTraceRecord& r) { r.id = "a\xC2\x85"; },
       invalid("trace must be a valid trace identifier")},
      {"id with U+009F", [](RuntimeTraceRecord& r) { r.id = "\xC2\x9F"; },
       invalid("trace must be a valid trace identifier")},
      {"id with U+00A0 and accents", [](RuntimeTraceRecord& r) { r.id = "caf\xC3\xA9 \xC2\xA0 trace"; }, ok},
      {"id with spaces", [](RuntimeTraceRecord& r) { r.id = "trace one two"; }, ok},
      {"project", [](RuntimeTraceRecord& r) { r.project_id = "p 1"; },
       invalid("project must be a portable identifier")},
      {"invocation", [](RuntimeTraceRecord& r) { r.invocation_id = ""; },
       invalid("invocation must be a valid trace identifier")},
      {"invocation of 257 bytes", [](RuntimeTraceRecord& r) { r.invocation_id = std::string(257, 'i'); },
       invalid("invocation must be a valid trace identifier")},
      {"endpoint", [](RuntimeTraceRecord& r) { r.endpoint = "a/b"; },
       invalid("endpoint must be a portable identifier")},
      {"agent before status",
       [](RuntimeTraceRecord& r) {
         // The status "ok" is invalid too, but the agent is checked earlier, so its error is the
         // one returned.
         r.agent = "bad agent";
         r.status = "ok";
       },
       invalid("agent must be a portable identifier")},
      {"provider", [](RuntimeTraceRecord& r) { r.provider = ""; }, invalid("provider must be a portable identifier")},
      {"capability", [](RuntimeTraceRecord& r) { r.capability = "c\xC3\xA9"; },
       invalid("capability must be a portable identifier")},
      {"no agent, provider or capability",
       [](RuntimeTraceRecord& r) {
         // Absent optional fields pass, whereas an empty provider is refused in a case above:
         // absent and empty are not the same.
         r.agent.reset();
         r.provider.reset();
         r.capability.reset();
         r.status = "error";
       },
       ok},
      {"cancelled", [](RuntimeTraceRecord& r) { r.status = "cancelled"; }, ok},
      {"Completed", [](RuntimeTraceRecord& r) { r.status = "Completed"; }, invalid("runtime trace status is invalid")},
      {"ok", [](RuntimeTraceRecord& r) { r.status = "ok"; }, invalid("runtime trace status is invalid")},
      {"duration 86400000", [](RuntimeTraceRecord& r) { r.duration_ms = 86400000; }, ok},
      {"duration 86400001", [](RuntimeTraceRecord& r) { r.duration_ms = 86400001; },
       invalid("runtime trace duration is invalid")},
      {"duration before timestamp",
       [](RuntimeTraceRecord& r) {
         // The limit is 86400000 ms, which is 24 hours, and is itself allowed. Both fields are
         // wrong here, and the duration is reported first.
         r.duration_ms = 86400001;
         r.created_at_ms = 0;
       },
       invalid("runtime trace duration is invalid")},
      {"timestamp 0", [](RuntimeTraceRecord& r) { r.created_at_ms = 0; },
       invalid("runtime trace timestamp is invalid")},
  };
  for (const auto& c : cases) {
    // A fresh record for each case keeps one edit from leaking into the next.
    RuntimeTraceRecord record = completed_record();
    c.edit(record);
    EXPECT_EQ(outcome(record), c.expected) << c.what;
  }
}

TEST(RuntimeTraceRecord, WrittenForm) {
  RuntimeTraceRecord record = completed_record();
  // The keys follow a fixed order starting with the id; they are not sorted.
  EXPECT_EQ(record.to_json(),
            R"({"id":"trace-1700000000000-invocation-1","projectId":"p1","invocationId":"invocation-1",)"
            R"("endpoint":"chat","agent":"a","provider":"p","capability":"chat","status":"completed",)"
            R"("durationMs":125,"createdAtMs":1700000000000})");
  // Absent optional fields are left out of the text, not written as null.
  record.agent.reset();
  record.provider.reset();
  record.capability.reset();
  record.status = "error";
  // A quote and a tab need escaping. In the raw string below, `\"` and `\t` are the two-character
  // escapes as they stand in the JSON.
  record.id = "quote \" tab \t";
  EXPECT_EQ(record.to_json(),
            R"({"id":"quote \" tab \t","projectId":"p1","invocationId":"invocation-1","endpoint":"chat",)"
            R"("status":"error","durationMs":125,"createdAtMs":1700000000000})");

  // The second record has a tab in its id, which `validate` refuses, yet it must read back equal.
  // `from_json` checks the form of the text, not the rules for the values.
  for (const auto& written : {completed_record(), record}) {
    auto read = RuntimeTraceRecord::from_json(written.to_json());
    ASSERT_TRUE(read.has_value()) << read.error().text();
    EXPECT_EQ(*read, written);
  }
}

TEST(RuntimeTraceRecord, Reading) {
  // The members without braces, 111 bytes long, so that cases can append further ones. The columns
  // expected below depend on this length.
  const std::string base =
      R"("id":"t","projectId":"p1","invocationId":"i","endpoint":"e","status":"completed","durationMs":1,"createdAtMs":2)";
  auto left_out = RuntimeTraceRecord::from_json("{" + base + "}");
  auto as_null = RuntimeTraceRecord::from_json("{" + base + R"(,"agent":null,"provider":null,"capability":null})");
  ASSERT_TRUE(left_out.has_value()) << left_out.error().text();
  ASSERT_TRUE(as_null.has_value()) << as_null.error().text();
  EXPECT_EQ(*left_out, *as_null);
  EXPECT_FALSE(as_null->agent.has_value());
  // A null that was read becomes an absent field and is not written again.
  EXPECT_EQ(as_null->to_json().find("agent"), std::string::npos);

  struct Case {
    const char* what;
    std::string text;
    std::string expected;
  };
  // The column is that of the byte where reading stopped. For the unknown key the brace is column
  // 1, the members end at 112, the comma is 113 and "source" takes 114 to 121. A missing field is
  // noticed at the closing brace, while a duplicate key fails at its second occurrence, before the
  // other missing fields matter. The array form takes the values in field order, with null for the
  // optional ones.
  const Case cases[] = {
      {"unknown key", "{" + base + R"(,"source":"gateway"})",
       "unknown field `source`, expected one of `id`, `projectId`, `invocationId`, `endpoint`, `agent`, "
       "`provider`, `capability`, `status`, `durationMs`, `createdAtMs` at line 1 column 121"},
      {"agent as a number", "{" + base + R"(,"agent":5})",
       "invalid type: integer `5`, expected a string at line 1 column 122"},
      {"status missing",
       R"({"id":"t","projectId":"p1","invocationId":"i","endpoint":"e","durationMs":1,"createdAtMs":2})",
       "missing field `status` at line 1 column 92"},
      {"duration as a float",
       R"({"id":"t","projectId":"p1","invocationId":"i","endpoint":"e","status":"error",)"
       R"("durationMs":1.0,"createdAtMs":2})",
       "invalid type: floating point `1.0`, expected u64 at line 1 column 94"},
      {"text after the record", "{" + base + "} 1", "trailing characters at line 1 column 115"},
      {"array form", R"(["t","p1","i","e",null,null,null,"completed",1,2])", "(accepted)"},
      {"duplicate id", R"({"id":"t","id":"u"})", "duplicate field `id` at line 1 column 14"},
  };
  for (const auto& c : cases) {
    auto read = RuntimeTraceRecord::from_json(c.text);
    EXPECT_EQ(read ? std::string("(accepted)") : read.error().text(), c.expected) << c.what;
  }
}

}  // namespace trace_record_test
}  // namespace wexo::runtime
