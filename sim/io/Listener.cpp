/*
 * Serves one TCP peer at a time on the loopback address. A caller opens the listener, waits on
 * pollFd() and calls accept(); from then on receive() and peek() read from the peer, while send()
 * and flush() write through the outbox and have its result judged in check(). A peer found gone or
 * not reading ends in drop(), after which pollFd() gives the listening socket again.
 */
#include "io/Listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "core/Files.h"

namespace dorbo::sim::io {

namespace {
// Peers that may wait while one is connected: one (the kernel may keep one
// more), the next to come.
constexpr int kWaitingPeers = 1;
}  // namespace

// The outbox limit comes from settings_, not the moved-from parameter; this needs settings_
// declared before out_.
Listener::Listener(Fd listener, uint16_t port, Settings settings, const Notices& notices)
    : listener_(std::move(listener)),
      port_(port),
      settings_(std::move(settings)),
      notices_(&notices),
      out_(settings_.outboxLimit) {}

std::optional<Listener> Listener::open(uint16_t port, Settings settings, const Notices& notices,
                                       std::string* error) {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  const int one = 1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The chain ends at the first call that fails, so errno still holds that call's reason.
  if (!fd || setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      ::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd.get(), kWaitingPeers) != 0) {
    *error = "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
    return std::nullopt;
  }
  return Listener(std::move(fd), port, std::move(settings), notices);
}

int Listener::pollFd() const {
  if (peer_) return peer_.get();
  return std::chrono::steady_clock::now() < restUntil_ ? -1 : listener_.get();
}

bool Listener::accept() {
  // A negative pollFd() here means the listener is resting, so calling early does not cut the rest
  // short.
  if (peer_ || pollFd() < 0) return false;
  peer_.reset(::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
  if (!peer_) {
    // The peer stays queued (or is gone); out of descriptors or memory the
    // listener stays readable, so it is left alone for a while.
    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
      restUntil_ = std::chrono::steady_clock::now() + kRestAfterFailedAccept;
    return false;
  }
  const int one = 1;
  setsockopt(peer_.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (settings_.kernelSendBuffer > 0) {
    setsockopt(peer_.get(), SOL_SOCKET, SO_SNDBUF, &settings_.kernelSendBuffer,
               sizeof settings_.kernelSendBuffer);
  }
  out_.attach(peer_.get());
  return true;
}

std::string Listener::receive(size_t max) {
  if (!peer_) return {};
  bool gone = false;
  std::string bytes = readSome(peer_.get(), max, &gone);  // the peer is non-blocking
  if (gone) drop();
  return bytes;
}

std::string Listener::peek(size_t max) const {
  if (!peer_) return {};
  std::string bytes(max, '\0');
  const ssize_t n = ::recv(peer_.get(), bytes.data(), max, MSG_DONTWAIT | MSG_PEEK);
  // A closed peer (0) and an error or no data (-1) all give an empty string; dropping is left to
  // receive().
  bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return bytes;
}

bool Listener::send(std::string_view bytes) { return !peer_ || check(out_.send(bytes)); }

bool Listener::flush() { return !peer_ || check(out_.flush()); }

bool Listener::check(Outbox::Result result) {
  if (result == Outbox::Result::Sent) return true;
  if (result == Outbox::Result::Overflow && !settings_.stalled.empty()) notices_->say(settings_.stalled);
  drop();
  return false;
}

void Listener::drop() {
  // The outbox lets go first, so it never holds a closed descriptor's number, which the kernel may
  // give out again.
  out_.attach(-1);
  peer_.reset();
}

}  // namespace dorbo::sim::io
