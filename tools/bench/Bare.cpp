/*
 * Runs single ARM functions on a plain Unicorn engine. `open` must succeed before `write` or
 * `call`, since it creates the engine handle they share and maps the memory they use. Registers
 * and memory carry over from one `call` to the next, apart from the ones `call` sets anew.
 */
#include "Bare.h"

#include <unicorn/unicorn.h>

#include "board/Board.h"

namespace dorbo::bench {
namespace {
constexpr uint32_t kReturn = 0x40001000;  // where a called function returns to
constexpr uint32_t kStackTop = 0x4000EA2C;
constexpr uint32_t kUnicornPage = 0x1000;
constexpr uint32_t kUserMode = 0x10, kThumbBit = 1u << 5;
}  // namespace

BareUnicorn::~BareUnicorn() {
  if (uc_) uc_close(uc_);
}

bool BareUnicorn::open(const sim::Image& image, std::string* error) {
  if (uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc_) != UC_ERR_OK ||
      uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_TI925T) != UC_ERR_OK ||
      uc_mem_map(uc_, sim::map::kRam, sim::map::kRamSize, UC_PROT_ALL) != UC_ERR_OK) {
    *error = "bare Unicorn does not open";
    return false;
  }
  for (const sim::Segment& s : image.segments) {
    // RAM is already mapped whole, and Unicorn refuses to map a range twice.
    if (s.address >= sim::map::kRam && s.address < sim::map::kRam + sim::map::kRamSize) continue;
    const uint32_t base = s.address & ~(kUnicornPage - 1);
    // For 0x100 bytes at 0x1234 the base is 0x1000 and the size 0x334 rounded up, 0x1000.
    const uint32_t size =
        ((s.address + static_cast<uint32_t>(s.bytes.size()) - base) + kUnicornPage - 1) & ~(kUnicornPage - 1);
    uc_mem_map(uc_, base, size, UC_PROT_ALL);
    uc_mem_write(uc_, s.address, s.bytes.data(), s.bytes.size());
  }
  return true;
}

bool BareUnicorn::call(uint32_t function, uint32_t r0, uint32_t r1, uint64_t count) {
  uint32_t sp = kStackTop, lr = kReturn, cpsr = kUserMode | ((function & 1) ? kThumbBit : 0);
  uc_reg_write(uc_, UC_ARM_REG_CPSR, &cpsr);
  uc_reg_write(uc_, UC_ARM_REG_R0, &r0);
  uc_reg_write(uc_, UC_ARM_REG_R1, &r1);
  uc_reg_write(uc_, UC_ARM_REG_SP, &sp);
  uc_reg_write(uc_, UC_ARM_REG_LR, &lr);
  uint32_t pc = 0;
  // Unicorn also reports success when the count runs out, so only the PC shows that the function
  // returned.
  return uc_emu_start(uc_, function, kReturn, 0, count) == UC_ERR_OK &&
         uc_reg_read(uc_, UC_ARM_REG_PC, &pc) == UC_ERR_OK && pc == kReturn;
}

void BareUnicorn::write(uint32_t address, const void* bytes, size_t size) {
  uc_mem_write(uc_, address, bytes, size);
}

}  // namespace dorbo::bench
