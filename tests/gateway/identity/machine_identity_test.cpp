/*
 * Tests for the key pair that identifies a gateway machine and for the proofs signed with it. The
 * private key text is the root: the public key and the machine id are derived from it, and a
 * stored record is valid only if all three agree. Fixed RFC 8032 values pin the derivation and the
 * signature, while freshly generated identities cover shape and mismatches. On the receiving side,
 * the tests cover the time window and the order in which a proof's public key, id and signature
 * are checked.
 */
#include "gateway/identity/machine_identity.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "common/bytes.hpp"
#include "common/encoding/base64.hpp"
#include "common/encoding/hex.hpp"

namespace wexo::gateway {
namespace machine_identity_test {

// RFC 8032, section 7.1, test 1: the key pair and the signature of the empty message.
constexpr const char* kRfcPrivateKeyText =
    "MFECAQEwBQYDK2VwBCIEIJ1hsZ3v_VpguoRK9JLsLMREScVpezJpGXA7rAMcrn9ggSEA11qYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURo";
constexpr const char* kRfcPublicKeyText = "11qYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURo";
// The id is "machine-" followed by the lowercase hex SHA-256 of the 32 raw key bytes, not of their
// base64 text.
constexpr const char* kRfcMachineId = "machine-21fe31dfa154a261626bf854046fd2271b7bed4b6abe45aa58877ef47f9721b9";
constexpr const char* kRfcEmptyMessageSignature =
    "5VZDAMNgrHKQhuLMgG6CioSHfx645dl02HPgZSJJAVVfuIIVkKM7rMYeOXAc-bRr0lv18FlbviRlUUFDjnoQCw";

// Uses EXPECT because gtest's ASSERT macros return void and cannot be used in a function that
// returns a value.
MachineIdentity generated() {
  auto identity = MachineIdentity::generate();
  EXPECT_TRUE(identity.has_value());
  return identity.value();
}

// Also true for an empty text, so callers need a separate length check.
bool is_lower_hex(std::string_view text) {
  return text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

TEST(MachineIdentity, GeneratedIdentityHasTheDocumentedShape) {
  const MachineIdentity identity = generated();
  // The id is 8 characters of prefix plus 64 hex digits. Without padding, the 32-byte public key
  // takes 43 base64 symbols and the 83-byte private key document takes 111.
  EXPECT_EQ(identity.machine_id.size(), 72u);
  EXPECT_EQ(identity.machine_id.substr(0, 8), "machine-");
  EXPECT_TRUE(is_lower_hex(std::string_view(identity.machine_id).substr(8)));
  EXPECT_EQ(identity.public_key.size(), 43u);
  EXPECT_EQ(identity.private_key_pkcs8.size(), 111u);
  // The document starts with 16 fixed bytes, or 128 bits. 21 symbols cover 126 of them; the 22nd
  // already mixes in bits of the random seed, so the comparison has to stop here.
  EXPECT_EQ(identity.private_key_pkcs8.substr(0, 21), "MFECAQEwBQYDK2VwBCIEI");

  auto rebuilt = MachineIdentity::from_private_key(identity.private_key_pkcs8);
  ASSERT_TRUE(rebuilt.has_value()) << rebuilt.error();
  EXPECT_EQ(*rebuilt, identity);
  EXPECT_TRUE(identity.ensure_matches_private_key().has_value());

  // A second identity must differ, which rules out a fixed or reused seed.
  EXPECT_NE(generated().machine_id, identity.machine_id);
}

TEST(MachineIdentity, KnownKeyGivesKnownIdKeyAndSignature) {
  auto identity = MachineIdentity::from_private_key(kRfcPrivateKeyText);
  ASSERT_TRUE(identity.has_value()) << identity.error();
  EXPECT_EQ(identity->machine_id, kRfcMachineId);
  EXPECT_EQ(identity->public_key, kRfcPublicKeyText);
  EXPECT_EQ(identity->private_key_pkcs8, kRfcPrivateKeyText);
  EXPECT_EQ(machine_id_for_public_key(base64_decode(kRfcPublicKeyText, Base64::url_safe_no_pad).value()),
            kRfcMachineId);

  // Ed25519 signatures are deterministic, so the result can be compared with a fixed text. The
  // empty message is valid input.
  auto signature = identity->sign_machine_proof("");
  ASSERT_TRUE(signature.has_value()) << signature.error();
  EXPECT_EQ(*signature, kRfcEmptyMessageSignature);

  // The binary entry point takes the decoded document and must produce the same record, including
  // the re-encoded private key text.
  auto from_document =
      MachineIdentity::from_pkcs8_document(base64_decode(kRfcPrivateKeyText, Base64::url_safe_no_pad).value());
  ASSERT_TRUE(from_document.has_value());
  EXPECT_EQ(*from_document, *identity);
}

TEST(MachineIdentity, MachineIdOfAnyBytes) {
  // SHA-256 of zero bytes.
  EXPECT_EQ(machine_id_for_public_key(Bytes{}),
            "machine-e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(MachineIdentity, PrivateKeyTextIsTrimmedOfWhiteSpace) {
  const std::string canonical = kRfcPrivateKeyText;
  // Covers ASCII blanks and also Unicode white space, which takes two or three bytes in UTF-8, so
  // trimming has to work on whole code points. The record keeps the trimmed text, not the text
  // passed in.
  for (const std::string& padded : {canonical + "\n", " \t" + canonical + "\r\n ", "\u00a0" + canonical + "\u3000",
                                    "\u2028" + canonical + "\u0085"}) {
    SCOPED_TRACE(padded);
    auto identity = MachineIdentity::from_private_key(padded);
    ASSERT_TRUE(identity.has_value()) << identity.error();
    EXPECT_EQ(identity->private_key_pkcs8, canonical);
    EXPECT_EQ(identity->machine_id, kRfcMachineId);
  }
}

TEST(MachineIdentity, MalformedPrivateKeysAreRefused) {
  const std::string canonical = kRfcPrivateKeyText;
  const Bytes document = base64_decode(canonical, Base64::url_safe_no_pad).value();
  // Version 1: SEQUENCE { INTEGER 0, algorithm, seed } without the public key; 48 bytes.
  Bytes version_one = hex_decode("302e020100300506032b657004220420").value();
  // Bytes 16 to 47 of the full document are the seed. Placed after a 16-byte version 1 header,
  // they make a well-formed document of 48 bytes that only lacks the public key.
  version_one.insert(version_one.end(), document.begin() + 16, document.begin() + 48);
  ASSERT_EQ(version_one.size(), 48u);
  Bytes wrong_public_key = document;
  // The public key ends the document, so flipping its last bit leaves the structure intact but
  // makes the key disagree with the seed.
  wrong_public_key.back() ^= 0x01;
  Bytes truncated(document.begin(), document.end() - 1);

  const std::string generated_key = generated().private_key_pkcs8;
  struct Case {
    const char* name;
    std::string text;
  };
  // The accepted text is exact. 111 symbols carry 666 bits for 664 bits of data, so the two spare
  // bits must be zero; changing the final o to p sets one. Adding A gives 112 symbols, valid
  // base64 for 84 bytes, one too many. The last two rows guard the trimming: a raw 0xA0 byte is
  // not a no-break space, and C0 A0 is an overlong, hence invalid, form of a space.
  const Case cases[] = {
      {"empty", ""},
      {"only white space", " \n"},
      {"padding", canonical + "="},
      {"standard alphabet plus", "+" + canonical.substr(1)},
      {"standard alphabet slash", canonical.substr(0, 10) + "/" + canonical.substr(11)},
      {"inner white space", canonical.substr(0, 10) + " " + canonical.substr(10)},
      {"non-zero trailing bits", canonical.substr(0, canonical.size() - 1) + "p"},
      {"one symbol over", canonical + "A"},
      {"version one document", base64_encode(version_one, Base64::url_safe_no_pad)},
      {"public key of another seed", base64_encode(wrong_public_key, Base64::url_safe_no_pad)},
      {"truncated document", base64_encode(truncated, Base64::url_safe_no_pad)},
      {"two keys joined", generated_key + generated_key},
      {"zero-width space is no white space", canonical + "\u200b"},
      {"lone continuation byte", canonical + "\xa0"},
      {"overlong space", "\xc0\xa0" + canonical},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto identity = MachineIdentity::from_private_key(c.text);
    ASSERT_FALSE(identity.has_value());
    EXPECT_EQ(identity.error(), "Gateway machine private key is invalid");
  }
  // Passing the bytes directly shows that the document check itself refuses version 1, not the
  // base64 step.
  auto from_version_one = MachineIdentity::from_pkcs8_document(version_one);
  ASSERT_FALSE(from_version_one.has_value());
  EXPECT_EQ(from_version_one.error(), "Gateway machine private key is invalid");
}

TEST(MachineIdentity, StoredRecordMustMatchItsPrivateKey) {
  const MachineIdentity identity = generated();

  // Outer white space is tolerated around the private key only. The same kind of change to the
  // machine id is a mismatch, as a case below shows.
  MachineIdentity with_newline = identity;
  with_newline.private_key_pkcs8 += "\n";
  EXPECT_TRUE(with_newline.ensure_matches_private_key().has_value());

  struct Case {
    const char* name;
    MachineIdentity record;
    const char* error;
  };
  MachineIdentity upper_id = identity;
  // Starts after the 8 characters of "machine-", so only the hex digits change case.
  for (std::size_t i = 8; i < upper_id.machine_id.size(); ++i) {
    upper_id.machine_id[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper_id.machine_id[i])));
  }
  // A hash without any letter would have no uppercase form. It is hugely unlikely, but the case
  // would then test nothing, so the test stops here.
  ASSERT_NE(upper_id.machine_id, identity.machine_id);
  MachineIdentity other_public_key = identity;
  other_public_key.public_key = generated().public_key;
  MachineIdentity blank_around_id = identity;
  blank_around_id.machine_id += " ";
  MachineIdentity other_private_key = identity;
  other_private_key.private_key_pkcs8 = generated().private_key_pkcs8;
  MachineIdentity broken_private_key = identity;
  broken_private_key.private_key_pkcs8 += "=";
  // Four rows hold a readable private key and differ in another field or belong to another
  // machine, which is a mismatch. The last key cannot be decoded, so there is nothing to compare
  // and the key error is reported instead.
  const Case cases[] = {
      {"uppercase machine id", upper_id, "Gateway machine identity does not match its private key"},
      {"public key of another machine", other_public_key, "Gateway machine identity does not match its private key"},
      {"machine id with a blank", blank_around_id, "Gateway machine identity does not match its private key"},
      {"private key of another machine", other_private_key, "Gateway machine identity does not match its private key"},
      {"undecodable private key", broken_private_key, "Gateway machine private key is invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto checked = c.record.ensure_matches_private_key();
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error(), c.error);
  }
}

TEST(MachineIdentity, SigningUsesTheStoredTextAsItIs) {
  const MachineIdentity identity = generated();
  auto first = identity.sign_machine_proof("proof text");
  auto second = identity.sign_machine_proof("proof text");
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(second.has_value());
  // An Ed25519 signature has 64 bytes, which makes 86 symbols without padding.
  EXPECT_EQ(first->size(), 86u);
  EXPECT_EQ(*first, *second);
  EXPECT_NE(*first, identity.sign_machine_proof("proof texT").value());

  MachineIdentity with_newline = identity;
  with_newline.private_key_pkcs8 += "\n";
  // The same text loads here because from_private_key trims it, but signing does not trim. A
  // record can therefore pass ensure_matches_private_key and still be unable to sign; the text to
  // store is the one from_private_key returns.
  ASSERT_TRUE(MachineIdentity::from_private_key(with_newline.private_key_pkcs8).has_value());
  auto refused = with_newline.sign_machine_proof("proof text");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Gateway machine private key is invalid");
}

TEST(MachineProofTimestamp, WindowIsFiveMinutesEitherWay) {
  constexpr std::uint64_t now = 1'700'000'000'000;
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::uint64_t now;
    std::uint64_t signed_at;
    bool passes;
  };
  // Times are in milliseconds, and exactly 300'000 on either side still passes. The rows at 0 and
  // max guard against unsigned wraparound: for now = 0, now - 300'000 would become a huge number
  // and refuse a valid time of 300'000; for now = max, now + 300'000 would wrap to 299'999 and
  // refuse max - 300'000.
  const Case cases[] = {
      {now, now, true},
      {now, now - 300'000, true},
      {now, now + 300'000, true},
      {now, now - 300'001, false},
      {now, now + 300'001, false},
      {0, 300'000, true},
      {0, 300'001, false},
      {300'000, 0, true},
      {0, max, false},
      {max, 0, false},
      {max, max - 300'000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.now << " " << c.signed_at);
    auto checked = check_machine_proof_timestamp(c.now, c.signed_at);
    EXPECT_EQ(checked.has_value(), c.passes);
    // The second condition keeps error() from being called on a success when the expectation above
    // has already failed.
    if (!c.passes && !checked.has_value()) {
      EXPECT_EQ(checked.error(), "Gateway machine signature timestamp is outside the allowed window");
    }
  }
}

TEST(MachineProofSignature, ValidProofVerifies) {
  const MachineIdentity identity = generated();
  const std::string message = "line one\nline two";
  const std::string signature = identity.sign_machine_proof(message).value();
  EXPECT_TRUE(verify_machine_proof_signature(identity.machine_id, identity.public_key, signature, message).has_value());
  // White space around the public key and the signature is ignored. The message gets no such
  // tolerance, since its exact bytes are what was signed.
  EXPECT_TRUE(verify_machine_proof_signature(identity.machine_id, " " + identity.public_key + "\n",
                                             "\t" + signature + " ", message)
                  .has_value());
  EXPECT_TRUE(
      verify_machine_proof_signature(kRfcMachineId, kRfcPublicKeyText, kRfcEmptyMessageSignature, "").has_value());
}

TEST(MachineProofSignature, FaultsAreReportedInCheckOrder) {
  const MachineIdentity identity = generated();
  const MachineIdentity other = generated();
  const std::string message = "line one\nline two";
  const std::string signature = identity.sign_machine_proof(message).value();
  std::string changed_message = message;
  // Flips the lowest bit of the e in "line", which turns it into d. One changed bit must be enough
  // to break the signature.
  changed_message[3] ^= 0x01;
  std::string upper_id = identity.machine_id;
  for (std::size_t i = 8; i < upper_id.size(); ++i) {
    upper_id[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper_id[i])));
  }
  // One byte short of a real key. Paired with an id computed from the same 31 bytes, it passes the
  // decoding and id checks, so its length only shows up as a signature error.
  const Bytes short_key(31, 0x42);
  const std::string short_key_text = base64_encode(short_key, Base64::url_safe_no_pad);

  struct Case {
    const char* name;
    std::string machine_id;
    std::string public_key;
    std::string signature;
    std::string message;
    const char* error;
  };
  // The order is public key text, then id, then signature, and the first fault decides the
  // message. "!" with "machine-x" has two faults and reports the key. The other machine's key and
  // id agree with each other, so only the signature step can refuse them. Cutting the signature to
  // 84 symbols leaves valid base64 for 63 bytes, which tests the length rather than the decoding.
  const Case cases[] = {
      {"one changed message byte", identity.machine_id, identity.public_key, signature, changed_message,
       "Gateway machine signature is invalid"},
      {"public key with padding", identity.machine_id, identity.public_key + "=", signature, message,
       "Gateway machine public key is invalid"},
      {"public key in the standard alphabet", identity.machine_id, "+" + identity.public_key.substr(1), signature,
       message, "Gateway machine public key is invalid"},
      {"public key invalid before a bad id", "machine-x", "!", signature, message,
       "Gateway machine public key is invalid"},
      {"uppercase machine id", upper_id, identity.public_key, signature, message,
       "Gateway machine id does not match its public key"},
      {"machine id with a blank", identity.machine_id + " ", identity.public_key, signature, message,
       "Gateway machine id does not match its public key"},
      {"id of another key", other.machine_id, identity.public_key, signature, message,
       "Gateway machine id does not match its public key"},
      {"key and id of another machine", other.machine_id, other.public_key, signature, message,
       "Gateway machine signature is invalid"},
      {"31-byte key with its own id", machine_id_for_public_key(short_key), short_key_text, signature, message,
       "Gateway machine signature is invalid"},
      {"signature with padding", identity.machine_id, identity.public_key, signature + "==", message,
       "Gateway machine signature is invalid"},
      {"truncated signature", identity.machine_id, identity.public_key, signature.substr(0, 84), message,
       "Gateway machine signature is invalid"},
      {"empty signature", identity.machine_id, identity.public_key, "", message,
       "Gateway machine signature is invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto verified = verify_machine_proof_signature(c.machine_id, c.public_key, c.signature, c.message);
    ASSERT_FALSE(verified.has_value());
    EXPECT_EQ(verified.error(), c.error);
  }
}

}  // namespace machine_identity_test
}  // namespace wexo::gateway
