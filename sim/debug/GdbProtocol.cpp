#include "debug/GdbProtocol.h"

#include <charconv>

namespace dorbo::sim::debug::gdb {

namespace {
constexpr char kHex[] = "0123456789abcdef";
constexpr char kEscape = '}';
constexpr uint8_t kEscapeXor = 0x20;

uint8_t checksum(std::string_view s) {
  uint8_t sum = 0;
  for (unsigned char c : s) sum = static_cast<uint8_t>(sum + c);
  return sum;
}
}  // namespace

void Framer::begin() {
  state_ = State::Payload;
  payload_.clear();
  raw_ = 0;
  sum_ = 0;
  escaped_ = false;
}

std::vector<Incoming> Framer::feed(std::string_view bytes) {
  std::vector<Incoming> out;
  for (char c : bytes) {
    if (c == '$') {  // never inside a packet: there it is escaped
      begin();
      continue;
    }
    switch (state_) {
      case State::Idle:
        if (c == kInterrupt) out.push_back({Incoming::Kind::Interrupt, {}});
        break;
      case State::Payload:
        if (c == '#' && !escaped_) {
          state_ = State::Sum1;
          break;
        }
        if (++raw_ > kPacketSize) {
          state_ = State::Idle;
          payload_.clear();
          payload_.shrink_to_fit();
          out.push_back({Incoming::Kind::TooLong, {}});
          break;
        }
        sum_ = static_cast<uint8_t>(sum_ + static_cast<uint8_t>(c));
        if (escaped_) {
          payload_ += static_cast<char>(c ^ kEscapeXor);
          escaped_ = false;
        } else if (c == kEscape) {
          escaped_ = true;
        } else {
          payload_ += c;
        }
        break;
      case State::Sum1:
        state_ = State::Sum2;
        checkDigits_[0] = c;
        break;
      case State::Sum2: {
        state_ = State::Idle;
        checkDigits_[1] = c;
        auto given = unhex(std::string_view(checkDigits_, 2));
        if (given && (*given)[0] == sum_) {
          out.push_back({Incoming::Kind::Packet, std::move(payload_)});
        } else {
          out.push_back({Incoming::Kind::BadChecksum, {}});
        }
        payload_.clear();
        break;
      }
    }
  }
  return out;
}

std::string frame(std::string_view payload) {
  std::string body;
  for (char c : payload) {
    if (c == '$' || c == '#' || c == kEscape || c == '*') {
      body += kEscape;
      body += static_cast<char>(c ^ kEscapeXor);
    } else {
      body += c;
    }
  }
  const uint8_t sum = checksum(body);
  return "$" + body + "#" + kHex[sum >> 4] + kHex[sum & 15];
}

std::string hex(const uint8_t* bytes, size_t n) {
  std::string s;
  s.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    s += kHex[bytes[i] >> 4];
    s += kHex[bytes[i] & 15];
  }
  return s;
}

std::string hexLittleEndian32(uint32_t v) {
  const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                        static_cast<uint8_t>(v >> 24)};
  return hex(b, 4);
}

std::optional<std::vector<uint8_t>> unhex(std::string_view text) {
  if (text.size() % 2) return std::nullopt;
  std::vector<uint8_t> out(text.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    const auto [ptr, ec] = std::from_chars(text.data() + 2 * i, text.data() + 2 * i + 2, out[i], 16);
    if (ec != std::errc() || ptr != text.data() + 2 * i + 2) return std::nullopt;
  }
  return out;
}

std::optional<uint32_t> parseHex32(std::string_view text) {
  uint32_t v = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v, 16);
  if (text.empty() || ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return v;
}

std::optional<uint32_t> littleEndian32(std::string_view eightHexDigits) {
  auto b = unhex(eightHexDigits);
  if (!b || b->size() != 4) return std::nullopt;
  return (*b)[0] | (*b)[1] << 8 | (*b)[2] << 16 | static_cast<uint32_t>((*b)[3]) << 24;
}

std::pair<std::string_view, std::string_view> split(std::string_view s, char at) {
  const auto i = s.find(at);
  if (i == std::string_view::npos) return {s, {}};
  return {s.substr(0, i), s.substr(i + 1)};
}

}  // namespace dorbo::sim::debug::gdb
