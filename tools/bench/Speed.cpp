#include "Speed.h"

#include <unicorn/unicorn.h>

#include <chrono>
#include <vector>

#include "Handheld.h"
#include "Measure.h"
#include "Monkey.h"
#include "board/Board.h"
#include "board/Image.h"
#include "cpu/Cpu.h"
#include "observe/Coverage.h"
#include "observe/Profile.h"
#include "session/Session.h"

namespace dorbo::bench {
namespace {

using Wall = std::chrono::steady_clock;
constexpr double kPsPerSecondF = static_cast<double>(sim::kPsPerSecond);
constexpr uint32_t kBlack = 48;
constexpr uint32_t kRect = 0x4000A000;
constexpr uint32_t kReturn = 0x40001000;  // where the bare run's function returns to
constexpr uint32_t kUnicornPage = 0x1000;

double secondsSince(Wall::time_point start) {
  return std::chrono::duration<double>(Wall::now() - start).count();
}

class BareUnicorn {
 public:
  ~BareUnicorn() {
    if (uc_) uc_close(uc_);
  }
  bool open(const sim::Image& image, std::string* error) {
    if (uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc_) != UC_ERR_OK || uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_926) != UC_ERR_OK) {
      *error = "bare Unicorn does not open";
      return false;
    }
    uc_mem_map(uc_, sim::map::kRam, sim::map::kRamSize, UC_PROT_ALL);
    for (const sim::Segment& s : image.segments) {
      const uint32_t base = s.address & ~(kUnicornPage - 1);
      const uint32_t size = ((s.address + static_cast<uint32_t>(s.bytes.size()) - base) + kUnicornPage - 1) &
                            ~(kUnicornPage - 1);
      if (s.address >= sim::map::kRam && s.address < sim::map::kRam + sim::map::kRamSize) continue;
      uc_mem_map(uc_, base, size, UC_PROT_ALL);
      uc_mem_write(uc_, s.address, s.bytes.data(), s.bytes.size());
    }
    return true;
  }
  bool call(uint32_t function, uint32_t a0, uint32_t a1) {
    uint32_t sp = 0x4000EA2C, lr = kReturn, cpsr = 0x10;
    uc_reg_write(uc_, UC_ARM_REG_CPSR, &cpsr);
    uc_reg_write(uc_, UC_ARM_REG_R0, &a0);
    uc_reg_write(uc_, UC_ARM_REG_R1, &a1);
    uc_reg_write(uc_, UC_ARM_REG_SP, &sp);
    uc_reg_write(uc_, UC_ARM_REG_LR, &lr);
    return uc_emu_start(uc_, function, kReturn, 0, 0) == UC_ERR_OK;
  }
  void write(uint32_t address, const void* bytes, size_t size) { uc_mem_write(uc_, address, bytes, size); }

 private:
  uc_engine* uc_ = nullptr;
};

// The watchpoint or the observer asked for, on the board while this lives.
class Watching {
 public:
  Watching(sim::Board& board, Watch watch) : board_(board), watchpoint_(watch == Watch::Watchpoint) {
    if (watchpoint_) board.addWatchpoint(kErrors, sizeof(uint32_t), sim::Access::Any);
    if (watch == Watch::Coverage) observer_ = std::make_unique<sim::observe::Coverage>(board);
    if (watch == Watch::Profile) observer_ = std::make_unique<sim::observe::Profile>(board);
    if (observer_) board.addObserver(observer_.get());
  }
  ~Watching() {
    if (watchpoint_) board_.removeWatchpoint(kErrors, sizeof(uint32_t), sim::Access::Any);
    if (observer_) board_.removeObserver(observer_.get());
  }
  Watching(const Watching&) = delete;
  Watching& operator=(const Watching&) = delete;

 private:
  sim::Board& board_;
  bool watchpoint_;
  std::unique_ptr<sim::RunObserver> observer_;
};

}  // namespace

bool measureBoot(const std::string& firmwareElf, bool idleSkip, RunSpeed& out, std::string* error) {
  sim::Board::Options options;
  options.idleSkip = idleSkip;
  const auto start = Wall::now();
  auto board = bootToMainMenu(firmwareElf, {}, options, error);
  if (!board) return false;
  out.wallSeconds = secondsSince(start);
  out.virtualSeconds = static_cast<double>(board->now()) / kPsPerSecondF;
  return true;
}

bool measureIdleMenu(const std::string& firmwareElf, bool idleSkip, double virtualSeconds, RunSpeed& out,
                     std::string* error, Watch watch) {
  sim::Board::Options options;
  options.idleSkip = idleSkip;
  auto board = bootToMainMenu(firmwareElf, {}, options, error);
  if (!board) return false;
  const uint64_t counted = board->instructionsExecuted(), skipped = board->idleSkippedInstructions();
  // Through the same run loop as a headless dorbo-sim: its slicing is part of
  // what a user gets.
  const sim::Time begin = board->now();
  sim::session::Session::Config config;
  config.runFor = begin + static_cast<sim::Time>(virtualSeconds * kPsPerSecondF);  // from power-on
  sim::session::Session session(*board, config);
  const Watching watching(*board, watch);
  const auto start = Wall::now();
  if (session.run() != 0) {
    *error = "the headless run of the idle main menu failed";
    return false;
  }
  out.wallSeconds = secondsSince(start);
  out.virtualSeconds = static_cast<double>(board->now() - begin) / kPsPerSecondF;
  out.skipped = board->idleSkippedInstructions() - skipped;
  out.executed = board->instructionsExecuted() - counted - out.skipped;
  return true;
}

bool measureSoak(const std::string& firmwareElf, uint32_t seed, double virtualSeconds, RunSpeed& out,
                 std::string* error, Watch watch) {
  auto board = bootToMainMenu(firmwareElf, {}, {}, error);
  if (!board) return false;
  const Watching watching(*board, watch);
  Monkey monkey(seed);
  const sim::Time begin = board->now();
  const sim::Time until = begin + static_cast<sim::Time>(virtualSeconds * kPsPerSecondF);
  const auto start = Wall::now();
  while (board->now() < until) monkey.act(*board);
  out.wallSeconds = secondsSince(start);
  out.virtualSeconds = static_cast<double>(board->now() - begin) / kPsPerSecondF;
  if (board->read32(kErrors) != 0) {
    *error = "the firmware restarted during the soak";
    return false;
  }
  return true;
}

bool measureCore(const std::string& firmwareElf, unsigned runs, CoreSpeed& out, std::string* error, Watch watch) {
  auto board = bootToMainMenu(firmwareElf, {}, {}, error);
  if (!board) return false;
  const Watching watching(*board, watch);
  const auto fill = board->symbol("CgFillRect");
  const auto image = sim::readImage(firmwareElf, sim::map::kBank0, error);
  if (!fill || !image) {
    if (!fill) *error = "the firmware has no CgFillRect";
    return false;
  }
  const uint8_t screen[8] = {0, 0, 0, 0, 127, 0, 159, 0};
  board->loadBytes(kRect, screen);
  board->write32(0xE0004014, 0);  // no ticks: the same instructions as the bare run
  if (!countCall(*board, *fill, {kRect, kBlack}, out.instructions, error)) return false;
  out.runs = runs;
  auto start = Wall::now();
  for (unsigned i = 0; i < runs; ++i) {
    uint64_t n;
    if (!countCall(*board, *fill, {kRect, kBlack}, n, error)) return false;
  }
  out.boardPerSecond = static_cast<double>(out.instructions) * runs / secondsSince(start);
  if (watch != Watch::Nothing) return true;

  // What a debugger's watchpoint costs while it is set: one on a word the
  // function never touches, so that only the hooks' cost is measured.
  board->addWatchpoint(kErrors, sizeof(uint32_t), sim::Access::Any);
  start = Wall::now();
  for (unsigned i = 0; i < runs; ++i) {
    uint64_t n;
    if (!countCall(*board, *fill, {kRect, kBlack}, n, error)) return false;
  }
  out.watchedPerSecond = static_cast<double>(out.instructions) * runs / secondsSince(start);
  board->removeWatchpoint(kErrors, sizeof(uint32_t), sim::Access::Any);

  BareUnicorn bare;
  if (!bare.open(*image, error)) return false;
  bare.write(kRect, screen, sizeof screen);
  start = Wall::now();
  for (unsigned i = 0; i < runs; ++i)
    if (!bare.call(*fill, kRect, kBlack)) {
      *error = "CgFillRect does not run on bare Unicorn";
      return false;
    }
  out.unicornPerSecond = static_cast<double>(out.instructions) * runs / secondsSince(start);
  return true;
}

}  // namespace dorbo::bench
