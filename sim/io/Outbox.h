// Output for a peer that may be slow or gone (a debugger, a serial client, a
// pseudo-terminal): written without blocking and without SIGPIPE. What the
// descriptor does not take now waits for the next try, up to a bound, so that
// a peer that stops reading costs bounded memory and never stalls the board.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace dorbo::sim::io {

class Outbox {
 public:
  enum class Result {
    Sent,      // taken by the descriptor or waiting within the bound
    Gone,      // the peer has closed or the descriptor failed
    Overflow,  // the peer does not read: the bytes waiting would pass the bound
  };
  static constexpr size_t kDefaultLimit = 256 * 1024;

  explicit Outbox(size_t limit = kDefaultLimit) : limit_(limit) {}

  // The descriptor to write to from now on (made non-blocking); -1 for none,
  // which drops whatever waits.
  void attach(int fd);
  // Queues `bytes` behind what waits and writes as much as the descriptor
  // takes. On Overflow nothing of `bytes` is kept.
  Result send(std::string_view bytes);
  // Writes what waits; call when the loop looks at the outside world.
  Result flush();
  size_t waiting() const { return waiting_.size(); }
  // Forgets what waits (a line that loses bytes, as a real one would).
  void drop() { waiting_.clear(); }

 private:
  int fd_ = -1;
  bool socket_ = true;  // until a send says otherwise
  size_t limit_;
  std::string waiting_;
};

}  // namespace dorbo::sim::io
