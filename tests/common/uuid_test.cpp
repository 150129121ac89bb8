/*
 * Checks how a UUID is read, written, generated, compared and hashed. Fixed texts go through
 * `Uuid::parse` and come out again through `to_string` and `to_simple_string`, while texts that
 * must fail are matched against the exact error wording. Generated ids are tested in one thread,
 * across four threads and across a `fork`, with a set or a direct comparison exposing a repeat.
 * The tests share nothing but the `canonical` text, so they can run in any order.
 */
#include "common/uuid.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

namespace wexo {
namespace uuid_test {

constexpr std::string_view canonical = "8f14e45f-ceea-467f-a4b2-3b7e0a5c9d21";

TEST(Uuid, ReadsEveryAcceptedFormAndWritesTheLowerCaseHyphenatedForm) {
  // Input may mix letter case, but the `urn:uuid:` prefix appears here in lower case only, and the
  // braced entries all have hyphens; the next test refuses the upper-case prefix and braces around
  // the plain 32 digits.
  for (std::string_view text : {
           "8F14E45F-CEEA-467F-A4B2-3B7E0A5C9D21",
           "8f14e45f-ceea-467f-a4b2-3b7e0a5c9d21",
           "8F14E45FCEEA467FA4B23B7E0A5C9D21",
           "8f14e45fceea467fa4b23b7e0a5c9d21",
           "{8F14E45F-CEEA-467F-A4B2-3B7E0A5C9D21}",
           "{8f14e45f-ceea-467f-a4b2-3b7e0a5c9d21}",
           "urn:uuid:8F14E45F-CEEA-467F-A4B2-3B7E0A5C9D21",
           "urn:uuid:8f14E45f-cEEa-467f-A4b2-3b7e0A5c9d21",
       }) {
    SCOPED_TRACE(text);
    auto id = Uuid::parse(text);
    ASSERT_TRUE(id.has_value()) << id.error();
    EXPECT_EQ(id->to_string(), canonical);
    EXPECT_EQ(id->to_simple_string(), "8f14e45fceea467fa4b23b7e0a5c9d21");
  }
}

TEST(Uuid, NamesWhyATextIsNoUuid) {
  // `reason` leaves out the common start of the message, which the loop puts in front before
  // comparing.
  struct Case {
    std::string text;
    std::string reason;
  };
  // Groups are numbered from 0 and the first wrong one is named: in `8f14e45fc-eea-...` groups 0
  // and 1 have 9 and 3 digits, and group 0 is reported. Without a hyphen the whole length is
  // judged, but a brace or prefix demands five groups, so a bare `urn:uuid:` counts as one group.
  // A byte that is not valid UTF-8 gives the general message with no position.
  const Case cases[] = {
      {"xyz", "invalid character: found `x` at 1"},
      {"", "invalid length: found 0"},
      {"8f14e45fceea467fa4b23b7e0a5c9d2", "invalid length: found 31"},
      {"8f14e45fceea467fa4b23b7e0a5c9d211", "invalid length: found 33"},
      {"8f14e45f-ceea-467f-a4b2-3b7e0a5c9d2", "invalid group length in group 4: expected 12, found 11"},
      {"8f14e45fc-eea-467f-a4b2-3b7e0a5c9d21", "invalid group length in group 0: expected 8, found 9"},
      {"8f14e45f-ceea-467-fa4b2-3b7e0a5c9d21", "invalid group length in group 2: expected 4, found 3"},
      {"8f14e45f-ceea-467f-a4b23b7e0a5c9d21", "invalid group count: expected 5, found 4"},
      {"8f14e45f-ceea-467f-a4b2-3b7e-0a5c9d21", "invalid group count: expected 5, found 6"},
      {"{8f14e45fceea467fa4b23b7e0a5c9d21}", "invalid group count: expected 5, found 1"},
      {"urn:uuid:", "invalid group count: expected 5, found 1"},
      // Positions count characters of the whole text from 1, prefix and braces included.
      {"8f14e45f-ceea-467f-a4b2-3b7e0a5c9d2g", "invalid character: found `g` at 36"},
      {"{8f14e45f-ceea-467f-a4b2-3b7e0a5c9d2g}", "invalid character: found `g` at 37"},
      {"urn:uuid:8f14e45f-ceea-467f-a4b2-3b7e0a5c9d2g", "invalid character: found `g` at 45"},
      {"8f14e45f-ceea-467f-a4b2-3b7e0a5c9d21}", "invalid character: found `}` at 37"},
      {"{8f14e45f-ceea-467f-a4b2-3b7e0a5c9d21", "invalid character: found `{` at 1"},
      {" 8f14e45f-ceea-467f-a4b2-3b7e0a5c9d21", "invalid character: found ` ` at 1"},
      {"8f14e45f-ceéa-467f-a4b2-3b7e0a5c9d21", "invalid character: found `é` at 12"},
      {"URN:UUID:8f14e45f-ceea-467f-a4b2-3b7e0a5c9d21", "invalid character: found `U` at 1"},
      {"urn:uuid:{8f14e45f-ceea-467f-a4b2-3b7e0a5c9d21}", "invalid character: found `{` at 10"},
      {"8f14e45f\xff", "failed to parse a UUID"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto id = Uuid::parse(c.text);
    // The streamed `id->to_string()` is evaluated only when the assertion fails, so it does not
    // touch the missing value of a refused text.
    ASSERT_FALSE(id.has_value()) << id->to_string();
    EXPECT_EQ(id.error(), "UUID parsing failed: " + c.reason);
  }
}

TEST(Uuid, NewV4IsRandomWithVersionAndVariantBits) {
  std::unordered_set<Uuid> seen;
  for (int i = 0; i < 64; ++i) {
    Uuid id = Uuid::new_v4();
    EXPECT_EQ(id.version(), 4);
    // The top two bits of byte 8 must be 10, which limits the byte to 0x80 through 0xbf; for
    // example 0xa4 & 0xc0 is 0x80.
    EXPECT_EQ(id.bytes()[8] & 0xc0, 0x80);
    EXPECT_EQ(Uuid::parse(id.to_string()).value(), id);
    EXPECT_EQ(Uuid::parse(id.to_simple_string()).value(), id);
    // `insert` reports false for an id that is already in the set, so a repeat fails here.
    EXPECT_TRUE(seen.insert(id).second);
  }
}

TEST(Uuid, NewV4IsUniqueAcrossThreads) {
  // One vector for each thread: a thread appends only to its own, so no lock is needed, and the
  // array outlives the threads that refer to it.
  std::array<std::vector<Uuid>, 4> made;
  std::vector<std::thread> threads;
  for (auto& ids : made) {
    threads.emplace_back([&ids] {
      for (int i = 0; i < 200; ++i) ids.push_back(Uuid::new_v4());
    });
  }
  // All threads must be joined before the vectors are read, or the reads below would race with
  // `push_back`.
  for (auto& thread : threads) thread.join();
  std::unordered_set<Uuid> seen;
  for (const auto& ids : made) {
    for (const auto& id : ids) EXPECT_TRUE(seen.insert(id).second) << id.to_string();
  }
}

// A forked child must not hand out the ids its parent hands out next.
TEST(Uuid, AForkedChildMakesOtherIdsThanItsParent) {
  (void)Uuid::new_v4();  // the parent's thread now holds random bytes a child would inherit
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(fds[0]);
    const std::string text = Uuid::new_v4().to_string();
    // A single `write` is enough because 36 bytes are far below the size up to which pipe writes
    // are atomic.
    const bool written = write(fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // `_exit` ends the child at once, without running the remaining tests or flushing output
    // buffers copied from the parent.
    _exit(written ? 0 : 1);
  }
  // The parent has to close its own write end, otherwise `read` would block forever if the child
  // died without writing.
  close(fds[1]);
  // Drawn after the fork, so both processes start from the same inherited state and would produce
  // equal ids if the child kept using it.
  const std::string parents = Uuid::new_v4().to_string();
  std::string childs(36, '\0');
  std::size_t got = 0;
  // `read` may deliver fewer bytes than asked for, so the loop collects until 36 have arrived; end
  // of file or an error leaves `got` short, which the length check below turns into a failure.
  while (got < childs.size()) {
    const ssize_t n = read(fds[0], childs.data() + got, childs.size() - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(got, childs.size());
  EXPECT_NE(childs, parents);
}

TEST(Uuid, BytesOrderingAndFormatting) {
  Uuid id = Uuid::parse(canonical).value();
  EXPECT_EQ(id.bytes()[0], 0x8f);
  EXPECT_EQ(id.bytes()[15], 0x21);
  EXPECT_EQ(Uuid::from_slice(id.view()), id);
  // Fifteen bytes are one too few, and the slice is refused instead of being padded.
  EXPECT_FALSE(Uuid::from_slice(ByteView(id.bytes()).first(15)).has_value());

  EXPECT_TRUE(Uuid().is_nil());
  EXPECT_FALSE(id.is_nil());
  EXPECT_EQ(Uuid().to_string(), "00000000-0000-0000-0000-000000000000");

  // Ordering is that of the bytes, so of the lower-case text.
  Uuid low = Uuid::parse("00000000-0000-0000-0000-0000000000ff").value();
  // The two values differ in bytes 14 and 15: 00 ff against 01 00. Byte 14 decides, so a
  // comparison starting from the last byte would give the opposite order.
  Uuid high = Uuid::parse("00000000-0000-0000-0000-000000000100").value();
  EXPECT_LT(low, high);
  EXPECT_LT(high, id);
  EXPECT_NE(std::hash<Uuid>{}(low), std::hash<Uuid>{}(high));

  EXPECT_EQ(fmt::format("id={}", id), "id=8f14e45f-ceea-467f-a4b2-3b7e0a5c9d21");
}

}  // namespace uuid_test
}  // namespace wexo
