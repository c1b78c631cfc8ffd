// One Unicorn engine as the CPU runs it: the core model (TI925T), the bus's
// regions mapped (memory on the bus's own buffers, so that two engines share
// it byte for byte; devices through the CPU's windows) and the hooks every
// engine of the CPU carries.
//
// The CPU keeps two. Unicorn 2.0.1 carries out an instruction count as a
// call before every instruction, translated into the code, and a start
// without a count after one with a count drops that call by flushing every
// translation; so each engine keeps to one way. The counted engine runs
// with a count, which also keeps its pc exact inside a block: a device
// access, a data abort or a watched access is placed at its instruction.
// The fast engine is never given a count and its pc is exact only at block
// starts, at exceptions that instructions raise (SWI, undefined) and at code
// hooks; so it runs only blocks that touch no memory, bounded at block
// starts, about four times faster.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/Bus.h"

struct uc_struct;
struct uc_context;

namespace dorbo::sim {

// The callbacks every engine carries, all given `self`.
struct EngineHooks {
  void* self;
  void* block;      // UC_HOOK_BLOCK (the counted engine's)
  void* fastBlock;  // ... the fast engine's
  void* interrupt;  // UC_HOOK_INTR
  void* readProt;   // UC_HOOK_MEM_READ_PROT
  void* writeProt;  // UC_HOOK_MEM_WRITE_PROT
  uint64_t (*deviceRead)(uc_struct*, uint64_t offset, unsigned size, void* window);
  void (*deviceWrite)(uc_struct*, uint64_t offset, unsigned size, uint64_t value, void* window);
};

class Engine {
 public:
  explicit Engine(const EngineHooks& hooks);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  uc_struct* uc() const { return uc_; }
  uint32_t pageSize() const { return pageSize_; }
  // Memory on the region's own buffer; a device through `window`, which the
  // device callbacks are given.
  void map(const Bus::Region& r, void* window);
  void unmap(const Bus::Region& r);
  // A page that answers only in part is mapped for execution alone, so that
  // a data access to it reaches the protection hooks. One let through leaves
  // the whole page accessible to the fast path in that privilege level, held
  // in Unicorn's TLB entry for it (a code fetch fills the entry too); the
  // protection is not looked at again until the entry goes. Setting the
  // protection again does not drop it in 2.0.1: this does, through the
  // core's own TLB maintenance (CP15 c8, invalidate by address), ~200 ns.
  void forgetAccess(const Bus::Region& r);
  // A hook over [begin, end] (begin > end: everywhere); its handle.
  size_t hook(int type, void* callback, void* data, uint64_t begin = 1, uint64_t end = 0);
  void unhook(size_t handle);
  // The translations of code in [from, to) are dropped.
  void invalidate(uint64_t from, uint64_t to);
  // Every register of every mode (and the mode) into `to`.
  void copyStateTo(Engine& to);

 private:
  uc_struct* uc_ = nullptr;
  EngineHooks hooks_;
  uint32_t pageSize_ = 0;
  uc_context* transfer_ = nullptr;
};

// Both engines, and what must reach both: the maps, the hooks of
// watchpoints, probes and Thumb pairs, and code changes.
class Engines {
 public:
  explicit Engines(const EngineHooks& hooks) : counted(hooks), fast(withFastBlock(hooks)) {}
  Engine counted;
  Engine fast;

  struct Hook {
    size_t counted = 0, fast = 0;
  };
  Hook hook(int type, void* callback, void* data, uint64_t begin, uint64_t end);
  void unhook(const Hook& h);
  void map(const Bus::Region& r, void* window);
  void remap(const Bus::Region& r, void* window);
  void invalidate(uint64_t from, uint64_t to);

 private:
  static EngineHooks withFastBlock(EngineHooks hooks) {
    hooks.block = hooks.fastBlock;
    return hooks;
  }
};

}  // namespace dorbo::sim
