// The one way the firmware reaches registers and raw memory by address.
// On the target every call is a single volatile load or store. On the host
// (unit tests) the accesses go to a fake chip that the test links in.
#pragma once
#include <stdint.h>

#if defined(DORBO_HOST)
extern "C" uint32_t dorbo_host_read(uint32_t addr, unsigned size);
extern "C" void dorbo_host_write(uint32_t addr, uint32_t value, unsigned size);
#endif

namespace chip {

#if defined(DORBO_HOST)
inline uint32_t read32(uint32_t a) { return dorbo_host_read(a, 4); }
inline uint16_t read16(uint32_t a) { return static_cast<uint16_t>(dorbo_host_read(a, 2)); }
inline uint8_t read8(uint32_t a) { return static_cast<uint8_t>(dorbo_host_read(a, 1)); }
inline void write32(uint32_t a, uint32_t v) { dorbo_host_write(a, v, 4); }
inline void write16(uint32_t a, uint16_t v) { dorbo_host_write(a, v, 2); }
inline void write8(uint32_t a, uint8_t v) { dorbo_host_write(a, v, 1); }
#else
inline uint32_t read32(uint32_t a) { return *reinterpret_cast<volatile uint32_t*>(a); }
inline uint16_t read16(uint32_t a) { return *reinterpret_cast<volatile uint16_t*>(a); }
inline uint8_t read8(uint32_t a) { return *reinterpret_cast<volatile uint8_t*>(a); }
inline void write32(uint32_t a, uint32_t v) { *reinterpret_cast<volatile uint32_t*>(a) = v; }
inline void write16(uint32_t a, uint16_t v) { *reinterpret_cast<volatile uint16_t*>(a) = v; }
inline void write8(uint32_t a, uint8_t v) { *reinterpret_cast<volatile uint8_t*>(a) = v; }
#endif

// Read-modify-write helpers for registers that are read back (not for SET/CLR registers).
inline void setBits32(uint32_t a, uint32_t bits) { write32(a, read32(a) | bits); }
inline void clearBits32(uint32_t a, uint32_t bits) { write32(a, read32(a) & ~bits); }

}  // namespace chip

// Places a fixed-address object into the section that the linker script pins
// to its address. On the host it is an ordinary object.
#if defined(DORBO_HOST)
#define DORBO_FIXED(name)
#else
#define DORBO_FIXED(name) __attribute__((section(name)))
#endif

// Interrupt handlers run in ARM state with the IRQ entry/exit sequence.
#if defined(DORBO_HOST)
#define DORBO_IRQ_HANDLER
#else
#define DORBO_IRQ_HANDLER __attribute__((interrupt("IRQ"), target("arm")))
#endif
