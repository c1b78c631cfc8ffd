// The handheld's 42-key matrix: seven column lines on P2.18-P2.24 driven by the
// firmware and six sense lines on port 1 read back. A pressed key connects its
// column to its sense line; the sense lines have pull-ups. The lines joined by
// down keys form one node: it reads low when any pin on it drives low (a low
// driver wins against a high one), else high. So, as on a matrix without
// diodes, three down keys at the corners of a rectangle make the fourth corner
// read as down too (ghosting) while the scan leaves the other columns floating.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "chip/Gpio.h"
#include "core/StateFields.h"

namespace dorbo::sim {

class Keypad : public Stateful {
 public:
  static constexpr unsigned kPositions = 42;
  static constexpr unsigned kColumnPort = 2;
  static constexpr unsigned kSensePort = 1;
  static constexpr uint32_t kColumnMask = 0x01FC0000;  // P2.18-P2.24
  static constexpr uint32_t kSenseMask = 0x006F0000;   // P1.16-P1.19, P1.21, P1.22
  static constexpr unsigned kColumns = 7;
  static constexpr unsigned kSenses = 6;
  static constexpr unsigned kFirstColumnPin = 18;

  void press(unsigned pos);
  void release(unsigned pos);
  bool isDown(unsigned pos) const;
  void releaseAll() { down_ = 0; }
  uint64_t downMask() const { return down_; }
  void save(StateWriter& w) const override { saveFields(w, *this); }
  void load(StateReader& r) override { loadFields(r, *this); }
  template <class V>
  void fields(V& v) {
    v("down", down_, bitsIn((uint64_t{1} << kPositions) - 1, "keys beyond the matrix's 42"));
  }

  // Input levels of port 1 as the matrix leaves them: all pulled up, except
  // the sense lines that a down key joins to a line driven low.
  uint32_t senseLines(const GpioPorts& ports) const;

  static unsigned columnPin(unsigned pos);  // pin number on port 2
  static unsigned sensePin(unsigned pos);   // pin number on port 1
  static uint8_t code(unsigned pos);        // the key code the firmware gives the position
  // ok, back, left, right, up, down, f1..f5, the printable character of a
  // key ("2", "r", "*"), pos:N (0-41). nullopt for anything else.
  static std::optional<unsigned> position(std::string_view name);
  static std::string keyName(unsigned pos);  // the name position() takes for it

 private:
  uint64_t down_ = 0;
};

}  // namespace dorbo::sim
