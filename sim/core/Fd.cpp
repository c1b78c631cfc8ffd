#include "core/Fd.h"

#include <unistd.h>

#include <cerrno>

namespace dorbo::sim {

void Fd::reset(int fd) {
  // Never retried: after EINTR the descriptor is gone on Linux, and a second
  // close could take one that another thread has opened meanwhile.
  if (fd_ >= 0 && fd_ != fd) ::close(fd_);
  fd_ = fd;
}

bool Fd::close() { return fd_ < 0 || ::close(release()) == 0 || errno == EINTR; }

}  // namespace dorbo::sim
