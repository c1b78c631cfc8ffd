// Framing of the GDB remote serial protocol: "$payload#checksum" packets,
// acknowledgements and the interrupt byte, independent of any socket.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dorbo::sim::debug::gdb {

constexpr char kInterrupt = 0x03;
// The largest packet the stub takes, as it tells the debugger (qSupported
// PacketSize): the bytes between '$' and '#', escapes included.
constexpr size_t kPacketSize = 4096;

struct Incoming {
  // BadChecksum: the debugger sends the packet again. TooLong: more than
  // kPacketSize before its '#'; its bytes are skipped up to the next '$'.
  enum class Kind { Packet, Interrupt, BadChecksum, TooLong };
  Kind kind;
  std::string payload;  // Packet: unescaped
};

// Collects bytes from the debugger into packets; acknowledgements are dropped.
// A '$' always begins a packet, so a packet cut short does not swallow the
// next one; memory stays within kPacketSize whatever arrives.
class Framer {
 public:
  std::vector<Incoming> feed(std::string_view bytes);

 private:
  enum class State { Idle, Payload, Sum1, Sum2 };
  void begin();
  State state_ = State::Idle;
  std::string payload_;
  size_t raw_ = 0;  // bytes of the packet so far, escapes included
  uint8_t sum_ = 0;
  bool escaped_ = false;
  char checkDigits_[2] = {};
};

std::string frame(std::string_view payload);  // "$" payload "#" sum, with escapes
std::string hex(const uint8_t* bytes, size_t n);
std::string hexLittleEndian32(uint32_t v);
std::optional<std::vector<uint8_t>> unhex(std::string_view text);
std::optional<uint32_t> parseHex32(std::string_view text);
std::optional<uint32_t> littleEndian32(std::string_view eightHexDigits);
// What comes before and after the first `at` (all and nothing when there is none).
std::pair<std::string_view, std::string_view> split(std::string_view s, char at);

}  // namespace dorbo::sim::debug::gdb
