/*
 * Holds unsent bytes in one string and writes from its front, so that their order is kept across
 * partial writes. send() appends and then calls flush(), which stops without an error once the
 * descriptor is full.
 */
#include "io/Outbox.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace dorbo::sim::io {

void Outbox::attach(int fd) {
  fd_ = fd;
  socket_ = true;
  waiting_.clear();
  if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

Outbox::Result Outbox::flush() {
  if (fd_ < 0) {
    waiting_.clear();
    return Result::Gone;
  }
  size_t done = 0;
  while (done < waiting_.size()) {
    const char* at = waiting_.data() + done;
    const size_t length = waiting_.size() - done;
    // MSG_NOSIGNAL: a peer that has gone is an error here, not the end of the process.
    ssize_t n = socket_ ? ::send(fd_, at, length, MSG_NOSIGNAL | MSG_DONTWAIT) : ::write(fd_, at, length);
    // A pseudo-terminal refuses send() with ENOTSOCK; the same bytes are then tried with write(),
    // which is used until the next attach().
    if (n < 0 && errno == ENOTSOCK && socket_) {
      socket_ = false;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) {
      waiting_.clear();
      return Result::Gone;
    }
    done += static_cast<size_t>(n);
  }
  waiting_.erase(0, done);
  return Result::Sent;
}

Outbox::Result Outbox::send(std::string_view bytes) {
  if (fd_ < 0) return Result::Gone;
  if (waiting_.size() + bytes.size() > limit_) {
    // What waits may have drained meanwhile.
    if (flush() == Result::Gone) return Result::Gone;
    // A single message above the limit overflows even when nothing waits.
    if (waiting_.size() + bytes.size() > limit_) return Result::Overflow;
  }
  waiting_.append(bytes);
  return flush();
}

}  // namespace dorbo::sim::io
