/*
 * Builds X.509 certificates with OpenSSL: the constructor makes a key and a self-signed root, and
 * issue() makes a new key and a leaf signed with the root's key. Both take the common fields from
 * new_certificate, then set the issuer, add the extensions and sign last, because the signature
 * covers everything set before it. A refusal by OpenSSL goes through require and surfaces as
 * std::runtime_error.
 */
#include "tests/support/test_ca.hpp"

#include <stdexcept>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace wexo::testing {
namespace {

// Makes an OpenSSL free function the deleter of a unique_ptr, so that objects held this way are
// released when require throws.
template <auto Free>
struct Deleter {
  template <typename T>
  void operator()(T* p) const {
    Free(p);
  }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free>>;

// OpenSSL's error queue belongs to the thread, so it is emptied before throwing; a leftover entry
// could be taken for the failure of a later call.
void require(bool ok, const char* what) {
  if (ok) return;
  ERR_clear_error();
  throw std::runtime_error(std::string("test CA: ") + what);
}

PkeyPtr new_key() {
  PkeyPtr key(EVP_EC_gen("P-256"));
  require(key != nullptr, "key generation failed");
  return key;
}

// `value` is in OpenSSL's configuration syntax, as in "critical,CA:TRUE". The context supplies the
// certificates that "hash" and "keyid" are worked out from, so the subject's public key must
// already be set.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  require(extension != nullptr, "extension refused");
  // X509_add_ext stores a copy, so the extension is freed here in either case, before the result
  // is checked.
  const int added = X509_add_ext(cert, extension, -1);
  X509_EXTENSION_free(extension);
  require(added == 1, "extension not added");
}

// A version-3 certificate for `key` named `common_name`, with a random serial, valid for decades.
X509Ptr new_certificate(EVP_PKEY* key, const char* common_name) {
  X509Ptr cert(X509_new());
  require(cert && X509_set_version(cert.get(), X509_VERSION_3) == 1, "allocation failed");
  unsigned char serial[16];
  require(RAND_bytes(serial, sizeof serial) == 1, "no random serial");
  // Clearing the top bit keeps the serial within 16 bytes in DER: a first byte of 0xff becomes
  // 0x7f, where 0xff would need a zero byte in front to stay positive.
  serial[0] &= 0x7f;
  BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
  require(number && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get())), "serial failed");
  BN_free(number);
  X509_NAME* subject = X509_get_subject_name(cert.get());
  require(X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name),
                                     -1, -1, 0) == 1,
          "subject failed");
  require(ASN1_TIME_set_string_X509(X509_getm_notBefore(cert.get()), "20000101000000Z") == 1 &&
              ASN1_TIME_set_string_X509(X509_getm_notAfter(cert.get()), "20991231000000Z") == 1,
          "validity failed");
  require(X509_set_pubkey(cert.get(), key) == 1, "public key failed");
  return cert;
}

std::string pem_of(X509* cert) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  require(bio && PEM_write_bio_X509(bio.get(), cert) == 1, "certificate encoding failed");
  char* data = nullptr;
  // The bytes still belong to the BIO, so they are copied into the string before `bio` goes out of
  // scope.
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

std::string pem_of(EVP_PKEY* key) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  require(bio && PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "key encoding failed");
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace

struct TestCa::Keys {
  PkeyPtr key;
  X509Ptr certificate;
};

TestCa::TestCa() : keys_(std::make_unique<Keys>()) {
  keys_->key = new_key();
  keys_->certificate = new_certificate(keys_->key.get(), "Wexo test CA");
  X509* cert = keys_->certificate.get();
  require(X509_set_issuer_name(cert, X509_get_subject_name(cert)) == 1, "issuer failed");
  add_extension(cert, cert, NID_basic_constraints, "critical,CA:TRUE");
  add_extension(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  add_extension(cert, cert, NID_subject_key_identifier, "hash");
  require(X509_sign(cert, keys_->key.get(), EVP_sha256()) > 0, "signing failed");
  certificate_pem_ = pem_of(cert);
}

// Defined here, where Keys is complete: unique_ptr cannot delete an incomplete type.
TestCa::~TestCa() = default;

TestLeaf TestCa::issue(std::string_view host) const {
  PkeyPtr key = new_key();
  // A string_view need not end in a zero byte, which the C functions below rely on.
  const std::string name(host);
  X509Ptr cert = new_certificate(key.get(), name.c_str());
  X509* issuer = keys_->certificate.get();
  require(X509_set_issuer_name(cert.get(), X509_get_subject_name(issuer)) == 1, "issuer failed");
  ASN1_OCTET_STRING* ip = a2i_IPADDRESS(name.c_str());
  ERR_clear_error();
  const std::string alt_name = (ip ? "IP:" : "DNS:") + name;
  ASN1_OCTET_STRING_free(ip);
  add_extension(cert.get(), issuer, NID_basic_constraints, "critical,CA:FALSE");
  add_extension(cert.get(), issuer, NID_key_usage, "critical,digitalSignature");
  add_extension(cert.get(), issuer, NID_ext_key_usage, "serverAuth");
  add_extension(cert.get(), issuer, NID_subject_alt_name, alt_name.c_str());
  // Copies the subject key identifier of the issuer, and fails if there is none, so the CA
  // certificate must have been given its own in the constructor.
  add_extension(cert.get(), issuer, NID_authority_key_identifier, "keyid:always");
  require(X509_sign(cert.get(), keys_->key.get(), EVP_sha256()) > 0, "signing failed");
  return TestLeaf{pem_of(cert.get()) + certificate_pem_, pem_of(key.get())};
}

}  // namespace wexo::testing
