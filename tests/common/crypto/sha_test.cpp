/*
 * Feeds fixed messages to SHA-256, SHA-384 and HMAC-SHA-256 and compares the results, written as
 * hex, with known answers. One digest table serves the one-shot and the streaming tests, so both
 * ways of hashing are held to the same values. The remaining tests cover reuse of a hasher after
 * finish() and the input types that are accepted.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>

#include "common/crypto/hmac.hpp"
#include "common/crypto/sha.hpp"
#include "tests/common/hex_for_tests.hpp"

namespace wexo::crypto {
namespace sha_test {

using wexo::testing::to_hex;

// The digests must be lower case, because to_hex writes them so and the comparison is between
// texts. The reuse check reads row 1 of the table, so "abc" has to stay second.
struct DigestCase {
  std::string message;
  std::string_view sha256;
  std::string_view sha384;
};

// FIPS 180-2 examples.
const DigestCase kDigestCases[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
     "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1",
     "3391fdddfc8dc7393707a65b1b4709397cf8b1d162af05abfe8f450de5f36bc6b0455a8520bc4e6f5fe95b1fe3c8452b"},
    {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
     "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1",
     "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746039"},
};

TEST(CryptoSha, OneShotMatchesKnownAnswers) {
  // The 56-byte message just overflows a SHA-256 block once padded: 56 + 1 + 8 = 65 bytes against
  // 64. The 112-byte one does the same for SHA-384: 112 + 1 + 16 = 129 against 128.
  for (const auto& c : kDigestCases) {
    EXPECT_EQ(to_hex(sha256(as_bytes(c.message))), c.sha256) << c.message;
    EXPECT_EQ(to_hex(sha384(as_bytes(c.message))), c.sha384) << c.message;
  }
}

TEST(CryptoSha, StreamingInPiecesMatchesOneShot) {
  for (const auto& c : kDigestCases) {
    // A piece of 64 is a full SHA-256 block but half a SHA-384 block. Pieces of 3 do not divide
    // 64, so in the 112-byte message one piece covers bytes 63 to 65 and straddles the block
    // boundary.
    for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{64}}) {
      Sha256 s256;
      Sha384 s384;
      // substr() clamps the last piece: 112 bytes in pieces of 64 go in as 64 and then 48.
      for (std::size_t i = 0; i < c.message.size(); i += piece) {
        s256.update(as_bytes(std::string_view(c.message).substr(i, piece)));
        s384.update(as_bytes(std::string_view(c.message).substr(i, piece)));
      }
      EXPECT_EQ(to_hex(s256.finish()), c.sha256) << c.message << " in pieces of " << piece;
      EXPECT_EQ(to_hex(s384.finish()), c.sha384) << c.message << " in pieces of " << piece;
    }
  }
}

TEST(CryptoSha, StreamingOneMillionAAndReuseAfterFinish) {
  const std::string thousand(1000, 'a');
  Sha256 s256;
  Sha384 s384;
  // 1000 is 15 * 64 + 40, so the first update already leaves a partial SHA-256 block that the next
  // one has to continue.
  for (int i = 0; i < 1000; ++i) {
    s256.update(as_bytes(thousand));
    s384.update(as_bytes(thousand));
  }
  EXPECT_EQ(to_hex(s256.finish()), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  EXPECT_EQ(to_hex(s384.finish()),
            "9d0e1809716474cb086e834e310a4a1ced149e9c00f248527972cec5704c2a5b07b8b3dc38ecc4ebae97ddd87f3d8985");
  // finish() starts over: the next input is hashed on its own.
  EXPECT_EQ(to_hex(s256.update(as_bytes("abc")).finish()), kDigestCases[1].sha256);
  EXPECT_EQ(to_hex(s384.update(as_bytes("abc")).finish()), kDigestCases[1].sha384);
}

TEST(CryptoSha, AcceptsBuffersArraysAndText) {
  const Bytes bytes = {'a', 'b', 'c'};
  const std::array<std::uint8_t, 3> array = {'a', 'b', 'c'};
  EXPECT_EQ(sha256(bytes), sha256(as_bytes("abc")));
  EXPECT_EQ(sha256(array), sha256(as_bytes("abc")));
  EXPECT_EQ(sha256(Bytes{}), sha256(as_bytes("")));  // an empty buffer has no storage at all
  EXPECT_EQ(Sha384().update(Bytes{}).finish(), sha384(as_bytes("")));
}

struct HmacCase {
  Bytes key;
  std::string data;
  std::string_view tag;
};

TEST(CryptoHmac, Rfc4231Vectors) {
  // HMAC-SHA-256 works on 64-byte blocks: the keys of 20 and 4 bytes are filled up to that size,
  // while the one of 131 bytes exceeds it.
  const HmacCase cases[] = {
      {Bytes(20, 0x0b), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {Bytes{'J', 'e', 'f', 'e'}, "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {Bytes(20, 0xaa), std::string(50, '\xdd'), "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      // A key longer than the block size is hashed first.
      {Bytes(131, 0xaa), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_hex(hmac_sha256(c.key, as_bytes(c.data))), c.tag) << c.data;
}

TEST(CryptoHmac, EmptyKeyAndEmptyData) {
  EXPECT_EQ(to_hex(hmac_sha256(Bytes{}, Bytes{})), "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
}

}  // namespace sha_test
}  // namespace wexo::crypto
