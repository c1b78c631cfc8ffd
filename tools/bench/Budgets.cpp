/*
 * Measures the firmware and its emulator part by part and writes the figures into one report, as
 * plain information or against a budget. `runBench` walks a table of parts; those defined here
 * open a section, call the measuring functions and format what comes back. They share nothing but
 * the inputs and the report, so a part can run alone. The value a part returns says whether its
 * measuring worked: a missed budget goes into the report and leaves that value alone.
 */
#include "Budgets.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include "DeviceSpeed.h"
#include "FrontEnds.h"
#include "Handheld.h"
#include "IdleCpu.h"
#include "ImageSize.h"
#include "Kernels.h"
#include "Measure.h"
#include "Scenario.h"
#include "Speed.h"
#include "TimeTravel.h"
#include "board/Board.h"
#include "board/Image.h"
#include "observe/Tracefile.h"

namespace dorbo::bench {
namespace {

constexpr double kIdleSeconds = 600;       // idle main menu with the fast-forward
constexpr double kIdleSecondsWithout = 5;  // and without it
constexpr double kIdleSecondsFar = 60;     // with a far breakpoint
constexpr unsigned kTicksMeasured = 200;   // two seconds: both kinds of posting tick
constexpr unsigned kHeldKey = 2;
constexpr unsigned kCoreRuns = 200;
constexpr uint64_t kCclkHz = 30'000'000;
constexpr uint64_t kTickMs = 10;

std::string bytes(uint64_t n) { return grouped(n) + " bytes"; }
// Eight digits with the prefix and the terminating zero take 11 of the 16 characters.
std::string hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", v);
  return text;
}

// A measurement that could not be made becomes a budget row that does not hold, so it stands in
// the report as a miss instead of silently dropping out.
void failed(Report& report, const std::string& what, const std::string& error) {
  report.budget(what, "not measured: " + error, "measured", false);
}

bool image(const BenchInputs& in, Report& report) {
  report.section("Image");
  std::string error;
  const auto parts = measureImage(in.firmware, &error);
  if (!parts) {
    failed(report, "image", error);
    return false;
  }
  report.info("code (functions)", bytes(parts->code));
  report.info("font data (seven fonts and their pool)", bytes(parts->fonts));
  report.info("picture (splash)", bytes(parts->pictures));
  report.info("tables (other constants)", bytes(parts->tables));
  report.info("not covered by a sized symbol (vectors, assembly, strings, padding)",
              bytes(parts->unattributed()));
  // Two conditions in one row: the image has to end strictly below the limit, and the limit that
  // came back with the measurement has to be the one assumed here. If the two limits differ, the
  // row fails however small the image is.
  report.budget("image end", hex(parts->end) + ", margin " + bytes(kImageLimit - parts->end),
                "below " + hex(kImageLimit), parts->end < kImageLimit && parts->limit == kImageLimit);
  // Unlike the image end, a section that fills its room to the last byte still holds.
  report.budget("variable section", bytes(parts->varBytes), "at most " + bytes(parts->varRoom),
                parts->varBytes <= parts->varRoom);
  return true;
}

// Paints and runs the scenario twice: the figures per mode come from the run without the guard,
// the overflow verdict from the one with it. If the first run fails, the rows are still written
// after the failure row, and the part returns false.
bool stacks(const BenchInputs& in, Report& report) {
  report.section(
      "Stacks (painted; every screen, key test, ADC monitor, app finder, all services, monitor busy)");
  StackUse use;
  std::string error;
  // Measured without the guard, so that an application's overflow does not
  // cut the services short; the guard's verdict comes from a second run.
  const bool ok = runStackScenario(in.firmware, in.probe, false, use, &error);
  if (!ok) failed(report, "stack scenario", error);
  StackUse guarded;
  std::string guardError;
  runStackScenario(in.firmware, in.probe, true, guarded, &guardError);
  // The index is shared: `kModeStacks`, the arrays in `StackUse` and the constants `kIrq`,
  // `kSupervisor` and `kUser` have to keep the same order, or a figure is held against another
  // mode's budget.
  for (size_t i = 0; i < kModeStacks.size(); ++i) {
    const std::string name = std::string(kModeStacks[i].name) + " stack";
    // A stack painted down to its last word may have gone further: painting
    // cannot tell, so such a figure never holds.
    const auto value = [&](uint32_t used) {
      return bytes(used) + " of " + grouped(use.size[i]) + (used >= use.size[i] ? " (down to its end)" : "");
    };
    // The budget may be met exactly, the size may not. With a budget of 512, a use of 512 holds on
    // a stack of 1024 but fails on one of 512, where the paint is gone down to the end.
    const auto within = [&](uint32_t used, uint32_t budget) { return used <= budget && used < use.size[i]; };
    switch (i) {
      case kIrq:
        report.budget(name, value(use.withApp[i]), "at most " + bytes(kIrqStackBudget),
                      within(use.withApp[i], kIrqStackBudget));
        break;
      case kSupervisor:
        report.budget(name + " (deepest service)", value(use.withApp[i]),
                      "at most " + bytes(kSupervisorStackBudget),
                      within(use.withApp[i], kSupervisorStackBudget));
        break;
      case kUser:
        // The user stack is judged by what the firmware's own screens take. The deeper figure with
        // the probe application is only shown, without a budget.
        report.budget("user stack, firmware's own screens", value(use.firmware[i]),
                      "at most " + bytes(kFirmwareUserStackBudget),
                      within(use.firmware[i], kFirmwareUserStackBudget));
        report.info("user stack with the probe application", value(use.withApp[i]));
        break;
      // The remaining modes have no budget, so their use is information only.
      default:
        report.info(name, value(use.withApp[i]));
        break;
    }
  }
  report.budget("stack guard over the same scenario",
                guarded.stackFault.empty() ? "no overflow" : guarded.stackFault, "no overflow",
                guarded.stackFault.empty());
  return ok;
}

// Both measurements use one board, first with no key (-1) and then with one held, so the second
// carries on from where the first left the firmware. The chained conditions stop at the first
// failure, which also keeps a board that did not boot from being dereferenced.
bool ticks(const BenchInputs& in, Report& report) {
  report.section("Tick (instructions from the handler's entry to the return from IRQ)");
  std::string error;
  auto board = bootToMainMenu(in.firmware, {}, {}, &error);
  TickCost idle, held;
  if (!board || !measureTicks(*board, kTicksMeasured, -1, idle, &error) ||
      !measureTicks(*board, kTicksMeasured, kHeldKey, held, &error)) {
    failed(report, "tick", error);
    return false;
  }
  // 30,000,000 * 10 / 1000 = 300,000 cycles. The multiplication comes first so that the integer
  // division loses nothing.
  const double period = static_cast<double>(kCclkHz * kTickMs / 1000);  // core cycles in one tick
  report.info("idle, average / most", fixed(idle.average, 1) + " / " + grouped(idle.most));
  report.info("key held, average / most", fixed(held.average, 1) + " / " + grouped(held.most));
  // A tick that averages 3,000 cycles with the key held is 3,000 / 300,000, shown as 1.000 %.
  report.info("CPU share (key held, its cycles at 30 MHz)", fixed(100.0 * held.averageCycles / period, 3) +
                                                                " % (" + fixed(held.averageCycles, 0) +
                                                                " cycles a tick)");
  return true;
}

// Drives one board through a fixed series of screens and measures a single event on each. The
// order matters: every step starts from the screen and the cursor position that the one before it
// left. Once `ok` is false the later measurements are skipped, and one failure row at the end
// stands for them.
bool redraws(const BenchInputs& in, Report& report) {
  report.section("Redraws (DispatchEvent with its ScrBlt)");
  std::string error;
  auto board = bootToMainMenu(in.firmware, {}, {}, &error);
  if (!board) {
    failed(report, "redraws", error);
    return false;
  }
  // Each measurement overwrites this one object and `row` reads it by reference, so a row has to
  // be written before the next `measureDispatch`.
  RedrawCost cost;
  const auto row = [&](const char* name) {
    // The display is updated in whole pages, so a byte count with a remainder, such as two and a
    // half pages, fails the row whatever the instruction count is.
    report.budget(name, grouped(cost.instructions) + " instructions, " + bytes(cost.lcdBytes),
                  "whole pages of " + grouped(kBytesPerPage) + " bytes", cost.lcdBytes % kBytesPerPage == 0);
  };
  // The key goes down before the measurement, for the event to be there to measure, and comes up
  // again whether or not it succeeded. The gap after the release separates it from the taps that
  // follow.
  board->press(keypos::kDown);
  bool ok = measureDispatch(*board, 256 + 20, 500, cost, &error);
  board->release(keypos::kDown);
  board->runFor(kTapGap);
  if (ok) row("focus move (cursor down on the main menu)");
  ok = ok && measureDispatch(*board, 4, 1500, cost, &error);
  if (ok) row("clock tick (event 4 on the main menu)");
  // The focus move measured above already put the cursor on the first of these two entries, so the
  // number of taps depends on it. A change to the menu's order or to that first step changes the
  // count.
  for (int i = 0; ok && i < 2; ++i) tap(*board, keypos::kDown);  // from "Licht ein" to "ADC Moni"
  tap(*board, keypos::kOk);
  board->runFor(300 * sim::kPsPerMs);
  // The input changes after the monitor has opened and before its event is measured, so that the
  // refresh has a new value to draw.
  board->setAnalog(0, 100);
  ok = ok && measureDispatch(*board, 5, 500, cost, &error);
  if (ok) row("ADC refresh (event 5 on the ADC monitor, input 0 changed)");
  DrawCost draw;
  ok = ok && measureDrawing(*board, draw, &error);
  if (ok)
    report.budget("full screen (ScrBlt with every page changed)",
                  grouped(draw.fullScreenBlt) + " instructions, " + bytes(draw.fullScreenBytes),
                  "exactly " + bytes(kPages * kBytesPerPage), draw.fullScreenBytes == kPages * kBytesPerPage);
  if (!ok) {
    failed(report, "redraws", error);
    return false;
  }
  report.section("Drawing (instructions)");
  // How many times dearer the pixel calls are than the fill: 500,000 instructions against 10,000
  // give 50.0x. A faster fill raises the figure, and so does a slower pixel call.
  const double advantage = static_cast<double>(draw.pixelWrites) / static_cast<double>(draw.fillRect);
  report.info("CgFillRect, full screen", grouped(draw.fillRect));
  report.info("the same through CgPixel_at, pixel by pixel (calls only)", grouped(draw.pixelWrites));
  report.budget("pixel writes / CgFillRect", fixed(advantage, 1) + "x",
                "at least " + fixed(kFillAdvantageBudget, 0) + "x", advantage >= kFillAdvantageBudget);
  report.info(std::string("a line of text, \"") + kTextLine + "\" in Helvetica_12", grouped(draw.textLine));
  return true;
}

// The same runs with coverage or a profile beside the CPU.
bool watched(const BenchInputs& in, const RunSpeed& idle, const RunSpeed& soak, const CoreSpeed& core,
             Report& report) {
  report.section("Coverage and profiles (speed with the observer / without)");
  std::string error;
  // Both arguments are rates, so a higher percentage is better: 45 with the observer and 50
  // without give 90.0 %.
  const auto share = [](double with, double without) { return fixed(100.0 * with / without, 1) + " %"; };
  constexpr std::pair<Watch, const char*> kWatches[] = {{Watch::Coverage, "--coverage"},
                                                        {Watch::Profile, "--profile"}};
  for (const auto& [watch, name] : kWatches) {
    RunSpeed idleWatched, soakWatched;
    CoreSpeed coreWatched;
    // Seconds, seed and number of runs are the ones `speed` used for the baselines, so the
    // observer is the only setting that differs. Change them in both places or the shares compare
    // unlike runs. A failure ends the part, leaving out the observers still to come.
    if (!measureIdleMenu(in.firmware, true, kIdleSeconds, idleWatched, &error, watch) ||
        !measureSoak(in.firmware, in.soakSeed, in.soakSeconds, soakWatched, &error, watch) ||
        !measureCore(in.firmware, kCoreRuns, coreWatched, &error, watch)) {
      failed(report, name, error);
      return false;
    }
    const double idleShare = idleWatched.ratio() / idle.ratio();
    report.budget(std::string("headless idle main menu, ") + name, share(idleWatched.ratio(), idle.ratio()),
                  "at least " + fixed(100 * kWatchedSpeedBudget, 0) + " %", idleShare >= kWatchedSpeedBudget);
    const double soakShare = soakWatched.ratio() / soak.ratio();
    report.budget(std::string("monkey soak, ") + name, share(soakWatched.ratio(), soak.ratio()),
                  "at least " + fixed(100 * kWatchedSpeedBudget, 0) + " %", soakShare >= kWatchedSpeedBudget);
    // The share of raw core speed has no budget; only the idle menu and the soak are held to one.
    report.info(std::string("full-screen CgFillRect on the board, ") + name,
                share(coreWatched.boardPerSecond, core.boardPerSecond));
  }
  return true;
}

// Takes all its measurements before it writes any figure, because several rows compare two of
// them. The first that fails ends the chain, and a single failure row replaces the whole section.
// The plain idle, soak and core results then serve `watched` as baselines.
bool speed(const BenchInputs& in, Report& report) {
  report.section("Emulator speed (virtual seconds per wall second)");
  std::string error;
  RunSpeed boot, bootPlain, idle, idlePlain, idleWatched, idleFar, soak;
  CoreSpeed core;
  const bool ok =
      measureBoot(in.firmware, true, boot, &error) && measureBoot(in.firmware, false, bootPlain, &error) &&
      measureIdleMenu(in.firmware, true, kIdleSeconds, idle, &error) &&
      measureIdleMenu(in.firmware, false, kIdleSecondsWithout, idlePlain, &error) &&
      measureIdleMenu(in.firmware, true, kIdleSecondsWithout, idleWatched, &error, Watch::Watchpoint) &&
      measureIdleMenu(in.firmware, true, kIdleSecondsFar, idleFar, &error, Watch::Breakpoint) &&
      measureSoak(in.firmware, in.soakSeed, in.soakSeconds, soak, &error) &&
      measureCore(in.firmware, kCoreRuns, core, &error);
  if (!ok) {
    failed(report, "speed", error);
    return false;
  }
  const auto ratio = [](const RunSpeed& s) {
    return fixed(s.ratio(), 1) + "x (" + fixed(s.virtualSeconds, 1) + " s in " + fixed(s.wallSeconds, 3) +
           " s)";
  };
  report.info("boot to the main menu, idle skip on", ratio(boot));
  report.info("boot to the main menu, idle skip off", ratio(bootPlain));
  report.budget("idle main menu, idle skip on", ratio(idle), "at least " + fixed(kIdleSpeedBudget, 0) + "x",
                idle.ratio() >= kIdleSpeedBudget);
  report.info("idle main menu, idle skip off", ratio(idlePlain));
  report.info("idle main menu, one watchpoint set (on a word it does not touch)", ratio(idleWatched));
  // This budget is relative to the plain idle run of the same report, so it does not depend on how
  // fast the host is: 950x with the breakpoint against 1000x without gives 95.0 %.
  report.budget(std::string("idle main menu, one breakpoint on ") + kFarBreakpoint + " (never called)",
                ratio(idleFar) + ", " + fixed(100 * idleFar.ratio() / idle.ratio(), 1) + " %",
                "at least " + fixed(100 * kFarBreakpointShare, 0) + " % of it without",
                idleFar.ratio() >= kFarBreakpointShare * idle.ratio());
  // With 6,000,000 instructions executed over 600 virtual seconds and 594,000,000 skipped, the row
  // shows 10,000 a second and 1.00 % of all.
  report.info(
      "idle main menu: instructions run per virtual second (the rest skipped)",
      grouped(static_cast<uint64_t>(static_cast<double>(idle.executed) / idle.virtualSeconds)) + " (" +
          fixed(
              100.0 * static_cast<double>(idle.executed) / static_cast<double>(idle.executed + idle.skipped),
              2) +
          " % of all)");
  report.info("monkey soak, idle skip on", ratio(soak));
  report.section("Emulator speed (instructions per second, full-screen CgFillRect)");
  report.info("instructions per run", grouped(core.instructions) + " (" + grouped(core.runs) + " runs)");
  report.info("whole board", grouped(static_cast<uint64_t>(core.boardPerSecond)));
  report.info("whole board, one watchpoint set (on a word it does not touch)",
              grouped(static_cast<uint64_t>(core.watchedPerSecond)) + " (" +
                  fixed(core.watchedPerSecond / core.boardPerSecond, 2) + " of it)");
  report.info("bare Unicorn, memory only", grouped(static_cast<uint64_t>(core.unicornPerSecond)));
  report.info("board / bare", fixed(core.boardPerSecond / core.unicornPerSecond, 2));
  return watched(in, idle, soak, core, report);
}

// What the system tests reach of the firmware's own sources (make coverage).
bool coverage(const BenchInputs& in, Report& report) {
  report.section("Firmware lines the system tests run");
  // With no tracefile named, the section keeps its heading and has no rows, which does not count
  // as a failure.
  if (in.coverage.empty()) return true;
  std::ifstream file(in.coverage);
  std::stringstream text;
  text << file.rdbuf();
  sim::observe::Tracefile t;
  std::string error;
  // The stream is tested after the read, so a file that did not open is caught here and never
  // parsed. `error` is then still empty, which is why the message names the file instead.
  if (!file || !sim::observe::Tracefile::parse(text.str(), t, &error)) {
    report.info("share", "not measured: " + (file ? error : "no " + in.coverage + " (make coverage)"));
    // Missing coverage is information, not a failed part: the rest of the report does not need it.
    return true;
  }
  uint64_t lines = 0, ran = 0;
  std::vector<std::string> untested;
  for (const auto& [name, counts] : t.files()) {
    // The slash keeps out neighbours that merely begin alike: with sources in "src", "src/a.cpp"
    // counts and "src2/a.cpp" does not.
    if (!name.starts_with(in.sources + "/")) continue;
    for (const auto& [line, count] : counts.lines) {
      ++lines;
      // Adds one for a line that ran, however often: counts of 5, 0, 1 and 2 make 4 lines, 3 of
      // them run.
      ran += count != 0;
    }
    for (const auto& [function, count] : counts.functions)
      if (count.count == 0)
        untested.push_back(sim::demangle(function) + " (" + name.substr(in.sources.size() + 1) + ")");
  }
  // A tracefile without any line under the sources gives 0 % here instead of a division by zero.
  report.info("lines run / lines with code", grouped(ran) + " / " + grouped(lines) + " (" +
                                                 fixed(lines ? 100.0 * ran / lines : 0, 1) + " %)");
  std::string list;
  for (const std::string& f : untested) list += (list.empty() ? "" : ", ") + f;
  report.info("functions no system test runs (" + grouped(untested.size()) + ")",
              list.empty() ? "none" : list);
  return true;
}

// One call measures everything, so either all rows appear or one failure row does. The helpers
// below each write one kind of row: speed with the history on, the size and reach of a history,
// and the time of steps back.
bool timeTravel(const BenchInputs& in, Report& report) {
  report.section("Time travel (states, history, stepping back)");
  TimeTravelCosts c;
  std::string error;
  if (!measureTimeTravel(in.firmware, in.busyApp, in.soakSeed, c, &error)) {
    failed(report, "time travel", error);
    return false;
  }
  const auto ms = [](double v) { return fixed(v, 3) + " ms"; };
  const auto mib = [](size_t b) { return fixed(static_cast<double>(b) / (1 << 20), 1) + " MiB"; };
  report.info("a state of the main menu, an application in flash", bytes(c.stateBytes));
  report.budget("saving a state (slowest of 50)", ms(c.saveMs), "under " + ms(kStateMsBudget),
                c.saveMs < kStateMsBudget);
  report.budget("loading a state (slowest of 50)", ms(c.loadMs), "under " + ms(kStateMsBudget),
                c.loadMs < kStateMsBudget);
  // The budget is on the share, not on the speeds: 45x with the history against 50x without is
  // 90.0 %, on a slow host as on a fast one.
  const auto kept = [&](const std::string& what, const TimeTravelCosts::Speeds& s) {
    const double share = s.with / s.without;
    report.budget(
        what + ", headless, with the history on",
        fixed(s.with, 1) + "x against " + fixed(s.without, 1) + "x without: " + fixed(100 * share, 1) + " %",
        "at least " + fixed(100 * kHistorySpeedBudget, 0) + " %", share >= kHistorySpeedBudget);
  };
  kept("idle main menu", c.idle);
  kept("an application that keeps the CPU busy", c.busy);
  // A history has to satisfy both limits at once: small enough in memory and reaching far enough
  // back. Trading one for the other fails the row. The parameter hides the `kept` helper above
  // within this body.
  const auto minute = [&](const std::string& what, const TimeTravelCosts::Kept& kept) {
    report.budget(what, mib(kept.bytes) + ", reaching " + fixed(kept.seconds, 1) + " s back",
                  "at most " + mib(kHistoryBytesBudget) + ", " + fixed(kHistoryReachBudget, 0) + " s",
                  kept.bytes <= kHistoryBytesBudget && kept.seconds >= kHistoryReachBudget);
  };
  minute("history of the idle main menu", c.idleHistory);
  minute("history of the monkey's use", c.monkeyHistory);
  // Scales the measured size linearly to a minute: 2 MiB over 20 seconds is shown as 6.0 MiB. It
  // is an estimate, so it has no budget.
  report.info("history of the busy application (" + fixed(c.busySeconds, 0) + " s; a minute at that rate)",
              mib(c.busyHistoryBytes) + " (" +
                  mib(static_cast<size_t>(static_cast<double>(c.busyHistoryBytes) * 60 / c.busySeconds)) +
                  ")");
  // The slowest step decides; the mean is only shown beside it, so one slow step among many fast
  // ones is enough to fail the row.
  const auto steps = [&](const std::string& what, const TimeTravelCosts::StepsBack& s) {
    report.budget("reverse-stepi " + what + " (worst of " + grouped(s.count) + ")",
                  ms(s.worstMs) + " (mean " + ms(s.meanMs) + ")", "within " + ms(kStepBackMsBudget),
                  s.worstMs <= kStepBackMsBudget);
  };
  steps("anywhere in the monkey's last minute", c.anywhere);
  steps("in the busy application, from the instruction before each state", c.farthest);
  // A breakpoint that is never reached makes the search cover the whole span instead of ending
  // early at a hit.
  report.budget("reverse-continue, one breakpoint never reached, over " + fixed(c.reverseSpan, 1) +
                    " s of the idle main menu's history",
                fixed(c.reverseContinueSeconds, 3) + " s", "under " + fixed(kReverseContinueBudget, 0) + " s",
                c.reverseContinueSeconds < kReverseContinueBudget);
  return true;
}

// The engine's own cost: the bench kernels on the board against bare Unicorn
// with the same CPU model, a service call, a busy application.
bool engine(const BenchInputs& in, Report& report) {
  report.section(
      "Emulator cost against bare Unicorn (TI925T both; million instructions per second, median of 3)");
  EngineCosts c;
  std::string error;
  if (!measureEngine(in.firmware, in.kernels, in.busyApp, c, &error)) {
    failed(report, "engine", error);
    return false;
  }
  // The share is taken against the bare run without an instruction count. The counted run, which
  // carries Unicorn's per-instruction counting, is shown for comparison only. At 30 million
  // instructions per second on the board and 40 bare, the share is 0.750.
  const auto kernel = [&](const std::string& what, const KernelSpeed& k, double budget) {
    report.info(what + ", bare Unicorn with an instruction count", fixed(k.bareCountedMips, 1));
    const double share = k.boardMips / k.bareMips;
    report.budget(what + ": board / bare without a count",
                  fixed(k.boardMips, 1) + " / " + fixed(k.bareMips, 1) + " = " + fixed(share, 3),
                  "at least " + fixed(budget, 2), share >= budget);
  };
  kernel("arithmetic and branches (4 instructions a block)", c.arith, kArithShareBudget);
  kernel("stores to RAM (2 of 5 instructions)", c.store, kStoreShareBudget);
  // The time has to stay strictly under its budget, while the speeds in the two rows below may
  // just equal theirs.
  report.budget("one service call (V24_CharAvail from Thumb, " + fixed(c.serviceInstructions, 1) +
                    " instructions with the loop)",
                fixed(c.serviceNs, 1) + " ns", "under " + fixed(kServiceNsBudget, 0) + " ns",
                c.serviceNs < kServiceNsBudget);
  report.budget("selftest application, headless", fixed(c.busyHeadless, 2) + "x real time",
                "at least " + fixed(kBusyHeadlessBudget, 0) + "x", c.busyHeadless >= kBusyHeadlessBudget);
  report.budget("selftest application, headless --trace fault", fixed(c.busyTraced, 2) + "x real time",
                "at least " + fixed(kBusyTracedBudget, 0) + "x", c.busyTraced >= kBusyTracedBudget);
  return true;
}

// Each run stands for itself: one that reports a problem gets a failure row and makes the part
// return false, but the others are still judged. `share` is a fraction of one core, so 0.034 is
// shown as 3.4 %.
bool idleLoad(const BenchInputs& in, Report& report) {
  report.section("Host load while idle (processor time over wall time, ten seconds)");
  bool ok = true;
  for (const IdleCpu& run : measureIdleCpu(in.simulator, in.firmware)) {
    if (!run.problem.empty()) {
      failed(report, run.what, run.problem);
      ok = false;
      continue;
    }
    report.budget(run.what, fixed(100.0 * run.share, 1) + " % of a core",
                  "at most " + fixed(100.0 * kIdleCpuBudget, 0) + " %", run.share <= kIdleCpuBudget);
  }
  return ok;
}

// A CPU-bound application in the front ends, as fast as each goes.
bool frontEnds(const BenchInputs& in, Report& report) {
  report.section("CPU-bound applications in the front ends (virtual per wall seconds, as fast as each goes)");
  bool ok = true;
  for (const FrontEndSpeed& run : measureFrontEnds(in.simulator, in.firmware, in.busyApp, in.kernels)) {
    if (!run.problem.empty()) {
      failed(report, run.what, run.problem);
      ok = false;
      continue;
    }
    report.budget(run.what, fixed(run.speed, 2) + "x real time",
                  "at least " + fixed(kFrontEndBudget, 0) + "x", run.speed >= kFrontEndBudget);
  }
  return ok;
}

}  // namespace

// An empty `only` selects every part. Otherwise the named ones run, in the table's order and not
// in the caller's. The result is false if a name is unknown or a part could not be measured;
// budgets that do not hold are left to the report.
bool runBench(const BenchInputs& in, Report& report, const std::function<void()>& measured) {
  using Part = bool (*)(const BenchInputs&, Report&);
  // The names are what `only` is matched against, so renaming one changes what callers have to
  // pass. A new part needs only this signature and an entry here.
  constexpr std::pair<const char*, Part> kParts[] = {
      {"image", image},        {"stacks", stacks},        {"ticks", ticks},
      {"redraws", redraws},    {"speed", speed},          {"engine", engine},
      {"idle-load", idleLoad}, {"coverage", coverage},    {"time-travel", timeTravel},
      {"device", deviceSpeed}, {"front-ends", frontEnds},
  };
  bool ok = true;
  // Unknown names are reported before anything runs, and they do not stop the valid ones from
  // being measured.
  for (const std::string& name : in.only) {
    if (std::none_of(std::begin(kParts), std::end(kParts), [&](const auto& p) { return name == p.first; })) {
      failed(report, name, "no such part of the report");
      ok = false;
    }
  }
  for (const auto& [name, part] : kParts) {
    if (!in.only.empty() && !in.only.contains(name)) continue;
    // The part is called on the left of the `&&`, so an earlier failure never keeps a later part
    // from running.
    ok = part(in, report) && ok;
    // Called after every part that ran, failed ones included, and not for parts left out. An empty
    // function is allowed.
    if (measured) measured();
  }
  return ok;
}

}  // namespace dorbo::bench
