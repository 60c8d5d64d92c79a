/*
 * Drives one client connection through its states from calls the owner makes around poll. open()
 * resolves the name and starts the first connect. After that the owner polls fd() for events() and
 * hands the result to step(), which finishes the connect, runs the TLS handshake if there is a
 * context, then reads and flushes. Outgoing lines queue in out_, which both send() and step()
 * drain. The deadline is only set here, not enforced.
 */
#include "upstream.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "fatal.h"

namespace {
// The most read in one step: a fast server cannot keep the process from
// its other work.
constexpr size_t kReadPerStep = 256 << 10;
}  // namespace

bool Upstream::open(const Server &s, Time now, std::string &why) {
  close();
  addrinfo hints{}, *res = nullptr;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_ADDRCONFIG;
  int r = getaddrinfo(s.host.c_str(), s.port.c_str(), &hints, &res);
  if (r != 0) {
    std::string e = r == EAI_SYSTEM ? errtext(errno) : gai_strerror(r);
    if (!e.empty()) e[0] = char(std::tolower((unsigned char)e[0]));
    why = "cannot resolve " + s.host + ": " + e;
    return false;
  }
  addrs_.clear();
  lens_.clear();
  for (addrinfo *a = res; a; a = a->ai_next) {
    // Copied because the list is freed below, while later attempts from step() still need the
    // addresses.
    sockaddr_storage ss{};
    std::memcpy(&ss, a->ai_addr, a->ai_addrlen);
    addrs_.push_back(ss);
    lens_.push_back(a->ai_addrlen);
  }
  freeaddrinfo(res);
  host_ = s.host;
  next_ = 0;
  return connectnext(now, why);
}

// The next address; why keeps the last one's failure.
bool Upstream::connectnext(Time now, std::string &why) {
  while (next_ < addrs_.size()) {
    const sockaddr_storage &a = addrs_[next_];
    // Advanced before the attempt, so a connect that fails later, in step(), goes on with the
    // following address.
    socklen_t len = lens_[next_++];
    if (fd_ >= 0) ::close(fd_);
    fd_ = socket(a.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
      why = errtext(errno);
      continue;
    }
    state_ = kConnecting;
    // Each address gets the full time: three that hang can take 90 seconds.
    deadline_ = now + kConnectTime;
    if (connect(fd_, reinterpret_cast<const sockaddr *>(&a), len) == 0 || errno == EINPROGRESS)
      return true;
    why = errtext(errno);
  }
  close();
  return false;
}

void Upstream::close() {
  tls_conn_.reset();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  state_ = kClosed;
  out_.clear();
  error_.clear();
}

short Upstream::events() const {
  switch (state_) {
    case kConnecting:
      return POLLOUT;
    case kHandshaking:
      return tls_conn_->wants();
    case kUp:
      return POLLIN | (out_.empty() && !(tls_conn_ && tls_conn_->wants() == POLLOUT) ? 0 : POLLOUT);
    default:
      return 0;
  }
}

// After a failed handshake, read or write the descriptor and state stay as they are until close()
// or open(); running out of addresses closes at once.
bool Upstream::step(short revents, Time now, std::string &in, std::string &why) {
  if (!error_.empty()) {
    why = error_;
    return false;
  }
  if (state_ == kConnecting) {
    if (!revents) return true;
    int err = 0;
    socklen_t n = sizeof err;
    // Writability only says the connect has ended; SO_ERROR tells how.
    if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &n) != 0) err = errno;
    if (err) {
      why = errtext(err);
      return connectnext(now, why);
    }
    if (!tls_) {
      state_ = kUp;
      return true;
    }
    tls_conn_ = std::make_unique<Tls>(*tls_, fd_, host_);
    // Falls through to start the handshake now: until it has run, wants() is 0 and poll would have
    // no event to wait for.
    state_ = kHandshaking;
    deadline_ = now + kConnectTime;
    revents = 0;
  }
  if (state_ == kHandshaking) {
    ssize_t r = tls_conn_->handshake(why);
    if (r == Tls::kFailed) return false;
    if (r == 1) state_ = kUp;
    return true;
  }
  if (state_ != kUp) return true;
  if ((revents & (POLLIN | POLLHUP | POLLERR)) || pending())
    if (!readall(in, why)) return false;
  return flush(why);
}

bool Upstream::readall(std::string &in, std::string &why) {
  char b[16 << 10];
  // Sixteen full reads of 16 KiB reach the limit. Bytes already appended stay in the caller's text
  // even when a later read fails.
  for (size_t got = 0; got < kReadPerStep;) {
    ssize_t n;
    if (tls_conn_) {
      n = tls_conn_->read(b, sizeof b, why);
      if (n == Tls::kWait) return true;
      if (n == Tls::kClosed) n = 0;
      if (n == Tls::kFailed) return false;
    } else {
      n = ::read(fd_, b, sizeof b);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
      if (n < 0) {
        why = errtext(errno);
        return false;
      }
    }
    if (n == 0) {
      why = "closed by the server";
      return false;
    }
    in.append(b, n);
    got += n;
  }
  return true;
}

bool Upstream::flush(std::string &why) {
  while (!out_.empty()) {
    ssize_t n;
    if (tls_conn_) {
      n = tls_conn_->write(out_.data(), out_.size(), why);
      if (n == Tls::kWait) return true;
      if (n == Tls::kClosed) {
        why = "closed by the server";
        return false;
      }
      if (n == Tls::kFailed) return false;
    } else {
      // MSG_NOSIGNAL turns a broken connection into EPIPE instead of a SIGPIPE that would end the
      // process.
      n = ::send(fd_, out_.data(), out_.size(), MSG_NOSIGNAL);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
      if (n < 0) {
        why = errtext(errno);
        return false;
      }
    }
    // A partial write keeps the rest in order: if 10 of 25 bytes go, 15 remain.
    out_.erase(0, n);
  }
  return true;
}

void Upstream::send(std::string_view line) {
  // A line sent before the connection is up, or after a failed write, is dropped, not queued.
  if (state_ != kUp || !error_.empty()) return;
  out_.append(line).append("\r\n");
  std::string why;
  if (!flush(why)) error_ = why;
}
