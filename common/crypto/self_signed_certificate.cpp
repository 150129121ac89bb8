/*
 * Builds an X.509 certificate for a fresh P-256 key in memory, signs it with that same key and
 * returns it as PEM and DER along with the private key as PEM. The main function fills in the
 * fields one by one and signs last; helpers add the subject alternative name and encode the
 * results. Smart pointers own the OpenSSL objects, so each early return frees them, and failures
 * come back as error text instead of exceptions.
 */
#include "common/crypto/self_signed_certificate.hpp"

#include <memory>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "common/crypto/pem.hpp"

namespace wexo::crypto {
namespace {

// The free function is a template argument, so the deleter holds no state and one template serves
// every OpenSSL type used here.
template <auto Free>
struct Deleter {
  template <typename T>
  void operator()(T* p) const {
    Free(p);
  }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509_free>>;
using BnPtr = std::unique_ptr<BIGNUM, Deleter<BN_free>>;
using NamesPtr = std::unique_ptr<GENERAL_NAMES, Deleter<GENERAL_NAMES_free>>;
using OctetPtr = std::unique_ptr<ASN1_OCTET_STRING, Deleter<ASN1_OCTET_STRING_free>>;

// Reports the oldest queued error and discards the rest, unlike openssl_error_text, which reports
// the newest. With an empty queue the text is `what` alone.
std::string openssl_reason(std::string_view what) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return std::string(what);
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return std::string(what) + ": " + text;
}

// Picks UTCTime up to 2049 and GeneralizedTime after, as X.509 requires.
bool set_time(ASN1_TIME* field, const char* text) { return ASN1_TIME_set_string_X509(field, text) == 1; }

// Ownership moves inward step by step: the address or DNS string goes into `name`, and `name` goes
// into `names`. Until each handover succeeds, the failure paths must free the inner object by
// hand; after it, freeing `names` releases everything.
bool add_subject_alt_name(X509* cert, std::string_view host) {
  NamesPtr names(sk_GENERAL_NAME_new_null());
  GENERAL_NAME* name = GENERAL_NAME_new();
  if (!names || !name) return false;
  const std::string text(host);
  // Gives 4 octets for an IPv4 literal, 16 for an IPv6 literal and null for anything else, which
  // is then treated as a DNS name.
  OctetPtr ip(a2i_IPADDRESS(text.c_str()));
  ERR_clear_error();  // a host name is not an address: not a failure
  if (ip) {
    // The set0 call takes ownership, hence release(); keeping the pointer in `ip` would free the
    // string twice.
    GENERAL_NAME_set0_value(name, GEN_IPADD, ip.release());
  } else {
    ASN1_IA5STRING* dns = ASN1_IA5STRING_new();
    if (!dns || ASN1_STRING_set(dns, text.data(), static_cast<int>(text.size())) != 1) {
      ASN1_IA5STRING_free(dns);
      GENERAL_NAME_free(name);
      return false;
    }
    GENERAL_NAME_set0_value(name, GEN_DNS, dns);
  }
  if (sk_GENERAL_NAME_push(names.get(), name) == 0) {
    GENERAL_NAME_free(name);
    return false;
  }
  // The extension is encoded into the certificate, so `names` remains owned here. The 0 marks it
  // as not critical.
  return X509_add1_ext_i2d(cert, NID_subject_alt_name, names.get(), 0, X509V3_ADD_DEFAULT) == 1;
}

std::string der_of_certificate(X509* cert) {
  unsigned char* der = nullptr;
  // Given a null pointer, i2d_X509 allocates the buffer itself, and it must be released with
  // OPENSSL_free. An empty result tells the caller that encoding failed.
  const int len = i2d_X509(cert, &der);
  if (len <= 0) return {};
  std::string out(reinterpret_cast<char*>(der), static_cast<std::size_t>(len));
  OPENSSL_free(der);
  return out;
}

std::string der_of_private_key(EVP_PKEY* key) {
  unsigned char* der = nullptr;
  // Wraps the key in the PKCS#8 structure, which is what the "PRIVATE KEY" label stands for.
  PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key);
  if (!info) return {};
  const int len = i2d_PKCS8_PRIV_KEY_INFO(info, &der);
  PKCS8_PRIV_KEY_INFO_free(info);
  if (len <= 0) return {};
  std::string out(reinterpret_cast<char*>(der), static_cast<std::size_t>(len));
  // The buffer holds the private key, so it is wiped before it goes back to the allocator.
  OPENSSL_cleanse(der, static_cast<std::size_t>(len));
  OPENSSL_free(der);
  return out;
}

}  // namespace

Result<SelfSignedCertificate, std::string> generate_self_signed_certificate(std::string_view host) {
  if (host.empty()) return unexpected(std::string("the certificate needs a host name"));
  PkeyPtr key(EVP_EC_gen("P-256"));
  if (!key) return unexpected(openssl_reason("key generation failed"));

  X509Ptr cert(X509_new());
  if (!cert || X509_set_version(cert.get(), X509_VERSION_3) != 1)
    return unexpected(openssl_reason("certificate allocation failed"));

  // A random positive serial of 127 bits.
  unsigned char serial_bytes[16];
  if (RAND_bytes(serial_bytes, sizeof serial_bytes) != 1) return unexpected(openssl_reason("no random serial"));
  // Clearing the top bit, for example 0xFF to 0x7F, keeps the DER integer within 16 octets; with
  // the bit set it would need a leading zero octet.
  serial_bytes[0] &= 0x7f;
  BnPtr serial(BN_bin2bn(serial_bytes, sizeof serial_bytes, nullptr));
  // Writes into the serial field that the certificate already owns, so the returned pointer must
  // not be freed.
  if (!serial || !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get()))) {
    return unexpected(openssl_reason("serial number failed"));
  }

  // A pointer into the certificate, not a separate object. Setting the same name as issuer makes
  // the certificate its own issuer.
  X509_NAME* subject = X509_get_subject_name(cert.get());
  if (X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                                 reinterpret_cast<const unsigned char*>("Wexo self-signed server"), -1, -1, 0) != 1 ||
      X509_set_issuer_name(cert.get(), subject) != 1) {
    return unexpected(openssl_reason("subject name failed"));
  }
  if (!set_time(X509_getm_notBefore(cert.get()), "19750101000000Z") ||
      !set_time(X509_getm_notAfter(cert.get()), "40960101000000Z")) {
    return unexpected(openssl_reason("validity period failed"));
  }
  if (X509_set_pubkey(cert.get(), key.get()) != 1) return unexpected(openssl_reason("public key failed"));
  if (!add_subject_alt_name(cert.get(), host)) return unexpected(openssl_reason("subject alternative name failed"));
  // The signature covers the fields set above, so later changes to them would invalidate it.
  // X509_sign returns the signature's length, hence the test for a positive value.
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) return unexpected(openssl_reason("signing failed"));

  SelfSignedCertificate out;
  out.certificate_der = der_of_certificate(cert.get());
  const std::string key_der = der_of_private_key(key.get());
  if (out.certificate_der.empty() || key_der.empty()) return unexpected(openssl_reason("encoding failed"));
  out.certificate_pem = write_pem_block("CERTIFICATE", out.certificate_der);
  out.private_key_pem = write_pem_block("PRIVATE KEY", key_der);
  return out;
}

}  // namespace wexo::crypto
