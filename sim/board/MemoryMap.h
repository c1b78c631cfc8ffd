// The memory map of the handheld: where each part answers, how large its
// window is, and which VIC channel it interrupts on. The board maps the bus
// from this one table, and the blocks of which the chip has several take
// their names and channels from their rows.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace dorbo::sim {

namespace map {
constexpr uint32_t kBank0 = 0x80000000;  // firmware flash
constexpr uint32_t kBank1 = 0x81000000;  // LCD controller
constexpr uint32_t kBank2 = 0x82000000;  // second flash
constexpr uint32_t kBank3 = 0x83000000;  // nothing fitted
// The flash chip in banks 0 and 2. Each bank decodes kBankWindow, in which
// the chip repeats (its upper address lines are not connected).
constexpr uint32_t kBankSize = 0x00400000;
constexpr uint32_t kBankWindow = 0x01000000;
constexpr uint32_t kRam = 0x40000000;
constexpr uint32_t kRamSize = 0x00010000;
constexpr uint32_t kBootAlias = 0x00000000;
constexpr uint32_t kBootBlock = 0x7FFFE000;
constexpr uint32_t kBootBlockSize = 0x2000;
// VPB blocks have 16 KiB windows.
constexpr uint32_t kVpbWindow = 0x4000;
}  // namespace map

// What answers in a window.
enum class Part {
  BootAlias,  // the first 64 bytes of what MEMMAP selects
  Ram,
  BootBlock,
  Bank0,  // flash, repeated through the bank's window
  Bank2,
  Lcd,
  EmptyBank,
  FastGpio,
  Timer0,
  Timer1,
  Uart0,
  Uart1,
  Gpio,
  PinConnect,
  Adc,
  SystemControl,
  Emc,
  Vic,
  Unmodelled,  // a block of the chip that the board does not model
};

struct Window {
  Part part;
  std::string_view name;  // the region's, or the block's in traces and states
  uint32_t base;
  uint32_t size;
  std::optional<unsigned> channel;  // VIC channel
};

constexpr std::array<Window, 25> kMemoryMap{{
    {Part::BootAlias, "boot alias", map::kBootAlias, 0x40, {}},
    {Part::FastGpio, "FIO", 0x3FFFC000, 0x4000, {}},
    {Part::Ram, "RAM", map::kRam, map::kRamSize, {}},
    {Part::BootBlock, "boot block", map::kBootBlock, map::kBootBlockSize, {}},
    {Part::Bank0, "bank 0 flash", map::kBank0, map::kBankWindow, {}},
    {Part::Lcd, "LCD", map::kBank1, map::kBankSize, {}},
    {Part::Bank2, "bank 2 flash", map::kBank2, map::kBankWindow, {}},
    {Part::EmptyBank, "bank 3 (empty)", map::kBank3, map::kBankWindow, {}},
    {Part::Unmodelled, "WDT", 0xE0000000, map::kVpbWindow, {}},
    {Part::Timer0, "TIMER0", 0xE0004000, map::kVpbWindow, 4},
    {Part::Timer1, "TIMER1", 0xE0008000, map::kVpbWindow, 5},
    {Part::Uart0, "UART0", 0xE000C000, map::kVpbWindow, 6},
    {Part::Uart1, "UART1", 0xE0010000, map::kVpbWindow, 7},
    {Part::Unmodelled, "PWM", 0xE0014000, map::kVpbWindow, {}},
    {Part::Unmodelled, "I2C0", 0xE001C000, map::kVpbWindow, {}},
    {Part::Unmodelled, "SPI0", 0xE0020000, map::kVpbWindow, {}},
    {Part::Unmodelled, "RTC", 0xE0024000, map::kVpbWindow, {}},
    {Part::Gpio, "GPIO", 0xE0028000, map::kVpbWindow, {}},
    {Part::PinConnect, "PINSEL", 0xE002C000, map::kVpbWindow, {}},
    {Part::Unmodelled, "SPI1", 0xE0030000, map::kVpbWindow, {}},
    {Part::Adc, "ADC", 0xE0034000, map::kVpbWindow, {}},
    {Part::Unmodelled, "I2C1", 0xE005C000, map::kVpbWindow, {}},
    {Part::SystemControl, "SCB", 0xE01FC000, map::kVpbWindow, {}},
    {Part::Emc, "EMC", 0xFFE00000, 0x4000, {}},
    {Part::Vic, "VIC", 0xFFFFF000, 0x1000, {}},
}};

// The row of a part of which there is one.
constexpr const Window& windowOf(Part part) {
  for (const Window& w : kMemoryMap) {
    if (w.part == part) return w;
  }
  throw "no such part in the memory map";
}

}  // namespace dorbo::sim
