// TLS with OpenSSL: the server's certificate is checked against the
// system's authorities (or a CA file) and the server's name, or matched
// against a pinned SHA-256 fingerprint, which trusts a self-signed server;
// a client certificate may go with it (SASL EXTERNAL logs in with it).
#pragma once
#include <sys/types.h>

#include <string>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

struct TlsSettings {
  std::string cafile;       // empty: the system's authorities
  std::string fingerprint;  // 64 lower-case hex digits, or empty
  std::string cert, key;    // a client certificate and its key (in cert when key is empty)
};

class TlsContext {
 public:
  TlsContext() = default;
  ~TlsContext();
  TlsContext(const TlsContext &) = delete;
  TlsContext &operator=(const TlsContext &) = delete;
  // False with why when the settings cannot work.
  bool init(const TlsSettings &s, std::string &why);
  SSL_CTX *ctx = nullptr;
  std::string fingerprint;
};

// One connection's TLS over a connected, non-blocking socket.
class Tls {
 public:
  Tls(TlsContext &c, int fd, const std::string &host);
  ~Tls();
  Tls(const Tls &) = delete;
  Tls &operator=(const Tls &) = delete;
  // Each returns what it did, or one of these: kWait (poll for wants()),
  // kClosed, kFailed (why says why).
  static constexpr ssize_t kWait = -1, kClosed = -2, kFailed = -3;
  ssize_t handshake(std::string &why);  // 1 when done
  ssize_t read(char *b, size_t n, std::string &why);
  ssize_t write(const char *b, size_t n, std::string &why);
  short wants() const { return wants_; }
  bool pending() const;  // decrypted bytes wait inside

  int verifyerror = 0;  // the first fault found in the server's certificate

 private:
  ssize_t fail(int r, std::string &why);
  SSL *ssl_ = nullptr;
  short wants_ = 0;
};
