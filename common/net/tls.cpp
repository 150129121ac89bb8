/*
 * Builds the OpenSSL contexts for both ends of a TLS connection and sets the per-connection checks
 * on the client side. A server context comes from PEM text or files, with its chain and key
 * matched before it is handed out. Client contexts are cached by pinned certificate under a mutex
 * and shared between connections, so the expected host cannot live in them:
 * prepare_client_connection must set it on each SSL object before the handshake. Once the
 * handshake has ended, the last two functions read its outcome from that object.
 */
#include "common/net/tls.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <system_error>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "common/crypto/pem.hpp"
#include "common/net/detail/tls_context.hpp"
#include "common/net/detail/tls_session_cache.hpp"
#include "common/net/socket_address.hpp"

namespace wexo::net {
namespace {

namespace ssl = boost::asio::ssl;

// The whole file, or the system's text for why it could not be read.
Result<std::string, std::string> read_whole_file(const std::string& path) {
  // O_CLOEXEC keeps the descriptor, which may be for a private key, from being inherited by a
  // program the process starts.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return unexpected(std::system_category().message(errno));
  std::string out;
  char chunk[16384];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    // A signal can interrupt the read before any data arrives; that is not a failure, so it is
    // tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first because close may overwrite errno.
      const int error = errno;
      ::close(fd);
      return unexpected(std::system_category().message(error));
    }
    if (n == 0) break;
    out.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// Takes the newest queued error as text, or the fallback when the queue is empty. The queue
// belongs to the thread, so it is emptied here to keep old entries from being blamed on a later
// OpenSSL call.
std::string openssl_text(std::string_view fallback) {
  const unsigned long code = ERR_peek_last_error();
  ERR_clear_error();
  if (code == 0) return std::string(fallback);
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

// Makes the OpenSSL free function part of the deleter's type, so the smart pointers below need no
// function pointer at run time.
template <auto Free>
struct Deleter {
  template <typename T>
  void operator()(T* p) const {
    Free(p);
  }
};
using X509Ptr = std::unique_ptr<X509, Deleter<X509_free>>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;

X509Ptr parse_der_certificate(std::string_view der) {
  auto* p = reinterpret_cast<const unsigned char*>(der.data());
  X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  // d2i_X509 moves p past what it consumed. Stopping short of the end means extra bytes follow the
  // certificate, and the input is refused.
  if (!cert || p != reinterpret_cast<const unsigned char*>(der.data() + der.size())) {
    ERR_clear_error();
    return nullptr;
  }
  return cert;
}

// Labels outside this list are skipped by from_pem, so a file holding only an encrypted key is
// reported as containing no keys.
bool is_private_key_label(std::string_view label) {
  return label == "PRIVATE KEY" || label == "RSA PRIVATE KEY" || label == "EC PRIVATE KEY";
}

// In order of preference: the first of these the client also offers is selected.
constexpr unsigned char kServerAlpn[] = {2, 'h', '2', 8, 'h', 't', 't', 'p', '/', '1', '.', '1'};

int select_alpn(SSL*, const unsigned char** out, unsigned char* out_len, const unsigned char* in, unsigned int in_len,
                void*) {
  unsigned char* selected = nullptr;
  // The server's list goes first, so its order wins: a client offering http/1.1 before h2 still
  // gets h2. Without a common protocol the handshake goes on with no ALPN answer.
  if (SSL_select_next_proto(&selected, out_len, kServerAlpn, sizeof kServerAlpn, in, in_len) !=
      OPENSSL_NPN_NEGOTIATED) {
    return SSL_TLSEXT_ERR_NOACK;
  }
  *out = selected;
  return SSL_TLSEXT_ERR_OK;
}

// Refuses a leaf certificate that is a certificate authority, as browsers' verifiers do.
int verify_leaf_not_ca(int preverify_ok, X509_STORE_CTX* store) {
  // OpenSSL calls this for each certificate it checks, so an earlier failure has to be passed on
  // unchanged. Depth 0 is the peer's own certificate.
  if (preverify_ok != 1) return preverify_ok;
  if (X509_STORE_CTX_get_error_depth(store) == 0) {
    X509* leaf = X509_STORE_CTX_get_current_cert(store);
    if (leaf && (X509_get_extension_flags(leaf) & EXFLAG_CA) != 0) {
      // The recorded error is what describe_handshake_failure later reads as the verify result.
      X509_STORE_CTX_set_error(store, X509_V_ERR_INVALID_CA);
      return 0;
    }
  }
  return 1;
}

Result<std::shared_ptr<ssl::context>, NetError> build_client_context(const std::optional<PinnedCertificate>& pinned) {
  auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
  SSL_CTX* ctx = context->native_handle();
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
  if (pinned) {
    // With a pin, the store holds this certificate alone and the system roots are not loaded. The
    // store takes its own reference, so cert may be released at the end of the block.
    X509Ptr cert = parse_der_certificate(pinned->der());
    X509_STORE* store = X509_STORE_new();
    if (!cert || !store || X509_STORE_add_cert(store, cert.get()) != 1) {
      X509_STORE_free(store);
      return unexpected(
          NetError{NetErrc::invalid_argument, "pinned certificate unusable: " + openssl_text("invalid certificate")});
    }
    // The context now owns the store, so it must not be freed here; only the failure path above
    // frees it.
    SSL_CTX_set_cert_store(ctx, store);
  } else if (SSL_CTX_set_default_verify_paths(ctx) != 1) {
    return unexpected(NetError{NetErrc::tls_failed, "system trust roots unavailable: " + openssl_text("no roots")});
  }
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, verify_leaf_not_ca);
  detail::keep_client_sessions(ctx);
  return context;
}

}  // namespace

Result<ServerTls, std::string> ServerTls::load_pem_files(const std::string& certificate_chain_path,
                                                         const std::string& private_key_path) {
  auto chain = read_whole_file(certificate_chain_path);
  if (!chain) return unexpected(std::move(chain).error());
  auto key = read_whole_file(private_key_path);
  if (!key) return unexpected(std::move(key).error());
  return from_pem(*chain, *key);
}

Result<ServerTls, std::string> ServerTls::from_pem(std::string_view certificate_chain_pem,
                                                   std::string_view private_key_pem) {
  auto cert_blocks = crypto::read_pem_blocks(certificate_chain_pem);
  if (!cert_blocks) return unexpected(std::string("failed to parse certificate"));
  std::vector<X509Ptr> chain;
  for (const auto& block : *cert_blocks) {
    // Other blocks are passed over, and the key scan below does the same, so one file holding both
    // chain and key can serve as both arguments.
    if (block.label != "CERTIFICATE") continue;
    X509Ptr cert = parse_der_certificate(block.der);
    if (!cert) return unexpected(std::string("failed to parse certificate"));
    chain.push_back(std::move(cert));
  }
  if (chain.empty()) return unexpected(std::string("failed to parse certificate"));

  auto key_blocks = crypto::read_pem_blocks(private_key_pem);
  if (!key_blocks) return unexpected(std::string("failed to parse PEM"));
  const crypto::PemBlock* key_block = nullptr;
  for (const auto& block : *key_blocks) {
    if (!is_private_key_label(block.label)) continue;
    if (key_block)
      return unexpected(std::string("The private key file containsed multiple keys (it must only contain one)"));
    key_block = &block;
  }
  if (!key_block) return unexpected(std::string("The private key file contained no keys"));
  auto* p = reinterpret_cast<const unsigned char*>(key_block->der.data());
  // The key type is detected from the DER itself; the label only served to find the block.
  PkeyPtr key(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(key_block->der.size())));
  if (!key) return unexpected(openssl_text("invalid private key"));

  auto context = std::make_shared<detail::ServerTlsContext>();
  SSL_CTX* ctx = context->ssl.native_handle();
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION | SSL_OP_CIPHER_SERVER_PREFERENCE);
  // The first certificate in the text must be the server's own; the rest are sent as its chain in
  // the order given.
  if (SSL_CTX_use_certificate(ctx, chain.front().get()) != 1) return unexpected(openssl_text("certificate refused"));
  for (std::size_t i = 1; i < chain.size(); ++i) {
    // The add1 form takes its own reference, so the pointers in chain still release theirs.
    if (SSL_CTX_add1_chain_cert(ctx, chain[i].get()) != 1) return unexpected(openssl_text("certificate chain refused"));
  }
  if (SSL_CTX_use_PrivateKey(ctx, key.get()) != 1) return unexpected(openssl_text("private key refused"));
  if (SSL_CTX_check_private_key(ctx) != 1)
    return unexpected(openssl_text("private key does not match the certificate"));
  SSL_CTX_set_alpn_select_cb(ctx, select_alpn, nullptr);

  ServerTls tls;
  tls.context_ = std::move(context);
  return tls;
}

Result<PinnedCertificate, std::string> PinnedCertificate::from_pem(std::string_view pem) {
  auto blocks = crypto::read_pem_blocks(pem);
  if (!blocks) return unexpected(std::move(blocks).error());
  for (auto& block : *blocks) {
    // The first certificate is used and later ones are ignored.
    if (block.label == "CERTIFICATE") return from_der(std::move(block.der));
  }
  return unexpected(std::string("no certificate found"));
}

Result<PinnedCertificate, std::string> PinnedCertificate::from_der(std::string der) {
  // Parsed only as a check; the DER bytes are what is kept, and they later serve as the cache key.
  if (!parse_der_certificate(der)) return unexpected(std::string("invalid certificate"));
  PinnedCertificate pinned;
  pinned.der_ = std::move(der);
  return pinned;
}

namespace detail {

Result<std::shared_ptr<ssl::context>, NetError> client_tls_context(const std::optional<PinnedCertificate>& pinned) {
  static std::mutex mutex;
  // Key: pinned DER, "" for system roots. Never destroyed: a static map would free its contexts
  // after OpenSSL's own exit clean-up, which then skips their session stores.
  static auto& cache = *new std::map<std::string, std::shared_ptr<ssl::context>>;
  const std::string key = pinned ? pinned->der() : std::string();
  {
    std::lock_guard lock(mutex);
    if (auto found = cache.find(key); found != cache.end()) return found->second;
  }
  // Built outside the lock so that loading roots does not hold up other callers. Two threads may
  // build the same context at once; emplace keeps the first one stored and both return it.
  auto built = build_client_context(pinned);
  if (!built) return built;
  std::lock_guard lock(mutex);
  // Clearing drops only the cache's references, so contexts still held by callers stay alive.
  if (cache.size() >= 64) cache.clear();  // pinned certificates are few; keep the cache bounded anyway
  return cache.emplace(key, std::move(built).value()).first->second;
}

Result<void, NetError> prepare_client_connection(SSL* ssl, std::string_view host) {
  const std::string name(host);
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  // An IP literal is matched against the certificate's IP address entries, and no server name is
  // sent because SNI carries only DNS names.
  if (is_ip_literal(name)) {
    if (X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str()) != 1) {
      return unexpected(NetError{NetErrc::invalid_argument, "invalid IP address " + name});
    }
    return {};
  }
  // A wildcard must fill a whole label: "*.example.com" can match, "www*.example.com" cannot.
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  if (X509_VERIFY_PARAM_set1_host(param, name.c_str(), name.size()) != 1 ||
      SSL_set_tlsext_host_name(ssl, name.c_str()) != 1) {
    ERR_clear_error();
    return unexpected(NetError{NetErrc::invalid_argument, "invalid host name " + name});
  }
  return {};
}

std::string describe_handshake_failure(const boost::system::error_code& ec, SSL* ssl) {
  // The verify result is preferred because it names the exact certificate problem, where the error
  // code gives only a general failure. Without an SSL object, only the code is used.
  const long verify = ssl ? SSL_get_verify_result(ssl) : X509_V_OK;
  if (verify != X509_V_OK) return std::string("certificate verify failed: ") + X509_verify_cert_error_string(verify);
  return "TLS handshake failed: " + ec.message();
}

// The view points into memory owned by the SSL object and must not outlive it; it is empty when no
// protocol was agreed.
std::string_view selected_alpn(SSL* ssl) {
  const unsigned char* data = nullptr;
  unsigned int len = 0;
  SSL_get0_alpn_selected(ssl, &data, &len);
  return data ? std::string_view(reinterpret_cast<const char*>(data), len) : std::string_view();
}

}  // namespace detail
}  // namespace wexo::net
