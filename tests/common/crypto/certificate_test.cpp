// The self-signed certificate generator and the PEM reader/writer.

#include <gtest/gtest.h>

#include <ctime>
#include <memory>

#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "common/crypto/pem.hpp"
#include "common/crypto/self_signed_certificate.hpp"

namespace wexo::crypto {
namespace certificate_test {

// Lets a unique_ptr own the certificate, so it is freed even when a failed ASSERT returns early
// from a test.
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

// Gives null when the bytes are not a certificate, so callers assert on the result before using
// it. The decoder advances the pointer it is given, hence the local copy.
X509Ptr parse(const std::string& der) {
  auto* p = reinterpret_cast<const unsigned char*>(der.data());
  return X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

// In the result, years count from 1900 and months from 0, which is why the callers add 1900 and
// expect month 0 for January.
std::tm to_tm(const ASN1_TIME* time) {
  std::tm out{};
  EXPECT_EQ(ASN1_TIME_to_tm(time, &out), 1);
  return out;
}

// Every line ends with CR LF; the base64 lines are 64 characters except a shorter last one.
void expect_pem_layout(const std::string& pem, const std::string& label) {
  const std::string begin = "-----BEGIN " + label + "-----\r\n";
  const std::string end = "-----END " + label + "-----\r\n";
  ASSERT_TRUE(pem.starts_with(begin)) << pem;
  ASSERT_TRUE(pem.ends_with(end)) << pem;
  // Cuts off both marker lines with their line ends. For label X and the bytes "ab", the 42
  // characters less 19 and 17 leave the 6 of "YWI=" and its CR LF.
  const std::string body = pem.substr(begin.size(), pem.size() - begin.size() - end.size());
  std::size_t at = 0;
  std::vector<std::size_t> lengths;
  while (at < body.size()) {
    const auto eol = body.find("\r\n", at);
    ASSERT_NE(eol, std::string::npos);
    // The search above looks for CR LF and would run past a lone LF, so that is checked for
    // separately.
    EXPECT_EQ(body.substr(at, eol - at).find('\n'), std::string::npos);
    lengths.push_back(eol - at);
    at = eol + 2;
  }
  ASSERT_FALSE(lengths.empty());
  // Every line but the last must be full. Writing the bound as i + 1 < size also avoids
  // subtracting from an unsigned size.
  for (std::size_t i = 0; i + 1 < lengths.size(); ++i) EXPECT_EQ(lengths[i], 64u);
  EXPECT_GE(lengths.back(), 1u);
  EXPECT_LE(lengths.back(), 64u);
}

TEST(SelfSignedCertificate, HasTheFixedFormAndLayout) {
  auto generated = generate_self_signed_certificate("127.0.0.1");
  ASSERT_TRUE(generated) << generated.error();
  expect_pem_layout(generated->certificate_pem, "CERTIFICATE");
  expect_pem_layout(generated->private_key_pem, "PRIVATE KEY");

  auto blocks = read_pem_blocks(generated->certificate_pem);
  ASSERT_TRUE(blocks);
  ASSERT_EQ(blocks->size(), 1u);
  // The certificate is returned in two forms, PEM and DER, and both must hold the same bytes.
  EXPECT_EQ(blocks->front().der, generated->certificate_der);

  auto cert = parse(generated->certificate_der);
  ASSERT_TRUE(cert);
  EXPECT_EQ(X509_get_signature_nid(cert.get()), NID_ecdsa_with_SHA256);
  // This key is borrowed from the certificate: it must not be freed here and is valid only while
  // cert lives.
  EVP_PKEY* key = X509_get0_pubkey(cert.get());
  ASSERT_NE(key, nullptr);
  char group[64] = {};
  ASSERT_EQ(EVP_PKEY_get_group_name(key, group, sizeof group, nullptr), 1);
  // prime256v1 is the name OpenSSL uses for the P-256 curve.
  EXPECT_STREQ(group, "prime256v1");

  const std::tm from = to_tm(X509_get0_notBefore(cert.get()));
  EXPECT_EQ(from.tm_year + 1900, 1975);
  EXPECT_EQ(from.tm_mon, 0);
  EXPECT_EQ(from.tm_mday, 1);
  // None of the three fields can be negative, so a sum of zero means that each is zero, that is,
  // midnight.
  EXPECT_EQ(from.tm_hour + from.tm_min + from.tm_sec, 0);
  const std::tm until = to_tm(X509_get0_notAfter(cert.get()));
  EXPECT_EQ(until.tm_year + 1900, 4096);
  EXPECT_EQ(until.tm_mon, 0);
  EXPECT_EQ(until.tm_mday, 1);
  EXPECT_EQ(until.tm_hour + until.tm_min + until.tm_sec, 0);

  EXPECT_EQ(X509_check_ca(cert.get()), 0) << "must not be a certificate authority";
  // Equal subject and issuer names only claim that the certificate is self-signed; the signature
  // check that follows proves it.
  EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(cert.get()), X509_get_issuer_name(cert.get())), 0);
  EXPECT_EQ(X509_verify(cert.get(), key), 1) << "signed by its own key";

  auto key_blocks = read_pem_blocks(generated->private_key_pem);
  ASSERT_TRUE(key_blocks);
  ASSERT_EQ(key_blocks->size(), 1u);
  auto* p = reinterpret_cast<const unsigned char*>(key_blocks->front().der.data());
  EVP_PKEY* private_key = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(key_blocks->front().der.size()));
  ASSERT_NE(private_key, nullptr);
  // Ties the two PEM texts together: the private key handed out must be the one whose public half
  // is in the certificate.
  EXPECT_EQ(X509_check_private_key(cert.get(), private_key), 1);
  EVP_PKEY_free(private_key);
}

TEST(SelfSignedCertificate, HasExactlyOneSubjectAlternativeNameOfTheHostsKind) {
  // Pairs a host with the kind of name expected for it. Addresses must be stored as raw bytes,
  // because clients match an IP address against address entries and not against DNS names.
  struct Case {
    std::string host;
    int kind;
    std::string value;  // raw address bytes or the DNS name
  };
  // The length 4 is needed because the address contains zero bytes, at which a plain literal would
  // end. The IPv6 loopback is 15 zero bytes and a 1, 16 in all.
  const std::vector<Case> cases = {
      {"127.0.0.1", GEN_IPADD, std::string("\x7f\x00\x00\x01", 4)},
      {"::1", GEN_IPADD, std::string(15, '\0') + "\x01"},
      {"localhost", GEN_DNS, "localhost"},
      {"wexo.example.com", GEN_DNS, "wexo.example.com"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    auto generated = generate_self_signed_certificate(c.host);
    ASSERT_TRUE(generated) << generated.error();
    auto cert = parse(generated->certificate_der);
    ASSERT_TRUE(cert);
    // The returned list is a fresh copy owned by the caller, so it is freed at the end of each
    // round.
    auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert.get(), NID_subject_alt_name, nullptr, nullptr));
    ASSERT_NE(names, nullptr);
    ASSERT_EQ(sk_GENERAL_NAME_num(names), 1);
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, 0);
    EXPECT_EQ(name->type, c.kind);
    // The name is a union, so the member read must match the type checked just before.
    const ASN1_STRING* data = c.kind == GEN_IPADD ? name->d.iPAddress : name->d.dNSName;
    // Built with an explicit length, since address bytes may be zero.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(data)), ASN1_STRING_length(data)),
              c.value);
    GENERAL_NAMES_free(names);
  }
}

TEST(SelfSignedCertificate, EveryCallMakesANewKey) {
  auto a = generate_self_signed_certificate("localhost");
  auto b = generate_self_signed_certificate("localhost");
  ASSERT_TRUE(a && b);
  // The host is the same in both calls, so the difference comes from the generator itself.
  EXPECT_NE(a->private_key_pem, b->private_key_pem);
  EXPECT_NE(a->certificate_der, b->certificate_der);
}

TEST(SelfSignedCertificate, RefusesAnEmptyHost) { EXPECT_FALSE(generate_self_signed_certificate("")); }

TEST(Pem, ReadsBlocksInOrderAndSkipsOtherText) {
  // The second block's 100 bytes become 136 base64 characters, so reading it back also joins lines
  // of 64, 64 and 8.
  const std::string text = "junk before\n" + write_pem_block("CERTIFICATE", "abc") + "between\n" +
                           write_pem_block("PRIVATE KEY", std::string(100, 'x'));
  auto blocks = read_pem_blocks(text);
  ASSERT_TRUE(blocks) << blocks.error();
  ASSERT_EQ(blocks->size(), 2u);
  EXPECT_EQ((*blocks)[0].label, "CERTIFICATE");
  EXPECT_EQ((*blocks)[0].der, "abc");
  EXPECT_EQ((*blocks)[1].label, "PRIVATE KEY");
  EXPECT_EQ((*blocks)[1].der, std::string(100, 'x'));
}

TEST(Pem, AcceptsLfLineEndingsAndNoBlocks) {
  auto blocks = read_pem_blocks("-----BEGIN X-----\nYWJj\n-----END X-----\n");
  ASSERT_TRUE(blocks);
  ASSERT_EQ(blocks->size(), 1u);
  EXPECT_EQ(blocks->front().der, "abc");
  auto none = read_pem_blocks("no pem here");
  // Text without any block is a success with an empty list, not an error; callers that need a
  // block must check for that themselves.
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(Pem, RefusesMalformedBlocks) {
  const std::vector<std::string> cases = {
      "-----BEGIN X-----\nYWJj\n",                                      // unterminated
      "-----BEGIN X-----\nYWJj\n-----END Y-----\n",                     // mismatched END
      "-----BEGIN X-----\nYW*j\n-----END X-----\n",                     // not base64
      "-----BEGIN X-----\nYWJ\n-----END X-----\n",                      // bad length
      "-----BEGIN X-----\nYWJj\n-----BEGIN Y-----\n-----END Y-----\n",  // nested BEGIN
  };
  // One bad block fails the whole read, even when what comes before the fault could be decoded.
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(read_pem_blocks(text));
  }
}

TEST(Pem, WritesBlocksThatReadBack) {
  // Sizes 0 to 3 cover the empty body and each padding length. 48 bytes fill one 64-character line
  // exactly, with 47 and 49 on either side of that edge.
  for (const std::size_t size : {0u, 1u, 2u, 3u, 47u, 48u, 49u, 200u}) {
    SCOPED_TRACE(size);
    std::string der;
    // The factor is odd, so the 200 bytes all differ modulo 256, and they include zero and values
    // above 127.
    for (std::size_t i = 0; i < size; ++i) der += static_cast<char>(i * 37);
    const auto pem = write_pem_block("TEST", der);
    auto blocks = read_pem_blocks(pem);
    ASSERT_TRUE(blocks) << blocks.error();
    ASSERT_EQ(blocks->size(), 1u);
    EXPECT_EQ(blocks->front().der, der);
  }
  EXPECT_EQ(write_pem_block("X", "ab"), "-----BEGIN X-----\r\nYWI=\r\n-----END X-----\r\n");
}

}  // namespace certificate_test
}  // namespace wexo::crypto
