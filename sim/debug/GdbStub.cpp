#include "debug/GdbStub.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>

#include "board/Board.h"
#include "debug/History.h"
#include "io/Loopback.h"

namespace dorbo::sim::debug {

namespace {

using gdb::kPacketSize;
constexpr size_t kMaxMemoryRead = (kPacketSize - 16) / 2;
// Console output of a monitor command goes in 'O' packets of hex text.
constexpr size_t kConsoleChunk = (kPacketSize - 16) / 2;

// The register set gdb-multiarch shows for the ARM core; the numbering is the
// order here, which is also the order of the 'g' packet.
constexpr std::string_view kTargetXml = R"(<?xml version="1.0"?>
<!DOCTYPE target SYSTEM "gdb-target.dtd">
<target version="1.0">
  <architecture>arm</architecture>
  <feature name="org.gnu.gdb.arm.core">
    <reg name="r0" bitsize="32" type="uint32"/>
    <reg name="r1" bitsize="32" type="uint32"/>
    <reg name="r2" bitsize="32" type="uint32"/>
    <reg name="r3" bitsize="32" type="uint32"/>
    <reg name="r4" bitsize="32" type="uint32"/>
    <reg name="r5" bitsize="32" type="uint32"/>
    <reg name="r6" bitsize="32" type="uint32"/>
    <reg name="r7" bitsize="32" type="uint32"/>
    <reg name="r8" bitsize="32" type="uint32"/>
    <reg name="r9" bitsize="32" type="uint32"/>
    <reg name="r10" bitsize="32" type="uint32"/>
    <reg name="r11" bitsize="32" type="uint32"/>
    <reg name="r12" bitsize="32" type="uint32"/>
    <reg name="sp" bitsize="32" type="data_ptr"/>
    <reg name="lr" bitsize="32"/>
    <reg name="pc" bitsize="32" type="code_ptr"/>
    <reg name="cpsr" bitsize="32"/>
  </feature>
</target>
)";

constexpr std::string_view kStopTrap = "S05";
constexpr std::string_view kStopInterrupt = "S02";
// A reverse run that reached the oldest point of the history.
constexpr std::string_view kStopHistoryBegins = "T05replaylog:begin;";
constexpr std::string_view kOk = "OK";
constexpr std::string_view kErrBadArgs = "E01";
constexpr std::string_view kErrMemory = "E14";
constexpr std::string_view kRcmd = "qRcmd,";

using gdb::split;

// The register packet carries the core registers by their numbers.
Reg regOf(unsigned n) { return static_cast<Reg>(n); }

}  // namespace

GdbStub::GdbStub(Board& board, int listener, uint16_t port, bool holdAtReset)
    : board_(board), listener_(listener), port_(port), holding_(holdAtReset) {}

GdbStub::~GdbStub() {
  if (client_ >= 0) ::close(client_);
  ::close(listener_);
}

std::unique_ptr<GdbStub> GdbStub::open(Board& board, uint16_t port, bool holdAtReset, std::string* error) {
  const int fd = io::listenLoopback(port, error);
  if (fd < 0) return nullptr;
  return std::make_unique<GdbStub>(board, fd, port, holdAtReset);
}

std::string GdbStub::announcement() const {
  return "dorbo-sim: gdb stub on 127.0.0.1:" + std::to_string(port_) +
         (holding_ ? " (the CPU waits at reset for the debugger)" : "");
}

void GdbStub::send(const std::string& payload) { sendRaw(gdb::frame(payload)); }

// A debugger that has gone, or does not read what it asked for, is dropped;
// the board goes on.
void GdbStub::sendRaw(std::string_view bytes) {
  if (client_ < 0) return;
  const io::Outbox::Result r = out_.send(bytes);
  if (r == io::Outbox::Result::Overflow) {
    std::fprintf(stderr, "dorbo-sim: the debugger does not read its answers: dropped\n");
  }
  if (r != io::Outbox::Result::Sent) disconnect();
}

void GdbStub::disconnect() {
  if (client_ >= 0) ::close(client_);
  client_ = -1;
  out_.attach(-1);
  // Without a debugger the board runs on, and nothing is left to stop it.
  holding_ = false;
  points_.clear();
}

void GdbStub::service() {
  if (client_ < 0) {
    client_ = ::accept(listener_, nullptr, nullptr);
    if (client_ >= 0) {
      const int one = 1;
      setsockopt(client_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      out_.attach(client_);
      holding_ = true;  // a debugger that attaches finds the CPU stopped
    }
    return;
  }
  if (out_.flush() != io::Outbox::Result::Sent) {
    disconnect();
    return;
  }
  char buf[kPacketSize];
  const ssize_t n = ::recv(client_, buf, sizeof buf, MSG_DONTWAIT);
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
    disconnect();
    return;
  }
  if (n < 0) return;
  for (const auto& in : framer_.feed(std::string_view(buf, static_cast<size_t>(n)))) {
    switch (in.kind) {
      case gdb::Incoming::Kind::Interrupt:
        if (!holding_) {
          holding_ = true;
          send(std::string(kStopInterrupt));
        }
        break;
      case gdb::Incoming::Kind::BadChecksum:
        sendRaw("-");
        break;
      case gdb::Incoming::Kind::TooLong:  // sent again it would be as long: refused instead
        sendRaw("+");
        send(std::string(kErrBadArgs));
        break;
      case gdb::Incoming::Kind::Packet:
        sendRaw("+");
        handle(in.payload);
        break;
    }
    if (client_ < 0) return;
  }
}

void GdbStub::breakpointHit() {
  if (client_ < 0 || holding_) return;
  holding_ = true;
  send(stopReply());
}

std::string GdbStub::stopReply() const {
  const auto& hit = board_.watchHit();
  return hit ? points_.stopReply(*hit) : std::string(kStopTrap);
}

void GdbStub::resume(bool singleStep) {
  // A breakpoint on the instruction at the pc is behind us once we go on.
  const uint32_t pc = board_.reg(Reg::PC);
  board_.removeBreakpoint(pc);
  board_.step();
  if (points_.breakpointAt(pc)) board_.addBreakpoint(pc);
  if (singleStep || board_.watchHit() || points_.breakpointAt(board_.reg(Reg::PC))) {
    send(stopReply());
    return;
  }
  holding_ = false;
}

// Back one instruction, or to the last breakpoint or watchpoint stop before
// now; at the oldest point of the history the debugger is told so.
void GdbStub::reverse(bool singleStep) {
  if (singleStep) {
    const uint64_t now = board_.instructionsExecuted();
    const bool moved = now > history_->earliest() && history_->goTo(now - 1);
    send(std::string(moved ? kStopTrap : kStopHistoryBegins));
    return;
  }
  if (points_.empty()) {
    // Nothing can stop a replay: straight to where the history begins.
    history_->goTo(history_->earliest());
    send(std::string(kStopHistoryBegins));
    return;
  }
  const auto stop = history_->backToLastStop();
  if (!stop) {
    send(std::string(kStopHistoryBegins));
    return;
  }
  send(stop->watch ? points_.stopReply(*stop->watch) : std::string(kStopTrap));
}

void GdbStub::monitorCommand(std::string_view hexLine) {
  const auto bytes = gdb::unhex(hexLine);
  if (!bytes) {
    send(std::string(kErrBadArgs));
    return;
  }
  const std::string line(bytes->begin(), bytes->end());
  const std::string output = monitor_ ? monitor_->run(line) : std::string("no monitor commands here\n");
  const auto* text = reinterpret_cast<const uint8_t*>(output.data());
  for (size_t at = 0; at < output.size(); at += kConsoleChunk) {
    send("O" + gdb::hex(text + at, std::min(kConsoleChunk, output.size() - at)));
  }
  send(std::string(kOk));
}

void GdbStub::handle(const std::string& packet) {
  const char command = packet.empty() ? '\0' : packet[0];
  if (history_ && (packet == "bs" || packet == "bc")) {
    reverse(packet == "bs");
    return;
  }
  switch (command) {
    case 'c':
      resume(false);
      return;
    case 's':
      resume(true);
      return;
    case 'k':
      killed_ = true;
      disconnect();
      return;
    case 'D':
      send(std::string(kOk));
      disconnect();
      return;
    case 'q':
      if (packet.starts_with(kRcmd)) {
        monitorCommand(std::string_view(packet).substr(kRcmd.size()));
        return;
      }
      send(reply(packet));
      return;
    default:
      send(reply(packet));
  }
}

std::string GdbStub::reply(const std::string& packet) {
  const std::string_view p = packet;
  const std::string_view args = p.substr(std::min<size_t>(1, p.size()));
  if (p == "?") return stopReply();
  if (p == "g") return readRegisters();
  if (p.starts_with("G")) return writeRegisters(args);
  if (p.starts_with("p")) {
    auto n = gdb::parseHex32(args);
    if (!n || *n >= kCoreRegisters) return std::string(kErrBadArgs);
    return gdb::hexLittleEndian32(board_.reg(regOf(*n)));
  }
  if (p.starts_with("P")) {
    const auto [number, value] = split(args, '=');
    auto n = gdb::parseHex32(number);
    auto v = gdb::littleEndian32(value);
    if (!n || !v || *n >= kCoreRegisters) return std::string(kErrBadArgs);
    board_.setReg(regOf(*n), *v);
    return std::string(kOk);
  }
  if (p.starts_with("m")) return readMemory(args);
  if (p.starts_with("M")) return writeMemory(args);
  if (p.starts_with("Z")) return points_.change(args, true);
  if (p.starts_with("z")) return points_.change(args, false);
  if (p.starts_with("H") || p.starts_with("T")) return std::string(kOk);
  if (p.starts_with("qSupported")) {
    return "PacketSize=" + std::to_string(kPacketSize) + ";qXfer:features:read+" +
           (history_ ? ";ReverseStep+;ReverseContinue+" : "");
  }
  if (p.starts_with("qXfer:features:read:"))
    return features(p.substr(std::string_view("qXfer:features:read:").size()));
  if (p == "qAttached") return "1";
  if (p == "qC") return "QC1";
  if (p == "qfThreadInfo") return "m1";
  if (p == "qsThreadInfo") return "l";
  if (p.starts_with("qSymbol")) return std::string(kOk);
  return {};  // not supported: the debugger does without it
}

std::string GdbStub::readRegisters() const {
  std::string s;
  for (unsigned n = 0; n < kCoreRegisters; ++n) s += gdb::hexLittleEndian32(board_.reg(regOf(n)));
  return s;
}

std::string GdbStub::writeRegisters(std::string_view hexRegs) {
  constexpr size_t kDigitsPerRegister = 8;
  if (hexRegs.size() < kCoreRegisters * kDigitsPerRegister) return std::string(kErrBadArgs);
  for (unsigned n = 0; n < kCoreRegisters; ++n) {
    auto v = gdb::littleEndian32(hexRegs.substr(n * kDigitsPerRegister, kDigitsPerRegister));
    if (!v) return std::string(kErrBadArgs);
    board_.setReg(regOf(n), *v);
  }
  return std::string(kOk);
}

std::string GdbStub::readMemory(std::string_view args) {
  const auto [a, l] = split(args, ',');
  auto address = gdb::parseHex32(a);
  auto length = gdb::parseHex32(l);
  if (!address || !length) return std::string(kErrBadArgs);
  // Up to the first address nothing answers at; none at all is an error.
  const auto bytes = board_.readBytes(*address, std::min<size_t>(*length, kMaxMemoryRead));
  if (bytes.empty() && *length) return std::string(kErrMemory);
  return gdb::hex(bytes.data(), bytes.size());
}

std::string GdbStub::writeMemory(std::string_view args) {
  const auto [where, data] = split(args, ':');
  const auto [a, l] = split(where, ',');
  auto address = gdb::parseHex32(a);
  auto length = gdb::parseHex32(l);
  auto bytes = gdb::unhex(data);
  if (!address || !length || !bytes || bytes->size() != *length) return std::string(kErrBadArgs);
  return board_.writeBytes(*address, *bytes) ? std::string(kOk) : std::string(kErrMemory);
}

std::string GdbStub::features(std::string_view args) const {
  const auto [annex, range] = split(args, ':');
  if (annex != "target.xml") return "E00";
  const auto [o, l] = split(range, ',');
  auto offset = gdb::parseHex32(o);
  auto length = gdb::parseHex32(l);
  if (!offset || !length) return std::string(kErrBadArgs);
  if (*offset >= kTargetXml.size()) return "l";
  const auto chunk = kTargetXml.substr(*offset, *length);
  std::string out(1, *offset + chunk.size() >= kTargetXml.size() ? 'l' : 'm');
  out.append(chunk);
  return out;
}

}  // namespace dorbo::sim::debug
