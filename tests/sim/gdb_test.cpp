// The debugger stub: packet framing on its own, then gdb-multiarch in batch
// mode against the firmware running on the emulator.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "SimProcess.h"
#include "board/Image.h"
#include "debug/GdbProtocol.h"

namespace dorbo::testing {
namespace {

using namespace dorbo::sim::debug::gdb;
using std::chrono::milliseconds;

TEST(GdbFraming, PacketsInterruptsAndBadChecksums) {
  Framer f;
  // Split across reads, with acknowledgements and an escaped '}' (0x7d ^ 0x20 = ']').
  auto a = f.feed("+$qSupported:xmlRegisters=arm#");
  EXPECT_TRUE(a.empty());
  auto b = f.feed("f2\x03$m}]0,4#00$g#67");
  ASSERT_EQ(b.size(), 4u);
  EXPECT_EQ(b[0].kind, Incoming::Kind::BadChecksum);  // checksum of the first is not f2
  EXPECT_EQ(b[1].kind, Incoming::Kind::Interrupt);
  EXPECT_EQ(b[2].kind, Incoming::Kind::BadChecksum);
  EXPECT_EQ(b[3].kind, Incoming::Kind::Packet);
  EXPECT_EQ(b[3].payload, "g");

  for (const std::string& payload :
       {std::string("OK"), std::string("S05"), std::string("m}$#*x"), std::string(300, 'a')}) {
    auto back = Framer().feed(frame(payload));
    ASSERT_EQ(back.size(), 1u) << payload;
    EXPECT_EQ(back[0].kind, Incoming::Kind::Packet);
    EXPECT_EQ(back[0].payload, payload);
  }
  EXPECT_EQ(frame("OK"), "$OK#9a");
}

// A '$' begins a packet wherever it comes, so a packet cut short does not take
// the next one with it; a packet longer than the stub takes is refused and its
// bytes skipped up to the next '$', so memory stays bounded.
TEST(GdbFraming, ResynchronisesAndBoundsPackets) {
  using Kind = Incoming::Kind;
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<Kind> kinds;
    std::string lastPayload;
  };
  const std::string longest(kPacketSize, 'a');
  const Case cases[] = {
      {"cut in its payload", "$m80000000,4$g#67", {Kind::Packet}, "g"},
      {"cut in its checksum", "$g#6$g#67", {Kind::Packet}, "g"},
      {"one byte too long", "$" + longest + "a#00$g#67", {Kind::TooLong, Kind::Packet}, "g"},
      {"too long, never ended", "$" + longest + longest + longest, {Kind::TooLong}, ""},
      {"as long as allowed", frame(longest), {Kind::Packet}, longest},
      {"interrupt between packets", "$g#67\x03$?#3f", {Kind::Packet, Kind::Interrupt, Kind::Packet}, "?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Framer f;
    std::vector<Incoming> got;
    for (size_t at = 0; at < c.bytes.size(); at += 1000) {  // in reads of 1000 bytes
      for (auto& in : f.feed(std::string_view(c.bytes).substr(at, 1000))) got.push_back(std::move(in));
    }
    ASSERT_EQ(got.size(), c.kinds.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].kind, c.kinds[i]) << i;
    if (!c.lastPayload.empty()) {
      EXPECT_EQ(got.back().payload, c.lastPayload);
    }
  }
}

TEST(GdbFraming, HexHelpers) {
  EXPECT_EQ(hexLittleEndian32(0x80000060), "60000080");
  EXPECT_EQ(littleEndian32("60000080"), 0x80000060u);
  EXPECT_FALSE(littleEndian32("6000008").has_value());
  EXPECT_EQ(parseHex32("4000c000"), 0x4000C000u);
  EXPECT_FALSE(parseHex32("").has_value());
  EXPECT_FALSE(parseHex32("12g").has_value());
  EXPECT_EQ(unhex("00ff7f"), (std::vector<uint8_t>{0, 0xFF, 0x7F}));
  EXPECT_FALSE(unhex("0").has_value());
}

// gdb-multiarch in batch mode on the firmware's ELF, attached to `port`,
// carrying out `commands` (one a line) after it has connected.
Outcome runGdb(const std::filesystem::path& dir, uint16_t port, const std::string& commands) {
  std::ofstream(dir / "commands.gdb")
      << "set pagination off\nset confirm off\ntarget remote 127.0.0.1:" << port << "\n"
      << commands;
  return shell("timeout 60 gdb-multiarch -nx -batch -x " + shellQuote((dir / "commands.gdb").string()) + " " +
               shellQuote(firmwareElf()));
}

// dorbo-sim headless, its serial line nowhere, its GDB stub on a free port,
// with `extra` options, run in a scratch directory of its own.
struct StubRun {
  StubRun(const std::string& name, const std::vector<std::string>& extra)
      : dir(scratchDir(name)), port(freePort()), sim(args(port, extra), dir) {}
  bool listening() {
    return sim.waitForErr("gdb stub on 127.0.0.1:" + std::to_string(port), milliseconds(5000));
  }

  std::filesystem::path dir;
  uint16_t port;
  BackgroundSim sim;

 private:
  static std::vector<std::string> args(uint16_t port, const std::vector<std::string>& extra) {
    std::vector<std::string> all{"--headless", "--serial", "none", "--gdb", std::to_string(port)};
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
  }
};

TEST(GdbSession, BreakAtMainStepThroughTheTickReadErrorsAndKill) {
  StubRun run("gdb-session", {"--gdb-wait"});
  ASSERT_TRUE(run.listening()) << run.sim.err();
  auto& [dir, port, sim] = run;

  const Outcome gdb = runGdb(dir, port,
                             "info registers pc\n"
                             "break main\n"
                             "continue\n"
                             "info registers pc sp cpsr\n"
                             "print/d ($cpsr & 0x1f) == 0x10\n"
                             "print/x Errors\n"
                             "break Timer0Service\n"
                             "continue\n"
                             "print/d $pc == Timer0Service\n"
                             "stepi\n"
                             "print/d $pc != Timer0Service\n"
                             "kill\n");
  const std::string& out = gdb.out;
  // Held at reset: the pc is on the reset vector.
  EXPECT_TRUE(std::regex_search(out, std::regex(R"(pc\s+0x0\s)"))) << out << gdb.err;
  EXPECT_TRUE(std::regex_search(out, std::regex(R"(Breakpoint 1, (0x[0-9a-f]+ in )?main)"))) << out;
  EXPECT_NE(out.find("$1 = 1"), std::string::npos) << "main runs in user mode\n" << out;
  EXPECT_TRUE(std::regex_search(out, std::regex(R"(\$2 = 0x[0-9a-f]+)"))) << "Errors reads\n" << out;
  EXPECT_TRUE(std::regex_search(out, std::regex(R"(Breakpoint 2, (0x[0-9a-f]+ in )?Timer0Service)"))) << out;
  EXPECT_NE(out.find("$3 = 1"), std::string::npos) << "stopped on Timer0Service\n" << out;
  EXPECT_NE(out.find("$4 = 1"), std::string::npos) << "stepped past its first instruction\n" << out;
  EXPECT_EQ(sim.waitExit(milliseconds(5000)), 0) << "kill ends the run\n" << sim.err();
}

// Reverse execution in gdb-multiarch: reverse-continue finds the previous
// stop at the tick with the tick count before it; reverse-stepi goes back
// over an interrupt entry and over a service call, each with its mode
// change, and shows the registers as they were; back over an exception
// return it is in the handler's mode again; stepping forward and back again
// comes to the same registers; reverse-next, reverse-step and reverse-finish
// find their way.
TEST(GdbSession, ReverseContinueAndReverseStepsShowTheRegistersAsTheyWere) {
  const auto dir = scratchDir("gdb-reverse");
  const uint16_t port = freePort();
  std::ofstream(dir / "start-hello.txt")
      << "wait 3500\nkey down\nkey down\nkey down\nkey down\nkey ok\nkey ok\n"
         "wait 5000\n";
  BackgroundSim sim(
      {"--headless", "--serial", "none", "--gdb", std::to_string(port), "--gdb-wait", "--app",
       buildDir() + "/sdk/apps/hello/hello.elf", "--script", (dir / "start-hello.txt").string()},
      dir);
  ASSERT_TRUE(sim.waitForErr("gdb stub on 127.0.0.1:" + std::to_string(port), milliseconds(5000)))
      << sim.err();
  // $r0-$r12 of where the registers were kept, the same as now.
  const std::string sameLowRegisters =
      "print/d $r0==$k0 && $r1==$k1 && $r2==$k2 && $r3==$k3 && $r4==$k4 && $r5==$k5 && $r6==$k6 && "
      "$r7==$k7 && $r8==$k8 && $r9==$k9 && $r10==$k10 && $r11==$k11 && $r12==$k12\n";
  const std::string keepRegisters =
      "set $k0=$r0\nset $k1=$r1\nset $k2=$r2\nset $k3=$r3\nset $k4=$r4\nset $k5=$r5\nset $k6=$r6\n"
      "set $k7=$r7\nset $k8=$r8\nset $k9=$r9\nset $k10=$r10\nset $k11=$r11\nset $k12=$r12\n"
      "set $ksp=$sp\nset $klr=$lr\nset $kpc=$pc\nset $kcpsr=$cpsr\n";
  const std::string sameRegisters = sameLowRegisters.substr(0, sameLowRegisters.size() - 1) +
                                    " && $sp==$ksp && $lr==$klr && $pc==$kpc && $cpsr==$kcpsr\n";
  std::ofstream(dir / "commands.gdb")
      << "set pagination off\nset confirm off\ntarget remote 127.0.0.1:" << port
      << "\n"
         "break Timer0Service\n"
         "continue\ncontinue\ncontinue\n"
         "set $third = Ticks\n"
         "reverse-continue\n"
         "print/d Ticks == $third - 1\n"   // $1
         "print/d $pc == Timer0Service\n"  // $2
         "delete\n"
      << keepRegisters
      // The entry and the vector's jump to the handler are one step back, as
      // they are one step forward.
      << "reverse-stepi\n"
         "print/d (unsigned)$pc == (unsigned)$klr - 4\n"                // $3: the
                                                                        // interrupted
                                                                        // instruction
         "print/d ($cpsr & 0x1f) != 0x12 && ($kcpsr & 0x1f) == 0x12\n"  // $4:
                                                                        // out
                                                                        // of
                                                                        // IRQ
                                                                        // mode
      << sameLowRegisters                                               // $5
      // gdb steps by a breakpoint on the next instruction, so the interrupt
      // runs to its end meanwhile: one step back is that next instruction,
      // the one before it the handler's exception return.
      << "stepi\nreverse-stepi\nreverse-stepi\n"
         "print/d ($cpsr & 0x1f) == 0x12\n"  // $6: in IRQ mode again
      << "stepi 25\n"
      << keepRegisters << "stepi 40\nreverse-stepi 40\n"
      << sameRegisters  // $7
      << "reverse-next\nreverse-step\n"
         "up\nset $callerpc = $pc\ndown\nreverse-finish\n"
         "print/d (unsigned)$pc < (unsigned)$callerpc && (unsigned)$pc + 8 "
         ">= (unsigned)$callerpc\n"  // $8: at the call
      << "break SWI_Handler\n"
         "continue\n"
         "delete\n"
      << keepRegisters
      << "reverse-stepi\n"
         "print/d $pc == 0x08 && ($cpsr & 0x1f) == 0x13\n"  // $9: the SWI
                                                            // vector,
                                                            // supervisor mode
         "reverse-stepi\n"
         "print/d (unsigned)$pc == (unsigned)$klr - (($cpsr & 0x20) ? 2 : 4) "
         "&& ($cpsr & 0x1f) == 0x10\n"  // $10: the swi, user mode
      << sameLowRegisters               // $11
      << "kill\n";
  const Outcome gdb = shell("timeout 60 gdb-multiarch -nx -batch -x " +
                            shellQuote((dir / "commands.gdb").string()) + " " + shellQuote(firmwareElf()));
  const std::string& out = gdb.out;
  for (int n = 1; n <= 11; ++n) {
    EXPECT_NE(out.find("$" + std::to_string(n) + " = 1"), std::string::npos) << "$" << n << "\n"
                                                                             << out << gdb.err;
  }
  EXPECT_EQ(out.find("No more reverse-execution history"), std::string::npos) << out;
  EXPECT_EQ(sim.waitExit(milliseconds(5000)), 0) << sim.err();
}

// Around the tick handler's call of the keypad scan (an ARM caller, a Thumb
// callee): back over one line, reverse-next undoes next; reverse-step goes
// back into the scan, at its last statement; reverse-finish comes out at the
// call; running forward again reaches the same registers where the call had
// returned.
TEST(GdbSession, ReverseNextStepAndFinishAroundACall) {
  StubRun run("gdb-reverse-call", {"--gdb-wait"});
  ASSERT_TRUE(run.listening()) << run.sim.err();
  auto& [dir, port, sim] = run;
  const std::string keep =
      "set $k0=$r0\nset $k1=$r1\nset $k2=$r2\nset $k3=$r3\nset $k4=$r4\nset $k5=$r5\nset $k6=$r6\n"
      "set $k7=$r7\nset $k8=$r8\nset $k9=$r9\nset $k10=$r10\nset $k11=$r11\nset $k12=$r12\n"
      "set $ksp=$sp\nset $klr=$lr\nset $kpc=$pc\nset $kcpsr=$cpsr\n";
  const std::string same =
      "print/d $r0==$k0 && $r1==$k1 && $r2==$k2 && $r3==$k3 && $r4==$k4 && $r5==$k5 && $r6==$k6 && "
      "$r7==$k7 && $r8==$k8 && $r9==$k9 && $r10==$k10 && $r11==$k11 && $r12==$k12 && $sp==$ksp && "
      "$lr==$klr && $pc==$kpc && $cpsr==$kcpsr\n";
  std::ofstream(dir / "commands.gdb")
      << "set pagination off\nset confirm off\ntarget remote 127.0.0.1:" << port
      << "\nbreak Tasten_Bonze\ncontinue\ncontinue\ndelete\nfinish\n"
      << "print/d $_caller_is(\"Timer0Service\", 0)\n"  // $1
      << keep << "next\nprint/d $pc != $kpc\n"          // $2
      << "reverse-next\n"
      << same  // $3
      << "reverse-step\necho back-in:\ninfo symbol $pc\n"
      << "reverse-finish\n"
         "print/d (unsigned)$pc < (unsigned)$kpc && (unsigned)$pc + 8 >= "
         "(unsigned)$kpc && $_caller_is(\"Timer0Service\", 0)\n"  // $4
      << "tbreak *$kpc\ncontinue\n"
      << same  // $5
      << "kill\n";
  const Outcome gdb = shell("timeout 60 gdb-multiarch -nx -batch -x " +
                            shellQuote((dir / "commands.gdb").string()) + " " + shellQuote(firmwareElf()));
  const std::string& out = gdb.out;
  for (int n = 1; n <= 5; ++n) {
    EXPECT_NE(out.find("$" + std::to_string(n) + " = 1"), std::string::npos) << "$" << n << "\n"
                                                                             << out << gdb.err;
  }
  EXPECT_TRUE(std::regex_search(out, std::regex(R"(back-in:Tasten_Bonze \+ \d+ in section)"))) << out;
  EXPECT_EQ(out.find("No more reverse-execution history"), std::string::npos) << out;
  EXPECT_EQ(sim.waitExit(milliseconds(5000)), 0) << sim.err();
}

// Watchpoints of every kind and width, several at once, each stopping after
// the accessing instruction so that gdb shows what the access did; and a
// hardware breakpoint.
TEST(GdbSession, WatchpointsShowOldAndNewValuesAfterTheAccess) {
  StubRun run("gdb-watch", {"--gdb-wait"});
  ASSERT_TRUE(run.listening()) << run.sim.err();
  auto& [dir, port, sim] = run;
  // Ticks (4 bytes) is stored by the ARM tick handler; evRZ and evWZ (2 bytes)
  // are read and written by the event queue; TastenPuffer (bytes) takes the
  // position of the key pressed (OK: 20).
  const Outcome gdb = runGdb(dir, port,
                             "break main\n"
                             "continue\n"
                             "delete\n"
                             "watch Ticks\n"
                             "rwatch evRZ\n"
                             "continue\n"
                             "continue\n"
                             "print/x $pc\n"
                             "print/d ((*(unsigned *)($pc - 4) >> 20) & 0xc1) == 0x40\n"
                             "delete 2\n"
                             "continue\n"
                             "delete\n"
                             "awatch evWZ\n"
                             "continue\n"
                             "continue\n"
                             "delete\n"
                             "monitor key ok 100\n"
                             "watch TastenPuffer[0]\n"
                             "continue\n"
                             "delete\n"
                             "hbreak Tasten_Bonze\n"
                             "continue\n"
                             "print/d $pc == Tasten_Bonze\n"
                             "kill\n");
  const std::string& out = gdb.out;
  EXPECT_NE(out.find("Hardware watchpoint 2: Ticks"), std::string::npos) << out << gdb.err;
  EXPECT_TRUE(std::regex_search(
      out, std::regex(R"(Hardware watchpoint 2: Ticks\s+Old value = (\d+)\s+New value = \d+)")))
      << out;
  EXPECT_TRUE(std::regex_search(out, std::regex(R"(Hardware read watchpoint 3: evRZ\s+Value = \d+)"))) << out;
  // Stopped after the tick handler's store (an ARM STR: bits 27-26 01, L 0),
  // not on it: a stop before the store would show no change.
  EXPECT_TRUE(std::regex_search(out, std::regex(R"(\$\d+ = 0x8000[0-9a-f]{4}\s+\$\d+ = 1\b)"))) << out;
  EXPECT_TRUE(std::regex_search(
      out,
      std::regex(
          R"(Hardware access \(read/write\) watchpoint 4: evWZ\s+(Value = \d+|Old value = \d+\s+New value = \d+))")))
      << out;
  EXPECT_TRUE(std::regex_search(
      out, std::regex(R"(watchpoint 5: TastenPuffer\[0\]\s+Old value = 0 '\\000'\s+New value = 20)")))
      << out;
  EXPECT_TRUE(std::regex_search(out, std::regex(R"(Breakpoint 6, (0x[0-9a-f]+ in )?Tasten_Bonze)"))) << out;
  EXPECT_TRUE(std::regex_search(out, std::regex(R"(\$\d+ = 1\s+\[Inferior 1 \(Remote target\) killed\])")))
      << out;
  EXPECT_EQ(sim.waitExit(milliseconds(5000)), 0) << sim.err();
}

// reverse-continue stops at a watchpoint too: back over the tick's store of
// Ticks gdb shows the value going back, twice, and forward again the store
// comes once more.
TEST(GdbSession, ReverseContinueStopsAtAWatchpointBeforeItsAccess) {
  StubRun run("gdb-reverse-watch", {"--gdb-wait"});
  ASSERT_TRUE(run.listening()) << run.sim.err();
  auto& [dir, port, sim] = run;
  const Outcome gdb = runGdb(dir, port,
                             "break main\n"
                             "continue\n"
                             "delete\n"
                             "watch Ticks\n"
                             "continue\ncontinue\ncontinue\n"
                             "set $third = Ticks\n"
                             "reverse-continue\n"
                             "print/d Ticks == $third - 1\n"  // $1
                             "reverse-continue\n"
                             "print/d Ticks == $third - 2\n"  // $2
                             "continue\n"
                             "print/d Ticks == $third - 1\n"  // $3
                             "kill\n");
  const std::string& out = gdb.out;
  for (int n = 1; n <= 3; ++n) {
    EXPECT_NE(out.find("$" + std::to_string(n) + " = 1"), std::string::npos) << "$" << n << "\n"
                                                                             << out << gdb.err;
  }
  // Each stop's values: three forward, two back, one forward.
  const std::regex change(R"(Hardware watchpoint 2: Ticks\s+Old value = (\d+)\s+New value = (\d+))");
  std::vector<int> steps;
  for (auto it = std::sregex_iterator(out.begin(), out.end(), change); it != std::sregex_iterator(); ++it) {
    steps.push_back(std::stoi((*it)[2]) - std::stoi((*it)[1]));
  }
  EXPECT_EQ(steps, (std::vector<int>{1, 1, 1, -1, -1, 1})) << out;
  EXPECT_EQ(out.find("No more reverse-execution history"), std::string::npos) << out;
  EXPECT_EQ(sim.waitExit(milliseconds(5000)), 0) << sim.err();
}

// Where gdb shows a watchpoint's stop, for a write and for a read of Ticks in
// the tick handler (ARM code): forward just past the accessing instruction
// (gdb steps over it), backward on that very instruction, the value as it
// was before the access.
TEST(GdbSession, WatchpointStopsShowTheAccessingInstructionBothWays) {
  for (const char* watch : {"watch", "rwatch"}) {
    SCOPED_TRACE(watch);
    StubRun run(std::string("gdb-watch-pc-") + watch, {"--gdb-wait"});
    ASSERT_TRUE(run.listening()) << run.sim.err();
    auto& [dir, port, sim] = run;
    const Outcome gdb = runGdb(dir, port,
                               "break main\n"
                               "continue\n"
                               "delete\n" +
                                   std::string(watch) +
                                   " Ticks\n"
                                   "continue\n"
                                   "continue\n"
                                   "set $after = $pc\n"
                                   "set $value = Ticks\n"
                                   "print/d $after > Timer0Service && $after < Timer0Service + 0x100\n"  // $1
                                   "reverse-continue\n"
                                   "print/d $pc == $after - 4\n"  // $2: on the accessing instruction
                                   "print/d Ticks == $value - ($_streq(\"" +
                                   watch +
                                   "\", \"watch\") ? 1 : 0)\n"  // $3
                                   "continue\n"
                                   "print/d $pc == $after\n"  // $4: forward to the same stop again
                                   "kill\n");
    for (int n = 1; n <= 4; ++n) {
      EXPECT_NE(gdb.out.find("$" + std::to_string(n) + " = 1"), std::string::npos) << "$" << n << "\n"
                                                                                   << gdb.out << gdb.err;
    }
    EXPECT_EQ(sim.waitExit(milliseconds(5000)), 0) << sim.err();
  }
}

// With nothing set, reverse-continue goes straight back to where the
// history begins, the power-on at the reset vector, and says so.
TEST(GdbSession, ReverseContinueWithNothingSetGoesBackToThePowerOn) {
  StubRun run("gdb-reverse-start", {"--gdb-wait"});
  ASSERT_TRUE(run.listening()) << run.sim.err();
  auto& [dir, port, sim] = run;
  const Outcome gdb = runGdb(dir, port,
                             "break Timer0Service\n"
                             "continue\n"
                             "continue\n"
                             "delete\n"
                             "reverse-continue\n"
                             "print/d $pc == 0 && ($cpsr & 0x1f) == 0x13\n"  // $1
                             "kill\n");
  EXPECT_NE(gdb.out.find("No more reverse-execution history"), std::string::npos) << gdb.out << gdb.err;
  EXPECT_NE(gdb.out.find("$1 = 1"), std::string::npos) << gdb.out;
  EXPECT_EQ(sim.waitExit(milliseconds(5000)), 0) << sim.err();
}

// The monitor commands act on the handheld as a script's would; a bad one
// says what is wrong and the debugger goes on.
TEST(GdbSession, MonitorCommands) {
  StubRun run("gdb-monitor", {"--gdb-wait"});
  ASSERT_TRUE(run.listening()) << run.sim.err();
  auto& [dir, port, sim] = run;
  const std::string shot = (dir / "lcd.png").string();
  const Outcome gdb = runGdb(dir, port,
                             "monitor help\n"
                             "break Get_Event\n"
                             "continue\n"
                             "delete\n"
                             "monitor type \"v\\r\"\n"
                             "break DoCommand\n"
                             "continue\n"
                             "print line\n"
                             "delete\n"
                             "monitor frob\n"
                             "monitor key nokey\n"
                             "monitor wait 10\n"
                             "monitor screenshot " +
                                 shot +
                                 "\n"
                                 "monitor screenshot " +
                                 (dir / "no" / "such.png").string() +
                                 "\n"
                                 "monitor reset\n"
                                 "maintenance flush register-cache\n"
                                 "print/x $pc\n"
                                 "monitor power-cycle\n"
                                 "break Hard_Reset\n"
                                 "continue\n"
                                 "kill\n");
  // gdb writes the monitor's console text to its standard error in batch mode.
  const std::string out = gdb.out + gdb.err;
  for (const char* command :
       {"reset", "power-cycle", "screenshot FILE.png", "key KEY [MS]", "type TEXT", "help"}) {
    EXPECT_NE(out.find(std::string("  ") + command), std::string::npos) << command << "\n" << out;
  }
  EXPECT_TRUE(std::regex_search(out, std::regex(R"(DoCommand \(line=0x[0-9a-f]+ <Kommandozeile> "v"\))")))
      << out;
  EXPECT_NE(out.find("unknown command 'frob'; 'monitor help' lists the commands"), std::string::npos) << out;
  EXPECT_NE(out.find("key: unknown key 'nokey'"), std::string::npos) << out;
  EXPECT_NE(out.find("'wait' is a script command only"), std::string::npos) << out;
  EXPECT_NE(out.find("LCD written to " + shot), std::string::npos) << out;
  EXPECT_NE(out.find("such.png: "), std::string::npos) << "the reason it was not written\n" << out;
  EXPECT_TRUE(std::filesystem::file_size(shot) > 0);
  // (gdb prints the monitor's console text apart from its own output: no order between them.)
  EXPECT_TRUE(std::regex_search(out, std::regex(R"(\$\d+ = 0x0\n)"))) << "the reset vector\n" << out;
  EXPECT_NE(out.find("power cycled"), std::string::npos) << out;
  EXPECT_TRUE(std::regex_search(out, std::regex(R"(Breakpoint \d+, (0x[0-9a-f]+ in )?Hard_Reset)"))) << out;
  EXPECT_EQ(out.find("Error"), std::string::npos) << "no command failed\n" << out;
  EXPECT_EQ(sim.waitExit(milliseconds(5000)), 0) << sim.err();
}

// What a debugger changes is an input like a key: a recording of a session
// in which gdb writes the UART's transmit register, a register and the
// monitor's type and key replays to the same serial output and LCD.
TEST(GdbSession, ARecordingHoldsWhatTheDebuggerWrote) {
  const auto in = [](const char* name) {
    return (std::filesystem::absolute(buildDir()) / "test-output" / "gdb-record" / name).string();
  };
  StubRun run("gdb-record", {"--gdb-wait", "--run-for", "5000", "--record", in("rec.txt"), "--serial-out",
                             in("live.serial"), "--screenshot", in("live.png")});
  ASSERT_TRUE(run.listening()) << run.sim.err();
  auto& [dir, port, sim] = run;
  const Outcome gdb = runGdb(dir, port,
                             "break Get_Event\n"
                             "continue\n"
                             "delete\n"
                             "set *(unsigned char*)0xE000C000 = 0x58\n"
                             "set $r12 = 0x12345678\n"
                             "monitor type \"v\\r\"\n"
                             "monitor key down\n"
                             "continue\n");
  EXPECT_EQ(sim.waitExit(milliseconds(20000)), 0) << sim.err() << gdb.out << gdb.err;
  const std::string recording = readFile(dir / "rec.txt");
  for (const char* input : {"poke 0xE000C000 58\n", "set-register 12 0x12345678\n", "type \"v\\r\"\n",
                            "press down\n", "release down\n"}) {
    EXPECT_NE(recording.find(input), std::string::npos) << input << "\n" << recording;
  }
  const std::string live = readFile(dir / "live.serial");
  EXPECT_NE(live.find('X'), std::string::npos) << live;
  const Outcome replay =
      runSim({"--headless", "--run-for", "5000", "--script", (dir / "rec.txt").string(), "--serial-out",
              (dir / "replay.serial").string(), "--screenshot", (dir / "replay.png").string()});
  ASSERT_EQ(replay.status, 0) << replay.err;
  EXPECT_EQ(readFile(dir / "replay.serial"), live);
  EXPECT_EQ(readFile(dir / "replay.png"), readFile(dir / "live.png"));
}

// A reverse-continue that finds nothing to stop at replays the whole
// history; the debugger's Ctrl-C ends it between the replayed spans, with
// the stop an interrupt gives forward.
TEST(GdbSession, CtrlCEndsAReverseContinueThatFindsNothing) {
  StubRun run("gdb-reverse-interrupt", {"--check-stacks"});  // every instruction watched: a slow replay
  ASSERT_TRUE(run.listening()) << run.sim.err();
  auto& [dir, port, sim] = run;
  std::this_thread::sleep_for(milliseconds(1000));  // a minute of idle menu, and more, of history
  LoopbackClient gdb(port);
  ASSERT_TRUE(gdb.connected());
  EXPECT_NE(gdb.exchange(frame("?"), frame("S05")).find(frame("S05")), std::string::npos);
  std::string error;
  const auto image = sim::readImage(firmwareElf(), 0, &error);
  ASSERT_TRUE(image) << error;
  const auto never = image->symbols.find("abort_me");  // no start calls it
  ASSERT_TRUE(never);
  char z0[32];
  std::snprintf(z0, sizeof z0, "Z0,%x,4", never->address());
  EXPECT_NE(gdb.exchange(frame(z0), frame("OK")).find(frame("OK")), std::string::npos);
  ASSERT_TRUE(gdb.send(frame("bc")));
  std::this_thread::sleep_for(milliseconds(300));
  const auto interrupted = std::chrono::steady_clock::now();
  ASSERT_TRUE(gdb.send("\x03"));
  const std::string reply = gdb.receive(frame("S02"), milliseconds(3000));
  EXPECT_NE(reply.find(frame("S02")), std::string::npos) << reply;
  EXPECT_LT(std::chrono::steady_clock::now() - interrupted, milliseconds(2000));
  EXPECT_NE(gdb.exchange(frame("k"), "+").find("+"), std::string::npos);
  EXPECT_EQ(sim.waitExit(milliseconds(5000)), 0) << sim.err();
}

// What a debugger's Ctrl-C and detach do, on the wire.
TEST(GdbSession, InterruptAndDetach) {
  StubRun run("gdb-interrupt", {});
  ASSERT_TRUE(run.listening()) << run.sim.err();
  auto& [dir, port, sim] = run;
  LoopbackClient gdb(port);
  ASSERT_TRUE(gdb.connected());
  auto exchange = [&](const std::string& send, const std::string& expect) {
    return gdb.exchange(send, expect);
  };
  EXPECT_NE(exchange(frame("?"), frame("S05")).find(frame("S05")), std::string::npos);
  EXPECT_NE(exchange(frame("c"), "+").find("+"), std::string::npos);
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_NE(exchange("\x03", frame("S02")).find(frame("S02")), std::string::npos);
  EXPECT_NE(exchange(frame("D"), frame("OK")).find(frame("OK")), std::string::npos);
  EXPECT_EQ(sim.waitExit(milliseconds(300)), -1) << "after detach the board runs on";
  sim.stop();
  EXPECT_EQ(sim.waitExit(milliseconds(5000)), 0) << sim.err();
}

// Memory as the debugger sees it: what nothing answers at is an error, reads
// stop at the first such address, and flash is not written behind the
// firmware's back.
TEST(GdbSession, MemoryAnswersFollowTheAddressMap) {
  StubRun run("gdb-memory", {"--gdb-wait"});
  ASSERT_TRUE(run.listening()) << run.sim.err();
  auto& [dir, port, sim] = run;
  LoopbackClient gdb(port);
  ASSERT_TRUE(gdb.connected());
  struct Case {
    std::string packet;
    std::string answer;
  };
  const Case cases[] = {
      {"m60000000,4", "E14"},           // reserved
      {"m4000fffe,4", "XX"},            // the last two bytes of RAM, then nothing (any value)
      {"M60000000,2:1234", "E14"},      // reserved
      {"M80000000,4:00000000", "E14"},  // flash
      {"M4000fffe,4:01020304", "E14"},  // runs off the end of RAM: nothing written
      {"M40001000,4:deadbeef", "OK"},   // RAM
      {"m40001000,4", "deadbeef"},     {"m4000fffe,2", "XX"},  // untouched by the refused write above
  };
  std::string ramEnd;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.packet);
    const std::string got = gdb.exchange(frame(c.packet), "#");
    const auto start = got.find('$'), end = got.find('#', start);  // before '$': the last checksum
    ASSERT_NE(start, std::string::npos) << got;
    const std::string payload = got.substr(start + 1, end - start - 1);
    if (c.answer == "XX") {
      EXPECT_EQ(payload.size(), 4u) << payload;
      if (ramEnd.empty()) ramEnd = payload;
      EXPECT_EQ(payload, ramEnd);
    } else {
      EXPECT_EQ(payload, c.answer);
    }
  }
  gdb.exchange(frame("k"), "+");
  EXPECT_EQ(sim.waitExit(milliseconds(5000)), 0) << sim.err();
}

// With --gdb-wait the CPU waits for a debugger: a client that connects and
// leaves without a word (a port scan, a health check) does not start it; the
// first debugger that continues does.
TEST(GdbSession, TheWaitAtResetOutlastsAClientThatSaysNothing) {
  StubRun run("gdb-wait-silent", {"--gdb-wait", "--run-for", "200"});
  ASSERT_TRUE(run.listening()) << run.sim.err();
  auto& [dir, port, sim] = run;
  for (int i = 0; i < 2; ++i) {
    LoopbackClient silent(port);
    ASSERT_TRUE(silent.connected());
  }
  EXPECT_EQ(sim.waitExit(milliseconds(1000)), -1) << "the CPU ran without a debugger";
  LoopbackClient gdb(port);
  ASSERT_TRUE(gdb.connected());
  EXPECT_NE(gdb.exchange(frame("?"), frame("S05")).find(frame("S05")), std::string::npos);
  EXPECT_NE(gdb.exchange(frame("c"), "+").find("+"), std::string::npos);
  EXPECT_EQ(sim.waitExit(milliseconds(5000)), 0) << sim.err();
}

// A debugger that goes away without detaching, stopped at a breakpoint, lets
// the board go on: it runs to the end of its run.
TEST(GdbSession, AVanishedDebuggerLeavesNoBreakpoint) {
  const Outcome nm = shell("arm-none-eabi-nm " + shellQuote(firmwareElf()) + " | grep ' Timer0Service$'");
  ASSERT_GE(nm.out.size(), 8u) << nm.err;
  const std::string tick = nm.out.substr(0, 8);
  StubRun run("gdb-vanished", {"--run-for", "2000"});
  ASSERT_TRUE(run.listening()) << run.sim.err();
  auto& [dir, port, sim] = run;
  {
    LoopbackClient gdb(port);
    ASSERT_TRUE(gdb.connected());
    EXPECT_NE(gdb.exchange(frame("Z0," + tick + ",4"), frame("OK")).find(frame("OK")), std::string::npos);
    EXPECT_NE(gdb.exchange(frame("c"), frame("S05")).find(frame("S05")), std::string::npos)
        << "the tick comes";
  }
  EXPECT_EQ(sim.waitExit(milliseconds(5000)), 0) << sim.err();
}

}  // namespace
}  // namespace dorbo::testing

namespace dorbo::testing {
namespace {

// The applications in flash reach the debugger as shared libraries: with
// only the firmware's ELF given (and the bare-metal OS ABI, which Debian's
// gdb-multiarch does not take for such an ELF by itself), `info
// sharedlibrary` lists the application's ELF with its symbols read, and a
// breakpoint on one of its functions, set before it runs, stops there with
// its source line.
TEST(GdbSession, ApplicationsAreLibrariesWhoseFunctionsTakeBreakpoints) {
  const std::string calc = buildDir() + "/sdk/apps/calc/calc.elf";
  StubRun run("gdb-libraries",
              {"--gdb-wait", "--app", calc, "--script", sourceDir() + "/sdk/apps/calc/calc.txt"});
  ASSERT_TRUE(run.listening()) << run.sim.err();
  auto& [dir, port, sim] = run;
  std::ofstream(dir / "commands.gdb") << "set pagination off\nset confirm off\nset osabi none\n"
                                      << "target remote 127.0.0.1:" << port << "\n"
                                      << "info sharedlibrary\n"
                                         "break dorbo_main\n"
                                         "continue\n"
                                         "info symbol $pc\n"
                                         "print/d ($cpsr & 0x1f) == 0x10\n"
                                         "kill\n";
  const Outcome gdb = shell("timeout 60 gdb-multiarch -nx -batch -x " +
                            shellQuote((dir / "commands.gdb").string()) + " " + shellQuote(firmwareElf()));
  const std::string& out = gdb.out;
  EXPECT_TRUE(
      std::regex_search(out, std::regex("Yes +" + std::regex_replace(calc, std::regex(R"([.+])"), R"(\$&)"))))
      << out << gdb.err;
  EXPECT_TRUE(std::regex_search(out, std::regex(R"(Breakpoint 1, dorbo_main \(\) at .*calc\.cpp:\d+)")))
      << out;
  EXPECT_NE(out.find("dorbo_main in section .text of " + calc), std::string::npos) << out;
  EXPECT_NE(out.find("$1 = 1"), std::string::npos) << "the app runs in user mode\n" << out;
  EXPECT_EQ(sim.waitExit(milliseconds(5000)), 0) << sim.err();
}

}  // namespace
}  // namespace dorbo::testing
