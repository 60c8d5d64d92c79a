// The connection to the IRC server: the name resolved, a non-blocking
// connect to each of its addresses in turn, TLS over it, and what is
// written held until the socket takes it.
#pragma once
#include <sys/socket.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "options.h"
#include "session.h"
#include "tls.h"

// How long a connect, and then the TLS handshake, may take.
constexpr std::chrono::seconds kConnectTime{30};

class Upstream {
 public:
  explicit Upstream(TlsContext *tls) : tls_(tls) {}
  ~Upstream() { close(); }
  Upstream(const Upstream &) = delete;
  Upstream &operator=(const Upstream &) = delete;

  // Resolves the server's name (getaddrinfo blocks: there is no other way
  // in the C library) and starts connecting. False with why.
  bool open(const Server &s, Time now, std::string &why);
  void close();
  int fd() const { return fd_; }
  bool up() const { return state_ == kUp; }
  bool closed() const { return state_ == kClosed; }
  // What poll is to wait for, and until when (Time::max() once up).
  short events() const;
  Time deadline() const { return state_ == kUp ? Time::max() : deadline_; }
  // Goes on with what poll said. Bytes received are appended to in.
  // Returns false once the connection is lost, with why.
  bool step(short revents, Time now, std::string &in, std::string &why);
  // Whether TLS holds received bytes poll cannot see.
  bool pending() const { return tls_conn_ && tls_conn_->pending(); }
  // Writes line and its CR LF as far as the socket takes it; a failure
  // shows at the next step.
  void send(std::string_view line);
  bool drained() const { return out_.empty(); }

 private:
  enum State { kClosed, kConnecting, kHandshaking, kUp };
  bool connectnext(Time now, std::string &why);
  bool flush(std::string &why);
  bool readall(std::string &in, std::string &why);

  TlsContext *tls_;
  std::unique_ptr<Tls> tls_conn_;
  State state_ = kClosed;
  int fd_ = -1;
  std::string host_;
  std::vector<sockaddr_storage> addrs_;
  std::vector<socklen_t> lens_;
  size_t next_ = 0;
  Time deadline_{};
  std::string out_;
  std::string error_;  // a write's failure, told at the next step
};
