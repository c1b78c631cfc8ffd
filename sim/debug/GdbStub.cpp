#include "debug/GdbStub.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <span>
#include <vector>

#include "board/Board.h"
#include "board/Image.h"
#include "debug/History.h"
#include "script/Inputs.h"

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

GdbStub::GdbStub(Board& board, io::Listener listener, bool holdAtReset)
    : board_(board), listener_(std::move(listener)), holding_(holdAtReset), awaitingDebugger_(holdAtReset) {}

GdbStub::~GdbStub() = default;

std::unique_ptr<GdbStub> GdbStub::open(Board& board, uint16_t port, bool holdAtReset, std::string* error) {
  const io::Listener::Settings settings{io::Outbox::kDefaultLimit, 0,
                                        "dorbo-sim: the debugger does not read its answers: dropped"};
  auto listener = io::Listener::open(port, settings, board.notices(), error);
  if (!listener) return nullptr;
  return std::make_unique<GdbStub>(board, std::move(*listener), holdAtReset);
}

std::string GdbStub::announcement() const {
  return "dorbo-sim: gdb stub on 127.0.0.1:" + std::to_string(listener_.port()) +
         (holding_ ? " (the CPU waits at reset for the debugger)" : "");
}

void GdbStub::send(const std::string& payload) { sendRaw(gdb::frame(payload)); }

// A debugger that has gone, or does not read what it asked for, is dropped;
// the board goes on.
void GdbStub::sendRaw(std::string_view bytes) {
  if (listener_.connected() && !listener_.send(bytes)) forget();
}

void GdbStub::disconnect() {
  listener_.drop();
  forget();
}

void GdbStub::forget() {
  holding_ = awaitingDebugger_;
  points_.clear();
}

void GdbStub::service() {
  if (!listener_.connected()) {
    if (listener_.accept()) holding_ = true;  // a debugger that attaches finds the CPU stopped
    return;
  }
  if (!listener_.flush()) {
    forget();
    return;
  }
  const std::string bytes = listener_.receive(kPacketSize);
  if (!listener_.connected()) {
    forget();
    return;
  }
  for (const auto& in : framer_.feed(bytes)) {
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
        awaitingDebugger_ = false;
        sendRaw("+");
        handle(in.payload);
        break;
    }
    if (!listener_.connected()) return;
  }
}

void GdbStub::breakpointHit() {
  if (!listener_.connected() || holding_) return;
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
  // The debugger's Ctrl-C is looked for between the replayed spans. At a
  // watchpoint's stop gdb steps back over the accessing instruction itself
  // (as forward it steps over it), so the board waits just past it.
  const auto stop = history_->backToLastStop([this] { return interruptWaiting(); }, true);
  if (!stop) {
    send(std::string(kStopHistoryBegins));
    return;
  }
  if (stop->interrupted) {
    send(std::string(kStopInterrupt));
    return;
  }
  send(stop->watch ? points_.stopReply(*stop->watch) : std::string(kStopTrap));
}

bool GdbStub::interruptWaiting() {
  const std::string waiting = listener_.peek(kPacketSize);
  if (waiting.find(gdb::kInterrupt) == std::string::npos) return false;
  // While it waits for the stop the debugger sends nothing else: take it all.
  listener_.receive(waiting.size());
  return true;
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
    setRegister(*n, *v);
    return std::string(kOk);
  }
  if (p.starts_with("m")) return readMemory(args);
  if (p.starts_with("M")) return writeMemory(args);
  if (p.starts_with("Z")) return points_.change(args, true);
  if (p.starts_with("z")) return points_.change(args, false);
  if (p.starts_with("H") || p.starts_with("T")) return std::string(kOk);
  if (p.starts_with("qSupported")) {
    return "PacketSize=" + std::to_string(kPacketSize) + ";qXfer:features:read+;qXfer:libraries:read+" +
           (history_ ? ";ReverseStep+;ReverseContinue+" : "");
  }
  if (p.starts_with("qXfer:features:read:"))
    return features(p.substr(std::string_view("qXfer:features:read:").size()));
  if (p.starts_with("qXfer:libraries:read:"))
    return libraries(p.substr(std::string_view("qXfer:libraries:read:").size()));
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
  std::array<uint32_t, kCoreRegisters> values{};
  for (unsigned n = 0; n < kCoreRegisters; ++n) {
    auto v = gdb::littleEndian32(hexRegs.substr(n * kDigitsPerRegister, kDigitsPerRegister));
    if (!v) return std::string(kErrBadArgs);
    values[n] = *v;
  }
  // Only what changes is an input (and so in a recording).
  for (unsigned n = 0; n < kCoreRegisters; ++n) {
    if (board_.reg(regOf(n)) != values[n]) setRegister(n, values[n]);
  }
  return std::string(kOk);
}

void GdbStub::setRegister(unsigned n, uint32_t value) {
  if (inputs_)
    inputs_->setRegister(n, value);
  else
    board_.setReg(regOf(n), value);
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
  const bool written = inputs_ ? inputs_->poke(*address, *bytes) : board_.writeBytes(*address, *bytes);
  return written ? std::string(kOk) : std::string(kErrMemory);
}

// The part [offset, offset + length) of a document that qXfer reads: 'm' and
// the part, 'l' and the rest at its end.
static std::string xferChunk(std::string_view document, std::string_view range) {
  const auto [o, l] = split(range, ',');
  auto offset = gdb::parseHex32(o);
  auto length = gdb::parseHex32(l);
  if (!offset || !length) return std::string(kErrBadArgs);
  if (*offset >= document.size()) return "l";
  const auto chunk = document.substr(*offset, *length);
  std::string out(1, *offset + chunk.size() >= document.size() ? 'l' : 'm');
  out.append(chunk);
  return out;
}

std::string GdbStub::features(std::string_view args) const {
  const auto [annex, range] = split(args, ':');
  if (annex != "target.xml") return "E00";
  return xferChunk(kTargetXml, range);
}

std::string GdbStub::libraries(std::string_view args) {
  const auto [annex, range] = split(args, ':');
  if (!annex.empty()) return "E00";
  if (range.starts_with("0,")) libraryList_ = libraryList();
  return xferChunk(libraryList_, range);
}

namespace {

std::string xmlEscaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The number of an ELF file's allocated sections, and whether one of them
// starts at `address`; none for a file that is no 32-bit ELF or whose
// section table lies outside it.
struct Allocated {
  size_t sections = 0;
  bool startsAt = false;
};
Allocated allocatedSections(std::span<const uint8_t> elf, uint32_t address) {
  constexpr size_t kHeaderBytes = 52, kShoff = 32, kShentsize = 46, kShnum = 48;
  constexpr size_t kShFlags = 8, kShAddr = 12, kSectionBytes = 40;
  constexpr uint32_t kShfAlloc = 0x2;
  auto u16 = [&](size_t at) { return static_cast<uint32_t>(elf[at] | elf[at + 1] << 8); };
  auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
  Allocated found;
  if (elf.size() < kHeaderBytes || !isElf(elf)) return found;
  const uint64_t table = u32(kShoff), entry = u16(kShentsize), count = u16(kShnum);
  if (entry < kSectionBytes || table + entry * count > elf.size()) return found;
  for (uint64_t n = 0; n < count; ++n) {
    const size_t at = static_cast<size_t>(table + n * entry);
    if (!(u32(at + kShFlags) & kShfAlloc)) continue;
    ++found.sections;
    found.startsAt = found.startsAt || u32(at + kShAddr) == address;
  }
  return found;
}

}  // namespace

// Every ELF file loaded but the firmware's (whose code starts at bank 0).
// The applications are linked for where they lie: each allocated section
// is announced with the offset 0, which gdb-multiarch adds to the section's
// own address (the segment form, for this layout of a segment in flash and
// one in RAM, trips an assertion of gdb-multiarch 13).
std::string GdbStub::libraryList() const {
  std::string xml = "<library-list>";
  for (const std::string& path : board_.elfFiles()) {
    std::string error;
    const auto file = readImageFile(path, &error);
    const Allocated allocated = file ? allocatedSections(*file, map::kBank0) : Allocated{};
    if (!allocated.sections || allocated.startsAt) continue;
    std::error_code failed;
    const std::filesystem::path absolute = std::filesystem::absolute(path, failed);
    xml += "<library name=\"" + xmlEscaped(failed ? path : absolute.string()) + "\">";
    for (size_t n = 0; n < allocated.sections; ++n) xml += "<section address=\"0x0\"/>";
    xml += "</library>";
  }
  return xml + "</library-list>";
}

}  // namespace dorbo::sim::debug
