// An owned file descriptor: closed once, when its owner is done with it, and
// never by hand. Move-only; a moved-from Fd holds nothing.
#pragma once
#include <utility>

namespace dorbo::sim {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Hands the descriptor to something that closes it itself (fdopen, libgif).
  int release() { return std::exchange(fd_, -1); }
  // Closes what is held (its error unseen: for inputs and sockets) and holds `fd`.
  void reset(int fd = -1);
  // Closes what is held and says whether the close worked: false with errno
  // saying why (a full disk often shows only here). Either way the descriptor
  // is gone; holding none is no error.
  bool close();

 private:
  int fd_ = -1;
};

}  // namespace dorbo::sim
