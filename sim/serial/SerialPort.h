// Where the handheld's serial line (UART0) goes: standard input and output, a
// pseudo-terminal, a TCP port on 127.0.0.1, a file or nowhere. Bytes pass raw
// both ways.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace dorbo::sim {
class Notices;
}

namespace dorbo::sim::serial {

// The --serial option: where the line goes.
struct SerialSpec {
  enum class Kind { Stdio, Pty, Tcp, File, None };
  Kind kind = Kind::Stdio;
  uint16_t port = 0;  // Tcp
  std::string path;   // File
  bool wait = false;  // Tcp, Pty: the CPU waits at reset until the other side is there
};

class SerialPort {
 public:
  // Output held for a client or a pseudo-terminal that does not keep up: a few
  // seconds of the line at 9600 baud, in the port and as much in the kernel.
  static constexpr size_t kLineBacklog = 4 * 1024;

  virtual ~SerialPort() = default;
  // Output of the handheld.
  virtual void write(std::string_view bytes) = 0;
  // The descriptor to wait on for input (or a connecting client); -1 for none.
  virtual int pollFd() const { return -1; }
  // Whatever input is there now, without blocking (call when pollFd is ready).
  virtual std::string read() { return {}; }
  // A line for the user, e.g. the pseudo-terminal's path; empty for none.
  virtual std::string announcement() const { return {}; }
  // The end of the run: what is left is written and the output closed.
  virtual void close() {}
  // Why output to a file or standard output was lost; empty while none was.
  // (A client that goes away or stops reading is dropped instead.)
  const std::string& failure() const { return failure_; }
  // True while a port opened with `wait` has not yet seen its other side (a
  // client connected, the pseudo-terminal opened): the run holds the CPU at
  // reset meanwhile, so that not even the banner is lost. Asked about once a
  // frame; a port that cannot wait on a descriptor looks here.
  virtual bool holding() { return false; }

  // nullptr with *error when the port cannot be set up. What the port has to
  // say as the run goes (a client dropped) goes to `notices`, which outlives it.
  static std::unique_ptr<SerialPort> open(const SerialSpec& spec, const Notices& notices, std::string* error);

 protected:
  std::string failure_;
};

}  // namespace dorbo::sim::serial
