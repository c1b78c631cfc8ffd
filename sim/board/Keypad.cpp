/*
 * Turns held keys into the levels the firmware reads on the sense lines, and converts between key
 * positions, codes and names. press() and release() edit one bit mask, down_, and senseLines()
 * combines it with the current port directions and latches on each call, so no electrical state is
 * kept between scans. The naming half is static and works from the two constant tables: position()
 * looks a name up and keyName() goes the other way.
 */
#include "board/Keypad.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace dorbo::sim {

namespace {

// Sense pin on port 1 by position mod 6.
constexpr std::array<unsigned, Keypad::kSenses> kSensePins = {21, 22, 16, 17, 18, 19};

// The key code of each position, as the firmware's translation table has it.
constexpr std::array<uint8_t, Keypad::kPositions> kCodes = {
    114, 103, 50, 51, 42, 84,   // column P2.24
    73,  30,  81, 60, 98, 121,  // P2.23
    77,  80,  20, 62, 25, 26,   // P2.22
    45,  92,  13, 27, 87, 47,   // P2.21
    43,  55,  17, 18, 28, 48,   // P2.20
    29,  52,  19, 68, 57, 56,   // P2.19
    65,  49,  66, 67, 54, 53,   // P2.18
};

constexpr uint8_t kFirstPrintable = 42;  // codes below are control codes

struct NamedKey {
  std::string_view name;
  uint8_t code;
};
constexpr NamedKey kNamedKeys[] = {{"ok", 13}, {"back", 27}, {"left", 17}, {"right", 18},
                                   {"up", 19}, {"down", 20}, {"f1", 25},   {"f2", 26},
                                   {"f3", 28}, {"f4", 29},   {"f5", 30}};
constexpr std::string_view kPosPrefix = "pos:";

// Key names in any case ("OK" as the window labels it, "ok", "Ok"); single
// characters are not names: 'b' and 'B' are two keys.
bool sameName(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// The codes in kCodes are distinct, so the first match is the sole one. A code that no position
// has gives nullopt.
std::optional<unsigned> positionOfCode(uint8_t code) {
  for (unsigned p = 0; p < Keypad::kPositions; ++p) {
    if (kCodes[p] == code) return p;
  }
  return std::nullopt;
}

// The matrix lines as nodes: columns 0-6 (P2.18 up), then the sense lines.
constexpr unsigned kNodes = Keypad::kColumns + Keypad::kSenses;
// Column pins fall as positions rise, so position 0 (P2.24) is node 6 and position 41 (P2.18) is
// node 0.
unsigned columnNode(unsigned pos) { return Keypad::columnPin(pos) - Keypad::kFirstColumnPin; }
unsigned senseNode(unsigned pos) { return Keypad::kColumns + pos % Keypad::kSenses; }

enum class Drive { None, High, Low };

// A pin set as input drives nothing, whatever its latch holds.
Drive driveOf(const GpioPorts& ports, unsigned port, unsigned pin) {
  if (!((ports.dir(port) >> pin) & 1)) return Drive::None;
  return ((ports.latch(port) >> pin) & 1) ? Drive::High : Drive::Low;
}

}  // namespace

// Expects a position below kPositions. Position 13 gives 24 - 13 / 6 = pin 22.
unsigned Keypad::columnPin(unsigned pos) { return 24 - pos / kSenses; }
unsigned Keypad::sensePin(unsigned pos) { return kSensePins[pos % kSenses]; }
uint8_t Keypad::code(unsigned pos) { return pos < kPositions ? kCodes[pos] : 0; }

void Keypad::press(unsigned pos) {
  // The one must be 64 bits wide before the shift, as positions go up to 41.
  if (pos < kPositions) down_ |= uint64_t{1} << pos;
}
void Keypad::release(unsigned pos) {
  if (pos < kPositions) down_ &= ~(uint64_t{1} << pos);
}
bool Keypad::isDown(unsigned pos) const { return pos < kPositions && ((down_ >> pos) & 1); }

uint32_t Keypad::senseLines(const GpioPorts& ports) const {
  if (down_ == 0) {
    // No key joins two lines: each sense line is what drives it alone.
    uint32_t levels = 0xFFFFFFFF;
    for (unsigned s = 0; s < kSenses; ++s) {
      if (driveOf(ports, kSensePort, kSensePins[s]) == Drive::Low) levels &= ~(1u << kSensePins[s]);
    }
    return levels;
  }
  // Union-find over the 13 lines: a node that is its own root stands for a net, and find()
  // shortens the paths it walks.
  std::array<unsigned, kNodes> root{};
  for (unsigned n = 0; n < kNodes; ++n) root[n] = n;
  auto find = [&](unsigned n) {
    while (root[n] != n) n = root[n] = root[root[n]];
    return n;
  };
  for (unsigned pos = 0; pos < kPositions; ++pos) {
    // With positions 0, 1 and 6 held, P2.24, P2.23, P1.21 and P1.22 become one net. Driving P2.23
    // low then pulls P1.22 low too, which reads as position 7.
    if (isDown(pos)) root[find(columnNode(pos))] = find(senseNode(pos));
  }

  // Indexed by a net's root, so the keys must be joined before the first drive is recorded.
  std::array<Drive, kNodes> drive{};
  auto join = [&](unsigned node, Drive d) {
    Drive& net = drive[find(node)];
    // Low replaces anything and High fills just an undriven net, so the order of the join() calls
    // does not matter.
    if (d == Drive::Low || (d == Drive::High && net == Drive::None)) net = d;
  };
  for (unsigned c = 0; c < kColumns; ++c) join(c, driveOf(ports, kColumnPort, kFirstColumnPin + c));
  for (unsigned s = 0; s < kSenses; ++s) join(kColumns + s, driveOf(ports, kSensePort, kSensePins[s]));

  uint32_t levels = 0xFFFFFFFF;
  for (unsigned s = 0; s < kSenses; ++s) {
    if (drive[find(kColumns + s)] == Drive::Low) levels &= ~(1u << kSensePins[s]);
  }
  return levels;
}

std::optional<unsigned> Keypad::position(std::string_view name) {
  for (const auto& k : kNamedKeys) {
    if (sameName(k.name, name)) return positionOfCode(k.code);
  }
  if (name.size() > kPosPrefix.size() && sameName(name.substr(0, kPosPrefix.size()), kPosPrefix)) {
    const std::string_view digits = name.substr(kPosPrefix.size());
    unsigned pos = 0;
    // The end check refuses trailing text such as "pos:7x", and ec reports a missing number or one
    // too big for unsigned.
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pos);
    if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size() || pos >= kPositions) {
      return std::nullopt;
    }
    return pos;
  }
  // Without the lower limit, a raw control character such as 13 would be taken for the key "ok".
  if (name.size() == 1 && static_cast<uint8_t>(name[0]) >= kFirstPrintable) {
    return positionOfCode(static_cast<uint8_t>(name[0]));
  }
  return std::nullopt;
}

std::string Keypad::keyName(unsigned pos) {
  const uint8_t c = code(pos);
  for (const auto& k : kNamedKeys) {
    if (k.code == c) return std::string(k.name);
  }
  // Names were tried first, so this is reached by unnamed codes. A position out of range has code
  // 0 and falls through to the pos: form, which position() refuses.
  if (c >= kFirstPrintable) return std::string(1, static_cast<char>(c));
  return std::string(kPosPrefix) + std::to_string(pos);
}

}  // namespace dorbo::sim
