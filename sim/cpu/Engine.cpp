#include "cpu/Engine.h"

#include <unicorn/unicorn.h>

#include "cpu/UnicornCheck.h"

namespace dorbo::sim {

namespace {
constexpr uint32_t kPartialPageProt = UC_PROT_EXEC;
// CP15's TLB maintenance: c8, c7 (the unified TLB), opcode 2 = 1 invalidates
// the entry of one address.
constexpr uint32_t kSystemControl = 15, kTlbOperations = 8, kUnifiedTlb = 7, kEntryByAddress = 1;
}  // namespace

Engine::Engine(const EngineHooks& hooks) : hooks_(hooks) {
  check(uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc_), "uc_open");
  check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_TI925T), "cpu model");
  check(uc_ctl_get_page_size(uc_, &pageSize_), "page size");
  check(uc_context_alloc(uc_, &transfer_), "context alloc");
  hook(UC_HOOK_BLOCK, hooks.block, hooks.self);
  hook(UC_HOOK_INTR, hooks.interrupt, hooks.self);
  // Only protection faults are hooked: with any hook on every read or write,
  // Unicorn would take its slow path for every load.
  hook(UC_HOOK_MEM_WRITE_PROT, hooks.writeProt, hooks.self);
  hook(UC_HOOK_MEM_READ_PROT, hooks.readProt, hooks.self);
}

Engine::~Engine() {
  uc_context_free(transfer_);
  uc_close(uc_);
}

void Engine::map(const Bus::Region& r, void* window) {
  if (r.memory) {
    uint32_t prot = UC_PROT_READ | UC_PROT_EXEC | (r.writable ? UC_PROT_WRITE : 0);
    if (r.valid < r.size) prot = kPartialPageProt;
    check(uc_mem_map_ptr(uc_, r.base, r.size, prot, r.memory), "map memory");
    return;
  }
  check(uc_mmio_map(uc_, r.base, r.size, hooks_.deviceRead, window, hooks_.deviceWrite, window),
        "map device");
}

void Engine::unmap(const Bus::Region& r) { check(uc_mem_unmap(uc_, r.base, r.size), "unmap"); }

void Engine::forgetAccess(const Bus::Region& r) {
  uc_arm_cp_reg invalidateByAddress{};
  invalidateByAddress.cp = kSystemControl;
  invalidateByAddress.crn = kTlbOperations;
  invalidateByAddress.crm = kUnifiedTlb;
  invalidateByAddress.opc2 = kEntryByAddress;
  invalidateByAddress.val = r.base;
  check(uc_reg_write(uc_, UC_ARM_REG_CP_REG, &invalidateByAddress), "TLB entry");
}

size_t Engine::hook(int type, void* callback, void* data, uint64_t begin, uint64_t end) {
  uc_hook h = 0;
  check(uc_hook_add(uc_, &h, type, callback, data, begin, end), "hook");
  return h;
}

void Engine::unhook(size_t handle) { uc_hook_del(uc_, handle); }

void Engine::invalidate(uint64_t from, uint64_t to) { uc_ctl_remove_cache(uc_, from, to); }

// A context holds the registers of every mode and the mode itself, and no
// pointer into its engine: one engine's restores into another of the model.
void Engine::copyStateTo(Engine& to) {
  check(uc_context_save(uc_, transfer_), "context save");
  check(uc_context_restore(to.uc_, transfer_), "context restore");
}

Engines::Hook Engines::hook(int type, void* callback, void* data, uint64_t begin, uint64_t end) {
  return Hook{counted.hook(type, callback, data, begin, end), fast.hook(type, callback, data, begin, end)};
}

void Engines::unhook(const Hook& h) {
  counted.unhook(h.counted);
  fast.unhook(h.fast);
}

void Engines::map(const Bus::Region& r, void* window) {
  counted.map(r, window);
  fast.map(r, window);
}

void Engines::remap(const Bus::Region& r, void* window) {
  counted.unmap(r);
  fast.unmap(r);
  map(r, window);
}

void Engines::invalidate(uint64_t from, uint64_t to) {
  counted.invalidate(from, to);
  fast.invalidate(from, to);
}

}  // namespace dorbo::sim
