#include "serial/SerialPort.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "io/Files.h"
#include "io/Loopback.h"
#include "io/Outbox.h"

namespace dorbo::sim::serial {

namespace {

constexpr size_t kReadChunk = 4096;
// The kernel's share of what waits for a serial client (SerialPort::kLineBacklog is the port's).
constexpr int kKernelBacklog = static_cast<int>(SerialPort::kLineBacklog);

void setNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Reads what is there; *closed when the other side has gone.
std::string readSome(int fd, bool* closed) {
  char buf[kReadChunk];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) *closed = true;
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

class NullPort : public SerialPort {
 public:
  void write(std::string_view) override {}
};

// A file, or standard output: every byte written or the run fails.
class FilePort : public SerialPort {
 public:
  FilePort(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~FilePort() override { close(); }
  void write(std::string_view bytes) override {
    if (fd_ >= 0 && failure_.empty()) io::writeAll(fd_, bytes, path_, &failure_);
  }
  void close() override {
    if (fd_ < 0) return;
    std::string why;
    if (!io::closeChecked(fd_, path_, &why) && failure_.empty()) failure_ = why;
    fd_ = -1;
  }

 private:
  int fd_;
  std::string path_;
};

// Standard output, and standard input while it has not ended. A terminal on
// standard input is put into raw mode, both ways, so bytes pass untranslated;
// its signals stay, so Ctrl-C still ends the run.
class StdioPort : public SerialPort {
 public:
  StdioPort() {
    if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved_) == 0) {
      termios raw = saved_;
      cfmakeraw(&raw);
      raw.c_lflag |= ISIG;
      tcsetattr(STDIN_FILENO, TCSANOW, &raw);
      restore_ = true;
    }
  }
  ~StdioPort() override {
    if (restore_) tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
  }
  void write(std::string_view bytes) override {
    if (failure_.empty()) io::writeAll(STDOUT_FILENO, bytes, "standard output", &failure_);
  }
  int pollFd() const override { return ended_ ? -1 : STDIN_FILENO; }
  std::string read() override { return readSome(STDIN_FILENO, &ended_); }

 private:
  termios saved_{};
  bool restore_ = false;
  bool ended_ = false;
};

// The master side of a pseudo-terminal. The port keeps the slave side open
// itself, so that clients may come and go without the master seeing a hang-up.
// A port that waits leaves the slave side closed until a client opens it: the
// master sees a hang-up while no one has the slave side open, and none once
// someone has.
class PtyPort : public SerialPort {
 public:
  PtyPort(int master, std::string path, bool wait) : master_(master), path_(std::move(path)), waiting_(wait) {
    out_.attach(master_);
    if (!waiting_) keepSlaveOpen();
  }
  ~PtyPort() override {
    if (slave_ >= 0) ::close(slave_);
    ::close(master_);
  }
  // A consumer that does not keep up loses bytes, as on a real line without
  // flow control, instead of stalling the board.
  void write(std::string_view bytes) override {
    if (!waiting_ && out_.send(bytes) == io::Outbox::Result::Overflow) out_.drop();
  }
  // While waiting the master would report its hang-up at every look.
  int pollFd() const override { return waiting_ ? -1 : master_; }
  std::string read() override {
    bool closed = false;
    return readSome(master_, &closed);
  }
  std::string announcement() const override {
    return "dorbo-sim: serial line on " + path_ +
           (waiting_ ? " (the CPU waits at reset until it is opened)" : "");
  }
  bool holding() override {
    if (!waiting_) return false;
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, 0) < 0 || (p.revents & POLLHUP)) return true;
    keepSlaveOpen();
    waiting_ = false;
    return false;
  }

 private:
  void keepSlaveOpen() { slave_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC); }

  int master_;
  std::string path_;
  io::Outbox out_{kLineBacklog};
  bool waiting_;  // for the first opening of the slave side
  int slave_ = -1;
};

// One client at a time on a listening socket bound to the loopback address;
// while none is connected the output is dropped, as on an unplugged line. A
// client that goes away or stops reading is dropped, and the next may come.
class TcpPort : public SerialPort {
 public:
  TcpPort(int listener, uint16_t port, bool wait) : listener_(listener), port_(port), waiting_(wait) {}
  ~TcpPort() override {
    if (client_ >= 0) ::close(client_);
    ::close(listener_);
  }
  void write(std::string_view bytes) override {
    if (client_ >= 0) check(out_.send(bytes));
  }
  int pollFd() const override { return client_ >= 0 ? client_ : listener_; }
  std::string read() override {
    if (client_ < 0) {
      client_ = ::accept(listener_, nullptr, nullptr);
      if (client_ >= 0) {
        waiting_ = false;
        const int one = 1;
        setsockopt(client_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // The kernel's share of what waits for the client is bounded too.
        setsockopt(client_, SOL_SOCKET, SO_SNDBUF, &kKernelBacklog, sizeof kKernelBacklog);
        out_.attach(client_);
      }
      return {};
    }
    bool closed = false;
    std::string bytes = readSome(client_, &closed);
    if (closed) {
      drop();
    } else {
      check(out_.flush());
    }
    return bytes;
  }
  std::string announcement() const override {
    return "dorbo-sim: serial line on tcp 127.0.0.1:" + std::to_string(port_) +
           (waiting_ ? " (the CPU waits at reset until a client connects)" : "");
  }
  // The listener is polled for the client; read() takes it.
  bool holding() override { return waiting_; }

 private:
  void check(io::Outbox::Result r) {
    if (r == io::Outbox::Result::Overflow) {
      std::fprintf(stderr, "dorbo-sim: the serial client on tcp port %u does not read: dropped\n", port_);
    }
    if (r != io::Outbox::Result::Sent) drop();
  }
  void drop() {
    ::close(client_);
    client_ = -1;
    out_.attach(-1);
  }

  int listener_;
  uint16_t port_;
  bool waiting_;  // for the first client
  int client_ = -1;
  io::Outbox out_{kLineBacklog};
};

std::unique_ptr<SerialPort> openPty(bool wait, std::string* error) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    *error = std::string("cannot create a pseudo-terminal: ") + std::strerror(errno);
    if (master >= 0) ::close(master);
    return nullptr;
  }
  const char* name = ptsname(master);
  const int slave = name ? ::open(name, O_RDWR | O_NOCTTY) : -1;
  if (slave < 0) {
    *error = std::string("cannot open the pseudo-terminal: ") + std::strerror(errno);
    ::close(master);
    return nullptr;
  }
  // Raw both ways; the setting stays with the pseudo-terminal while the
  // master is open, whoever opens the slave side next.
  termios t{};
  tcgetattr(slave, &t);
  cfmakeraw(&t);
  tcsetattr(slave, TCSANOW, &t);
  ::close(slave);
  setNonBlocking(master);
  return std::make_unique<PtyPort>(master, name, wait);
}

}  // namespace

std::unique_ptr<SerialPort> SerialPort::open(const SerialSpec& spec, std::string* error) {
  switch (spec.kind) {
    case SerialSpec::Kind::None:
      return std::make_unique<NullPort>();
    case SerialSpec::Kind::Stdio:
      return std::make_unique<StdioPort>();
    case SerialSpec::Kind::Pty:
      return openPty(spec.wait, error);
    case SerialSpec::Kind::File: {
      const int fd = ::open(spec.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0) {
        *error = "cannot create " + spec.path + ": " + std::strerror(errno);
        return nullptr;
      }
      return std::make_unique<FilePort>(fd, spec.path);
    }
    case SerialSpec::Kind::Tcp: {
      const int fd = io::listenLoopback(spec.port, error);
      if (fd < 0) return nullptr;
      return std::make_unique<TcpPort>(fd, spec.port, spec.wait);
    }
  }
  return nullptr;
}

}  // namespace dorbo::sim::serial
