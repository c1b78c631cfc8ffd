#include "serial/SerialPort.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/Fd.h"
#include "core/Files.h"
#include "io/Listener.h"
#include "io/Outbox.h"

namespace dorbo::sim::serial {

namespace {

constexpr size_t kReadChunk = 4096;
// The kernel's share of what waits for a serial client (SerialPort::kLineBacklog is the port's).
constexpr int kKernelBacklog = static_cast<int>(SerialPort::kLineBacklog);

class NullPort : public SerialPort {
 public:
  void write(std::string_view) override {}
};

// Why an output was lost: "cannot <doing> <what>: <reason>".
std::string lost(const char* doing, const std::string& what) {
  return "cannot " + std::string(doing) + " " + what + ": " + std::strerror(errno);
}

// A file: every byte written or the run fails. It takes the old file's place
// when the line closes, whole, so a kill or a full disk leaves the old one.
class FilePort : public SerialPort {
 public:
  FilePort(std::unique_ptr<ReplacingFile> file, std::string path)
      : file_(std::move(file)), path_(std::move(path)) {}
  void write(std::string_view bytes) override {
    if (file_ && failure_.empty() && !writeAll(file_->fd(), bytes)) failure_ = lost("write", path_);
  }
  void close() override {
    if (!file_) return;
    std::string why;
    if (failure_.empty() && !file_->commit(&why)) failure_ = "cannot close " + path_ + ": " + why;
    file_.reset();  // a file that failed stays as it was
  }

 private:
  std::unique_ptr<ReplacingFile> file_;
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
    if (failure_.empty() && !writeAll(STDOUT_FILENO, bytes)) failure_ = lost("write", "standard output");
  }
  int pollFd() const override { return ended_ ? -1 : STDIN_FILENO; }
  std::string read() override { return readSome(STDIN_FILENO, kReadChunk, &ended_); }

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
  PtyPort(Fd master, std::string path, bool wait)
      : master_(std::move(master)), path_(std::move(path)), waiting_(wait) {
    out_.attach(master_.get());
    if (!waiting_) keepSlaveOpen();
  }
  // A consumer that does not keep up loses bytes, as on a real line without
  // flow control, instead of stalling the board.
  void write(std::string_view bytes) override {
    if (!waiting_ && out_.send(bytes) == io::Outbox::Result::Overflow) out_.drop();
  }
  // While waiting the master would report its hang-up at every look.
  int pollFd() const override { return waiting_ ? -1 : master_.get(); }
  std::string read() override {
    bool closed = false;
    return readSome(master_.get(), kReadChunk, &closed);
  }
  std::string announcement() const override {
    return "dorbo-sim: serial line on " + path_ +
           (waiting_ ? " (the CPU waits at reset until it is opened)" : "");
  }
  bool holding() override {
    if (!waiting_) return false;
    pollfd p{master_.get(), POLLIN, 0};
    if (::poll(&p, 1, 0) < 0 || (p.revents & POLLHUP)) return true;
    keepSlaveOpen();
    waiting_ = false;
    return false;
  }

 private:
  void keepSlaveOpen() { slave_.reset(::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)); }

  Fd master_;
  std::string path_;
  io::Outbox out_{kLineBacklog};
  bool waiting_;  // for the first opening of the slave side
  Fd slave_;
};

// One client at a time on a port of the loopback address; while none is
// connected the output is dropped, as on an unplugged line.
class TcpPort : public SerialPort {
 public:
  TcpPort(io::Listener listener, bool wait) : listener_(std::move(listener)), waiting_(wait) {}
  void write(std::string_view bytes) override { listener_.send(bytes); }
  int pollFd() const override { return listener_.pollFd(); }
  std::string read() override {
    if (!listener_.connected()) {
      if (listener_.accept()) waiting_ = false;
      return {};
    }
    std::string bytes = listener_.receive(kReadChunk);
    listener_.flush();
    return bytes;
  }
  std::string announcement() const override {
    return "dorbo-sim: serial line on tcp 127.0.0.1:" + std::to_string(listener_.port()) +
           (waiting_ ? " (the CPU waits at reset until a client connects)" : "");
  }
  // The listener is polled for the client; read() takes it.
  bool holding() override { return waiting_; }

 private:
  io::Listener listener_;
  bool waiting_;  // for the first client
};

std::unique_ptr<SerialPort> openPty(bool wait, std::string* error) {
  Fd master(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!master || grantpt(master.get()) != 0 || unlockpt(master.get()) != 0) {
    *error = std::string("cannot create a pseudo-terminal: ") + std::strerror(errno);
    return nullptr;
  }
  const char* name = ptsname(master.get());
  const Fd slave(name ? ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1);
  if (!slave) {
    *error = std::string("cannot open the pseudo-terminal: ") + std::strerror(errno);
    return nullptr;
  }
  // Raw both ways; the setting stays with the pseudo-terminal while the
  // master is open, whoever opens the slave side next.
  termios t{};
  tcgetattr(slave.get(), &t);
  cfmakeraw(&t);
  tcsetattr(slave.get(), TCSANOW, &t);
  fcntl(master.get(), F_SETFL, fcntl(master.get(), F_GETFL) | O_NONBLOCK);
  return std::make_unique<PtyPort>(std::move(master), name, wait);
}

}  // namespace

std::unique_ptr<SerialPort> SerialPort::open(const SerialSpec& spec, const Notices& notices,
                                             std::string* error) {
  switch (spec.kind) {
    case SerialSpec::Kind::None:
      return std::make_unique<NullPort>();
    case SerialSpec::Kind::Stdio:
      return std::make_unique<StdioPort>();
    case SerialSpec::Kind::Pty:
      return openPty(spec.wait, error);
    case SerialSpec::Kind::File: {
      auto file = std::make_unique<ReplacingFile>();
      if (std::string why; !file->open(spec.path, &why)) {
        *error = "cannot create " + spec.path + ": " + why;
        return nullptr;
      }
      return std::make_unique<FilePort>(std::move(file), spec.path);
    }
    case SerialSpec::Kind::Tcp: {
      // The kernel's share of what waits for the client is bounded too.
      const io::Listener::Settings settings{kLineBacklog, kKernelBacklog,
                                            "dorbo-sim: the serial client on tcp port " +
                                                std::to_string(spec.port) + " does not read: dropped"};
      auto listener = io::Listener::open(spec.port, settings, notices, error);
      if (!listener) return nullptr;
      return std::make_unique<TcpPort>(std::move(*listener), spec.wait);
    }
  }
  return nullptr;
}

}  // namespace dorbo::sim::serial
