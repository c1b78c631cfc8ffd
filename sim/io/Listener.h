// One peer at a time on a TCP port of 127.0.0.1, so that nothing outside this
// machine reaches the emulated board: the serial line's client, the debugger.
// A peer is taken with no delay (TCP_NODELAY) and written to through an
// Outbox: without blocking, without SIGPIPE, up to a bound. One that goes
// away is dropped; one that stops reading is dropped with a notice; then the
// next may come. While a peer is connected the next one waits in the
// kernel's queue (of one) until it leaves, and is taken then.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/Fd.h"
#include "core/Notices.h"
#include "io/Outbox.h"

namespace dorbo::sim::io {

class Listener {
 public:
  struct Settings {
    size_t outboxLimit = Outbox::kDefaultLimit;  // of what waits for the peer in the listener
    int kernelSendBuffer = 0;                    // the kernel's share for each peer (SO_SNDBUF); 0: its own
    std::string stalled;                         // said when a peer does not read what it is sent
  };

  // None with "cannot listen on 127.0.0.1:PORT: <reason>" in *error (a port
  // in use, say). `notices` outlives the listener.
  static std::optional<Listener> open(uint16_t port, Settings settings, const Notices& notices,
                                      std::string* error);

  uint16_t port() const { return port_; }
  bool connected() const { return static_cast<bool>(peer_); }
  // What to wait on: the peer while one is connected, else the listener;
  // nothing (-1) for a while after a peer could not be taken for want of
  // descriptors or memory, which would leave the listener readable and the
  // wait for it busy.
  int pollFd() const;
  // Takes the peer that waits, if one does (without a peer only): true when
  // one was taken.
  bool accept();
  // How long the listener rests after such a failure.
  static constexpr std::chrono::milliseconds kRestAfterFailedAccept{100};
  // Up to `max` bytes of what the peer sent, without waiting; a peer that has
  // gone is dropped (connected() then says so).
  std::string receive(size_t max);
  // The same, left for the next receive().
  std::string peek(size_t max) const;
  // Queues `bytes` for the peer and writes what it takes: false when the peer
  // has gone or does not read, and is dropped. Without a peer the bytes are
  // dropped, as on an unplugged line.
  bool send(std::string_view bytes);
  // Writes what waits; false (and the peer dropped) as for send().
  bool flush();
  // Closes the connection to the peer, and forgets what waits for it.
  void drop();

 private:
  Listener(Fd listener, uint16_t port, Settings settings, const Notices& notices);
  bool check(Outbox::Result result);

  Fd listener_;
  uint16_t port_;
  Settings settings_;
  const Notices* notices_;
  Fd peer_;
  Outbox out_;
  std::chrono::steady_clock::time_point restUntil_{};
};

}  // namespace dorbo::sim::io
