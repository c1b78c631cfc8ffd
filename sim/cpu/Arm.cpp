/*
 * Works out from constant tables what an ARMv4T exception entry does to the registers, and gives
 * modes and exceptions their display names. Nothing here changes the CPU: the caller applies the
 * returned Entry. The tables are indexed by the Exception value, so their rows must keep the
 * enum's order.
 */
#include "cpu/Arm.h"

namespace dorbo::sim {

namespace {

struct EntryRule {
  Mode mode;
  uint32_t vector;
  bool masksFiq;
  uint32_t lrArm;    // link register = `at` + this, in ARM state
  uint32_t lrThumb;  // ... in Thumb state
};

// ARMv4T exception entry, indexed by Exception.
constexpr std::array<EntryRule, 7> kEntry{{
    {Mode::Supervisor, 0x00, true, 0, 0},  // reset: the link register is not defined
    {Mode::Undefined, 0x04, false, 4, 2},
    {Mode::Supervisor, 0x08, false, 4, 2},
    {Mode::Abort, 0x0C, false, 4, 4},
    {Mode::Abort, 0x10, false, 8, 8},
    {Mode::Irq, 0x18, false, 4, 4},
    {Mode::Fiq, 0x1C, true, 4, 4},
}};

}  // namespace

std::string_view modeName(uint32_t mode) {
  switch (static_cast<Mode>(mode & psr::kModeMask)) {
    case Mode::User:
      return "user";
    case Mode::Fiq:
      return "FIQ";
    case Mode::Irq:
      return "IRQ";
    case Mode::Supervisor:
      return "supervisor";
    case Mode::Abort:
      return "abort";
    case Mode::Undefined:
      return "undefined";
    case Mode::System:
      return "system";
  }
  return "invalid mode";
}

// Depends on the exact text modeName() returns for unknown bits, so the two must change together.
bool isMode(uint32_t mode) { return modeName(mode) != "invalid mode"; }

std::string_view exceptionName(Exception e) {
  constexpr std::array<std::string_view, 7> kNames{
      "reset", "undefined instruction", "software interrupt", "prefetch abort", "data abort", "IRQ", "FIQ"};
  return kNames[static_cast<size_t>(e)];
}

// Thumb code in user mode (cpsr 0x30) interrupted by an IRQ with `at` 0x1000 gives cpsr 0x92, spsr
// 0x30, lr 0x1004 and vector 0x18. Mask bits are only added, so an FIQ mask already set survives
// an IRQ.
Entry exceptionEntry(Exception e, uint32_t cpsr, uint32_t at) {
  const EntryRule& rule = kEntry[static_cast<size_t>(e)];
  const bool wasThumb = cpsr & psr::kThumb;
  const uint32_t masks = psr::kIrqMask | (rule.masksFiq ? psr::kFiqMask : 0);
  return Entry{(cpsr & ~(psr::kModeMask | psr::kThumb)) | masks | static_cast<uint32_t>(rule.mode),
               e != Exception::Reset, cpsr, at + (wasThumb ? rule.lrThumb : rule.lrArm), rule.vector};
}

}  // namespace dorbo::sim
