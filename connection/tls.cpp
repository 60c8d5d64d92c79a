/*
 * Runs the client side of TLS over a descriptor the caller supplies, with OpenSSL doing the
 * protocol. A TlsContext is set up once by init and shared by connections; each Tls makes its own
 * SSL from it and calls handshake before read and write. Certificate checks run inside the
 * handshake through verify, which finds both objects through OpenSSL's app data. Results of 0 or
 * less from OpenSSL pass through fail, which sorts them into wait, closed or failed.
 */
#include "tls.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>

#include <cerrno>
#include <cstdio>

#include "fatal.h"
#include "secret.h"

namespace {

// Takes the earliest queued error and drops the rest, so that a later failure isn't explained by
// an old one.
std::string sslerror() {
  unsigned long e = ERR_get_error();
  ERR_clear_error();
  const char *r = e ? ERR_reason_error_string(e) : nullptr;
  return r ? r : "error " + std::to_string(e);
}

// Two lowercase digits a byte, no separators: 0x0a gives "0a". verify compares the text exactly,
// so a pinned fingerprint must have this form.
std::string sha256(X509 *cert) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  if (!X509_digest(cert, EVP_sha256(), md, &n)) return "";
  std::string hex;
  char b[3];
  for (unsigned i = 0; i < n; i++) {
    std::snprintf(b, sizeof b, "%02x", md[i]);
    hex += b;
  }
  return hex;
}

// A certificate that fails the checks is still trusted when it is the one
// pinned. The first fault is kept for the note that refuses it.
int verify(int ok, X509_STORE_CTX *x) {
  if (ok) return 1;
  SSL *ssl = static_cast<SSL *>(X509_STORE_CTX_get_ex_data(x, SSL_get_ex_data_X509_STORE_CTX_idx()));
  Tls *t = static_cast<Tls *>(SSL_get_app_data(ssl));
  auto *c = static_cast<TlsContext *>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
  // The pin is matched against the server's own certificate, even when the fault lies with an
  // issuer further up the chain.
  if (!c->fingerprint.empty() && sha256(X509_STORE_CTX_get0_cert(x)) == c->fingerprint) return 1;
  if (!t->verifyerror) t->verifyerror = X509_STORE_CTX_get_error(x);
  return 0;
}

bool usekey(SSL_CTX *ctx, const std::string &pem, std::string &why, const std::string &path) {
  BIO *b = BIO_new_mem_buf(pem.data(), int(pem.size()));
  EVP_PKEY *k = b ? PEM_read_bio_PrivateKey(b, nullptr, nullptr, nullptr) : nullptr;
  // The BIO reads pem in place and the key is parsed by now; the context takes its own reference
  // to the key, so both are freed here.
  BIO_free(b);
  bool ok = k && SSL_CTX_use_PrivateKey(ctx, k) == 1 && SSL_CTX_check_private_key(ctx) == 1;
  EVP_PKEY_free(k);
  if (!ok) why = path + ": no key for the client certificate: " + sslerror();
  return ok;
}

}  // namespace

TlsContext::~TlsContext() { SSL_CTX_free(ctx); }

bool TlsContext::init(const TlsSettings &s, std::string &why) {
  ctx = SSL_CTX_new(TLS_client_method());
  if (!ctx) {
    why = "TLS: " + sslerror();
    return false;
  }
  // verify reads the fingerprint through this pointer, so the TlsContext must stay at its address
  // while connections use it.
  SSL_CTX_set_app_data(ctx, this);
  fingerprint = s.fingerprint;
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  // A write may take only part of the data, and a retry may pass the same bytes from another
  // address.
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER |
                            SSL_MODE_RELEASE_BUFFERS);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, verify);
  // The hashed directory is read one certificate at a time, when a chain
  // needs it: the whole bundle in memory would cost more than the rest of
  // the process.
  bool loaded = s.cafile.empty() ? SSL_CTX_load_verify_dir(ctx, X509_get_default_cert_dir()) == 1
                                 : SSL_CTX_load_verify_file(ctx, s.cafile.c_str()) == 1;
  if (!loaded) {
    why = (s.cafile.empty() ? std::string(X509_get_default_cert_dir()) : s.cafile) + ": " + sslerror();
    return false;
  }
  if (s.cert.empty()) return true;
  std::string pem;
  const std::string &keyfile = s.key.empty() ? s.cert : s.key;
  if (!readsecret(keyfile, pem, why)) return false;
  // The certificate goes in before the key, because usekey checks that the two match.
  if (SSL_CTX_use_certificate_chain_file(ctx, s.cert.c_str()) != 1) {
    why = s.cert + ": " + sslerror();
    return false;
  }
  return usekey(ctx, pem, why, keyfile);
}

Tls::Tls(TlsContext &c, int fd, const std::string &host) {
  ssl_ = SSL_new(c.ctx);
  if (!ssl_) fatal("TLS: " + sslerror());
  SSL_set_app_data(ssl_, this);
  SSL_set_fd(ssl_, fd);
  unsigned char ip[16];
  X509_VERIFY_PARAM *param = SSL_get0_param(ssl_);
  if (inet_pton(AF_INET, host.c_str(), ip) == 1 || inet_pton(AF_INET6, host.c_str(), ip) == 1) {
    // An address is matched against the certificate's IP entries and sends no SNI, which carries
    // only host names.
    X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl_, host.c_str());
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0);
  }
}

Tls::~Tls() { SSL_free(ssl_); }

ssize_t Tls::fail(int r, std::string &why) {
  // Must come before anything that touches the error queue, which SSL_get_error consults. A read
  // can want POLLOUT and a write POLLIN.
  int e = SSL_get_error(ssl_, r);
  wants_ = 0;
  if (e == SSL_ERROR_WANT_READ) wants_ = POLLIN;
  if (e == SSL_ERROR_WANT_WRITE) wants_ = POLLOUT;
  if (wants_) return kWait;
  if (e == SSL_ERROR_ZERO_RETURN) return kClosed;
  // Asked first, since OpenSSL's own error would say only that verification failed.
  if (verifyerror) {
    why = std::string("certificate refused: ") + X509_verify_cert_error_string(verifyerror);
  } else if (e == SSL_ERROR_SYSCALL) {
    if (ERR_peek_error()) why = sslerror();
    else if (errno) why = errtext(errno);
    else return kClosed;  // the peer closed without a word
  } else {
    why = sslerror();
  }
  ERR_clear_error();
  return kFailed;
}

ssize_t Tls::handshake(std::string &why) {
  // Cleared so that fail doesn't report an errno left by an earlier call.
  errno = 0;
  int r = SSL_connect(ssl_);
  if (r == 1) return 1;
  ssize_t f = fail(r, why);
  return f == kClosed ? (why = "closed in the TLS handshake", kFailed) : f;
}

ssize_t Tls::read(char *b, size_t n, std::string &why) {
  errno = 0;
  int r = SSL_read(ssl_, b, int(n));
  return r > 0 ? r : fail(r, why);
}

ssize_t Tls::write(const char *b, size_t n, std::string &why) {
  errno = 0;
  int r = SSL_write(ssl_, b, int(n));
  return r > 0 ? r : fail(r, why);
}

// Bytes already decrypted don't make the socket readable, so poll alone would miss them.
bool Tls::pending() const { return SSL_pending(ssl_) > 0; }
