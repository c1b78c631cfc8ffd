/*
 * Wraps write() and close() so that a failure comes back as false with a message built from errno,
 * which must still be that of the failed call.
 */
#include "io/Files.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace dorbo::sim::io {

namespace {
bool fail(const std::string& what, const char* doing, std::string* error) {
  if (error) *error = "cannot " + std::string(doing) + " " + what + ": " + std::strerror(errno);
  return false;
}
}  // namespace

bool writeAll(int fd, std::string_view bytes, const std::string& what, std::string* error) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns 0 sets no errno, so one is supplied; otherwise the message would give
      // the reason of some earlier failure.
      if (n == 0) errno = EIO;
      return fail(what, "write", error);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool closeChecked(int fd, const std::string& what, std::string* error) {
  if (::close(fd) == 0 || errno == EINTR) return true;  // after EINTR the descriptor is gone on Linux
  return fail(what, "close", error);
}

}  // namespace dorbo::sim::io
