// A stand-in for the chip behind firmware/chip/reg.h in host unit tests:
// byte-addressed memory that reads 0 until written, a log of every access,
// and optional hooks that let a test model a register's behaviour.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

namespace fake {

struct Access {
  bool write;
  uint32_t addr;
  uint32_t value;
  unsigned size;
  bool operator==(const Access&) const = default;
};

class Chip {
 public:
  // A read hook returns a value to override memory; a write hook returns true
  // when it consumed the write (memory then stays as it was).
  using ReadHook = std::function<std::optional<uint32_t>(uint32_t addr, unsigned size)>;
  using WriteHook = std::function<bool(uint32_t addr, uint32_t value, unsigned size)>;

  void reset();
  uint32_t read(uint32_t addr, unsigned size);
  void write(uint32_t addr, uint32_t value, unsigned size);

  // Memory without logging or hooks, for setting up and inspecting.
  void poke(uint32_t addr, uint32_t value, unsigned size = 4);
  uint32_t peek(uint32_t addr, unsigned size = 4) const;
  void pokeBytes(uint32_t addr, const void* bytes, std::size_t n);

  void onRead(uint32_t addr, ReadHook hook) { readHooks_[addr] = std::move(hook); }
  void onWrite(uint32_t addr, WriteHook hook) { writeHooks_[addr] = std::move(hook); }
  // For hooks that point at an object about to go: the register is plain memory again.
  void removeReadHook(uint32_t addr) { readHooks_.erase(addr); }

  const std::vector<Access>& log() const { return log_; }
  std::vector<Access> writesTo(uint32_t addr) const;
  void clearLog() { log_.clear(); }

 private:
  std::unordered_map<uint32_t, uint8_t> mem_;
  std::unordered_map<uint32_t, ReadHook> readHooks_;
  std::unordered_map<uint32_t, WriteHook> writeHooks_;
  std::vector<Access> log_;
};

// The chip that the firmware under test talks to.
Chip& chip();

}  // namespace fake
