// The OpenClaw device signer and its identity file.
#include "gateway/openclaw/identity_file.hpp"
#include "gateway/openclaw/device_signer.hpp"
#include "gateway/openclaw/stored_identity.hpp"

#include "common/crypto/ed25519.hpp"
#include "common/crypto/ed25519_pkcs8.hpp"
#include "common/crypto/sha.hpp"
#include "common/encoding/base64.hpp"
#include "common/encoding/hex.hpp"
#include "common/uuid.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace wexo::openclaw {
namespace identity_file_test {

namespace fs = std::filesystem;

// RFC 8032, section 7.1, test 2.
constexpr std::string_view kSeedHex = "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb";
// Public half of the seed above. The two must stay a pair, because a document whose halves don't
// belong together is refused.
constexpr std::string_view kPublicKeyHex = "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c";
// SHA-256 of the raw public key in lower-case hex; the first signer test computes it again.
constexpr std::string_view kDeviceId = "39f713d0a644253f04529421b9f51b9b08979d08295959c4f3990ee617f5139f";

// 16 bytes, the seed, 3 bytes and the public key, 83 bytes in all. This is the form that
// from_pkcs8 accepts.
Bytes document_v2() {
  return hex_decode(std::string("3051020101300506032b657004220420") + std::string(kSeedHex) + "812100" +
                    std::string(kPublicKeyHex))
      .value();
}
// 48 bytes that end with the seed. Without a public key there is nothing to compare the seed with,
// and from_pkcs8 refuses the form.
Bytes document_v1() {
  return hex_decode(std::string("302e020100300506032b657004220420") + std::string(kSeedHex)).value();
}

// Reads in binary mode, so comparisons see the exact bytes. A file that can't be opened gives an
// empty text.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Picks a random path under the temporary folder and removes whatever is there at the end. It
// doesn't create the folder, so a test that needs it beforehand has to make it, and the others
// show that the code under test does.
class ScratchFolder {
 public:
  ScratchFolder() : path_(fs::temp_directory_path() / ("wexo-openclaw-" + Uuid::new_v4().to_simple_string())) {}
  ~ScratchFolder() {
    // The overload with an error code is used because an exception leaving a destructor would end
    // the whole test program.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

TEST(OpenClawSigner, DerivesTextsFromTheRfc8032Key) {
  auto identity = OpenClawDeviceIdentity::from_pkcs8(document_v2());
  ASSERT_TRUE(identity) << identity.error();
  EXPECT_EQ(identity->device_id(), kDeviceId);
  // The digest is taken over the 32 raw bytes of the key, not over its hex or base64 text.
  EXPECT_EQ(identity->device_id(), hex_encode(crypto::sha256(hex_decode(kPublicKeyHex).value())));
  EXPECT_EQ(identity->public_key(), base64_encode(hex_decode(kPublicKeyHex).value(), Base64::url_safe_no_pad));
  // 32 bytes take 43 characters in base64 without padding; with padding it would be 44.
  EXPECT_EQ(identity->public_key().size(), 43u);
  // The document comes back byte for byte, so what is stored can be loaded again.
  EXPECT_EQ(identity->private_key_pkcs8(), document_v2());
}

TEST(OpenClawSigner, SignsThroughTheInterface) {
  auto identity = OpenClawDeviceIdentity::from_pkcs8(document_v2());
  ASSERT_TRUE(identity);
  const OpenClawDeviceSigner& signer = *identity;
  // The empty payload is included because a signature over zero bytes is valid too and must not be
  // refused.
  for (const std::string payload : {"", "v3|device|client|operator|1700000000000|token|nonce|windows"}) {
    auto signature = signer.sign(as_bytes(payload));
    ASSERT_TRUE(signature);
    // An Ed25519 signature has 64 bytes, which is 86 characters without padding.
    EXPECT_EQ(signature->size(), 86u);
    // Padding or a character of the standard alphabet here would mean the wrong base64 variant.
    EXPECT_EQ(signature->find_first_of("=+/"), std::string::npos);
    EXPECT_EQ(*signature, signer.sign(as_bytes(payload)).value());  // deterministic
    auto raw = base64_decode(*signature, Base64::url_safe_no_pad);
    ASSERT_TRUE(raw);
    EXPECT_TRUE(crypto::ed25519_verify(hex_decode(kPublicKeyHex).value(), as_bytes(payload), *raw));
  }
  // RFC 8032 test 2 signs the one byte 0x72.
  const std::string expected =
      base64_encode(hex_decode("92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
                               "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00")
                        .value(),
                    Base64::url_safe_no_pad);
  // Compares with the exact published signature, which is stricter than verifying it, and shows
  // that sign_text signs the bytes of the text as they are.
  EXPECT_EQ(identity->sign_text("r"), expected);
}

TEST(OpenClawSigner, RefusesOtherDocuments) {
  Bytes mismatched = document_v2();
  // The last byte belongs to the public key. One flipped bit leaves the layout intact but no
  // longer matches the seed.
  mismatched.back() ^= 1;
  // The 83 zero bytes have the right length, so length alone is not enough to pass. All four
  // refusals share one text.
  for (const Bytes& document : {document_v1(), mismatched, Bytes{}, Bytes(83, 0)}) {
    auto identity = OpenClawDeviceIdentity::from_pkcs8(document);
    ASSERT_FALSE(identity);
    EXPECT_EQ(identity.error(), "OpenClaw device identity private key is invalid");
  }
}

TEST(OpenClawStoredIdentity, ExactlyFiveKeysInAnObject) {
  // The members stand in another order than the fields of the struct, which shows that they are
  // matched by name.
  auto identity = json::decode_record<StoredIdentity>(
      R"({"createdAtMs":5,"version":1,"deviceId":"d","publicKey":"p","privateKeyPkcs8":"k"})");
  ASSERT_TRUE(identity) << identity.error().text();
  EXPECT_EQ(*identity, (StoredIdentity{1, "d", "p", "k", 5}));
  // An ASSERT in a lambda leaves just the lambda, so the checks after a failed one still run.
  const auto refused = [](std::string_view text, std::string_view error) {
    auto result = json::decode_record<StoredIdentity>(text);
    ASSERT_FALSE(result) << text;
    EXPECT_NE(result.error().text().find(error), std::string::npos) << result.error().text();
  };
  refused(R"({"version":1,"deviceId":"d","publicKey":"p","privateKeyPkcs8":"k","createdAtMs":5,"x":1})",
          "unknown field `x`, expected one of `version`, `deviceId`, `publicKey`, `privateKeyPkcs8`, `createdAtMs`");
  refused(R"("id")", "expected struct StoredIdentity");
  // The right values in the right order are still refused when they come as an array without
  // names.
  refused(R"([1,"d","p","k",5])", "expected struct StoredIdentity");
  auto field = stored_identity_field("createdAtMs");
  ASSERT_TRUE(field);
  EXPECT_EQ(*field, StoredIdentityField::createdAtMs);
  // The lookup by name gives the same text as the decoder does for an unknown member.
  auto extra = stored_identity_field("extra");
  ASSERT_FALSE(extra);
  EXPECT_EQ(extra.error().message,
            "unknown field `extra`, expected one of `version`, `deviceId`, `publicKey`, `privateKeyPkcs8`, "
            "`createdAtMs`");
}

TEST(OpenClawIdentityFile, PathIsTheDigestOfTagProjectAndProvider) {
  const fs::path base = "/srv/home";
  const fs::path path = openclaw_identity_path(base, "project-1", "openclaw");
  std::string material = "wexo.openclaw.device-identity.v1";
  ASSERT_EQ(material.size(), 32u);
  // The separators are built with std::string(1, '\0') because a literal "\0" would be read as an
  // empty C string and add nothing. The digest covers tag, zero, project, zero, provider.
  material += std::string(1, '\0') + "project-1" + std::string(1, '\0') + "openclaw";
  EXPECT_EQ(path, base / "identities" / "openclaw" / (hex_encode(crypto::sha256(as_bytes(material))) + ".json"));
  // Input never reaches the path, and the zero bytes keep the two texts apart.
  EXPECT_EQ(openclaw_identity_path(base, "../../etc", "passwd").parent_path(), base / "identities" / "openclaw");
  // Without the separators both pairs would join to "abc" and share one file.
  EXPECT_NE(openclaw_identity_path(base, "ab", "c"), openclaw_identity_path(base, "a", "bc"));
}

TEST(OpenClawIdentityFile, FirstCallCreatesSecondCallLoads) {
  ScratchFolder home;
  auto first = load_or_create_openclaw_device_identity(home.path(), "project-1", "openclaw");
  ASSERT_TRUE(first) << first.error();
  const fs::path path = openclaw_identity_path(home.path(), "project-1", "openclaw");
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // Just the nine permission bits are compared. The file holds a private key, so nobody but its
  // owner may read it, and the folder is closed to others in the same way.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(path.parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // A single entry means that no temporary file is left beside the identity.
  EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1);

  const std::string text = read_all(path);
  auto stored = decode_stored_identity(text);
  ASSERT_TRUE(stored) << stored.error().text();
  // Decoding and encoding again gives the same bytes, so the file is in the writer's own layout.
  EXPECT_EQ(text, encode_stored_identity(*stored));
  // The private key and the creation time differ from run to run. The text is therefore compared
  // up to where the key starts, and after that just the time member and the ending are looked for.
  const std::string expected_start = "{\n  \"version\": 1,\n  \"deviceId\": \"" + std::string(first->device_id()) +
                                     "\",\n  \"publicKey\": \"" + std::string(first->public_key()) +
                                     "\",\n  \"privateKeyPkcs8\": \"";
  EXPECT_EQ(text.substr(0, expected_start.size()), expected_start);
  EXPECT_NE(text.find("\",\n  \"createdAtMs\": "), std::string::npos);
  EXPECT_TRUE(text.ends_with("\n}\n"));
  EXPECT_EQ(first->device_id().size(), 64u);
  EXPECT_EQ(first->device_id().find_first_not_of("0123456789abcdef"), std::string::npos);

  auto second = load_or_create_openclaw_device_identity(home.path(), "project-1", "openclaw");
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->device_id(), first->device_id());
  EXPECT_EQ(second->public_key(), first->public_key());
  // Loading leaves the file as it was, creation time included.
  EXPECT_EQ(read_all(path), text);

  // Same home folder, with one of the two names changed each time. Each pair has to get a key of
  // its own.
  auto other_provider = load_or_create_openclaw_device_identity(home.path(), "project-1", "openclaw-2");
  auto other_project = load_or_create_openclaw_device_identity(home.path(), "project-2", "openclaw");
  ASSERT_TRUE(other_provider && other_project);
  EXPECT_NE(other_provider->device_id(), first->device_id());
  EXPECT_NE(other_project->device_id(), first->device_id());
  EXPECT_NE(other_project->device_id(), other_provider->device_id());
}

TEST(OpenClawIdentityFile, ConcurrentCallsShareOneIdentity) {
  ScratchFolder home;
  // Sized before the threads start, so the elements don't move while the threads hold references
  // to them. Each thread writes its own string and they are read after the joins, so no lock is
  // needed.
  std::vector<std::string> ids(4);
  std::vector<std::thread> threads;
  for (auto& id : ids) {
    threads.emplace_back([&] {
      auto identity = load_or_create_openclaw_device_identity(home.path(), "p", "k");
      // A failure is stored as its error text, which then differs from the id that another thread
      // got.
      id = identity ? std::string(identity->device_id()) : identity.error();
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& id : ids) EXPECT_EQ(id, ids.front());
}

TEST(OpenClawIdentityFile, RefusesBadFilesAndLeavesThemAlone) {
  // The arguments are pasted in as they are. The version is text so that a case can write 1.0 or
  // 256, which a number parameter of the right type could not carry.
  auto stored_text = [](const std::string& version, const std::string& device_id, const std::string& pkcs8) {
    return "{\"version\":" + version + ",\"deviceId\":\"" + device_id + "\",\"publicKey\":\"" +
           base64_encode(hex_decode(kPublicKeyHex).value(), Base64::url_safe_no_pad) + "\",\"privateKeyPkcs8\":\"" +
           pkcs8 + "\",\"createdAtMs\":1}";
  };
  const std::string good_key = base64_encode(document_v2(), Base64::url_safe_no_pad);
  const std::string id(kDeviceId);
  std::string upper_id = id;
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& c : upper_id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    const char* name;
    std::string text;
    std::string message;
  };
  // Versions 0 and 2 decode and are then refused as unsupported, while 256 and 1.0 already fail to
  // decode and make the file invalid. insert(1, ...) puts a member right after the opening brace.
  // The text ends in "1}", so replacing one character at size() - 2 turns the time into -1. The
  // upper-case id names the same digest but is compared letter by letter. An empty message means
  // that the file has to load.
  const Case cases[] = {
      {"valid", stored_text("1", id, good_key), ""},
      {"members in another order",
       "{\"createdAtMs\":5,\"privateKeyPkcs8\":\"" + good_key + "\",\"publicKey\":\"" +
           base64_encode(hex_decode(kPublicKeyHex).value(), Base64::url_safe_no_pad) + "\",\"deviceId\":\"" + id +
           "\",\"version\":1}",
       ""},
      {"version 2", stored_text("2", id, good_key), "OpenClaw device identity version is unsupported"},
      {"version 0", stored_text("0", id, good_key), "OpenClaw device identity version is unsupported"},
      {"version 256", stored_text("256", id, good_key), "OpenClaw device identity file is invalid"},
      {"fractional version", stored_text("1.0", id, good_key), "OpenClaw device identity file is invalid"},
      {"not JSON", "not json", "OpenClaw device identity file is invalid"},
      {"array form", "[1,\"a\",\"b\",\"c\",1]", "OpenClaw device identity file is invalid"},
      {"unknown member", stored_text("1", id, good_key).insert(1, "\"extra\":1,"),
       "OpenClaw device identity file is invalid"},
      {"repeated member", stored_text("1", id, good_key).insert(1, "\"version\":1,"),
       "OpenClaw device identity file is invalid"},
      {"negative time", stored_text("1", id, good_key).replace(stored_text("1", id, good_key).size() - 2, 1, "-1"),
       "OpenClaw device identity file is invalid"},
      {"padded key", stored_text("1", id, good_key + "="), "OpenClaw device identity private key is invalid"},
      {"version 1 document", stored_text("1", id, base64_encode(document_v1(), Base64::url_safe_no_pad)),
       "OpenClaw device identity private key is invalid"},
      {"upper-case device id", stored_text("1", upper_id, good_key),
       "OpenClaw device identity key material does not match"},
      {"too large", std::string(65'537, ' '), "OpenClaw device identity file is invalid"},
  };
  for (const auto& c : cases) {
    // A new home for each case, so that no file from an earlier one is found.
    ScratchFolder home;
    const fs::path path = openclaw_identity_path(home.path(), "p", "k");
    // The folder is made by hand because the file has to be in place before the first load.
    fs::create_directories(path.parent_path());
    write_text(path, c.text);
    auto identity = load_or_create_openclaw_device_identity(home.path(), "p", "k");
    if (c.message.empty()) {
      ASSERT_TRUE(identity) << c.name << ": " << identity.error();
      EXPECT_EQ(identity->device_id(), kDeviceId) << c.name;
    } else {
      ASSERT_FALSE(identity) << c.name;
      EXPECT_EQ(identity.error(), c.message) << c.name;
    }
    EXPECT_EQ(read_all(path), c.text) << c.name;  // never repaired or replaced
  }
}

TEST(OpenClawIdentityFile, RefusesAFolderOrADanglingLink) {
  ScratchFolder home;
  const fs::path path = openclaw_identity_path(home.path(), "p", "k");
  // Creates a folder under the very name that the identity file would have.
  fs::create_directories(path);
  auto folder = load_or_create_openclaw_device_identity(home.path(), "p", "k");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "OpenClaw device identity file is invalid");

  // Removes just the empty folder at that name; its parent stays, and the link needs it.
  fs::remove(path);
  // The link exists but its target doesn't. Loading has to report this instead of taking the
  // identity for absent and creating a new one.
  fs::create_symlink(home.path() / "nowhere", path);
  auto dangling = load_or_create_openclaw_device_identity(home.path(), "p", "k");
  ASSERT_FALSE(dangling);
  EXPECT_TRUE(dangling.error().starts_with("could not inspect OpenClaw device identity: ")) << dangling.error();
  // Nothing was written through the link either.
  EXPECT_FALSE(fs::exists(home.path() / "nowhere"));
}

TEST(OpenClawIdentityFile, WriterNeverReplacesAndCleansUp) {
  ScratchFolder home;
  // The writer doesn't create folders, as the last check of this test shows, so the home has to
  // exist first.
  fs::create_directories(home.path());
  const fs::path path = home.path() / "identity.json";
  // The texts are not a real key or id: the writer stores the record as given and leaves checking
  // to the loader.
  StoredIdentity stored{1, "id", "key", "pkcs8", 42};
  ASSERT_TRUE(write_openclaw_device_identity_file(path, stored));
  EXPECT_EQ(read_all(path),
            "{\n  \"version\": 1,\n  \"deviceId\": \"id\",\n  \"publicKey\": \"key\",\n"
            "  \"privateKeyPkcs8\": \"pkcs8\",\n  \"createdAtMs\": 42\n}\n");
  // A changed id makes it visible which of the two records is in the file after the second call.
  stored.device_id = "other";
  auto again = write_openclaw_device_identity_file(path, stored);
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().starts_with("could not install OpenClaw device identity: ")) << again.error();
  EXPECT_NE(read_all(path).find("\"id\""), std::string::npos);
  EXPECT_EQ(std::distance(fs::directory_iterator(home.path()), fs::directory_iterator()), 1);  // no temp left

  // The start of the message tells the stage: "could not install" when the target name is taken,
  // "could not create" when the folder for the new file is missing.
  auto no_folder = write_openclaw_device_identity_file(home.path() / "missing" / "x.json", stored);
  ASSERT_FALSE(no_folder);
  EXPECT_TRUE(no_folder.error().starts_with("could not create OpenClaw device identity: ")) << no_folder.error();
}

}  // namespace identity_file_test
}  // namespace wexo::openclaw
