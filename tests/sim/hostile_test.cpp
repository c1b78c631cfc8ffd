// dorbo-sim under hostile input: images, scripts and options that must be
// refused (exit 2, one line saying why), output that is lost (exit 1), and
// serial and debugger clients that leave, flood or never read, after which the
// emulator still answers on its command monitor. Each in bounded time, with
// resident memory well below what the input would have taken.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "ElfBuilder.h"
#include "SimProcess.h"
#include "StateEdit.h"
#include "board/Png.h"
#include "debug/GdbProtocol.h"
#include "debug/History.h"

namespace dorbo::testing {
namespace {

namespace fs = std::filesystem;
using sim::debug::gdb::frame;
using sim::testing::ElfBuilder;
using std::chrono::milliseconds;

// Under AddressSanitizer the resident memory holds its shadow and red zones
// as well as the emulator's: the bounds below are this many times as large.
#if defined(__SANITIZE_ADDRESS__)
constexpr long kSanitizerMemoryFactor = 3;
#else
constexpr long kSanitizerMemoryFactor = 1;
#endif
constexpr long kMemoryLimitKb = 256 * 1024 * kSanitizerMemoryFactor;
// Growth by one hostile client, which sends far more: the history (on with
// --gdb) may fill up to its own bound with the states the client's input
// makes; of the input itself nothing is kept.
const long kGrowthLimitKb =
    (32 * 1024 + static_cast<long>(sim::debug::History::Settings{}.memoryLimit / 1024)) *
    kSanitizerMemoryFactor;
// How long waitExit may wait for one refused run. expectEnds asks for less than 10 seconds on top,
// so a run that takes 10 to 30 still has its exit status and message checked before it fails for
// its time.
constexpr milliseconds kRunLimit{30000};

// The stream is a temporary: it is flushed and closed at the end of the statement, so the file is
// complete when the caller resizes it or starts the simulator on it.
void write(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }
void write(const fs::path& p, const std::vector<uint8_t>& bytes) {
  write(p, std::string(bytes.begin(), bytes.end()));
}

// The smallest application these tests need: the eight magic bytes without a terminating zero, the
// address it claims for itself at offset 12, zeros elsewhere. Its 64 bytes are why the overlap
// message below ends at 3F: 0x82000000 + 0x40 - 1 = 0x8200003F.
std::vector<uint8_t> appBytes(uint32_t self) {
  std::vector<uint8_t> app(64, 0);
  std::memcpy(app.data(), "DORBOAPP", 8);
  ElfBuilder::put32(app, 12, self);
  return app;
}

// The CRC that PNG chunks carry, computed bit by bit. 0u - (c & 1) is all ones when the low bit is
// set and zero otherwise, so the polynomial is applied without a branch. No bytes at all give 0.
uint32_t crc32(const uint8_t* p, size_t n) {
  uint32_t c = 0xFFFFFFFF;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

// A small real PNG whose header claims `side` x `side` pixels.
std::vector<uint8_t> pngClaiming(const fs::path& scratch, uint32_t side) {
  // The real writer makes every other chunk, so the claimed size is the only thing wrong with the
  // picture.
  sim::RgbImage img{1, 1, {0, 0, 0}};
  sim::writePng(scratch.string(), img);
  const std::string text = readFile(scratch);
  std::vector<uint8_t> b(text.begin(), text.end());
  // Offsets in a PNG file: 8 bytes of signature and 4 of chunk length come before the type at 12;
  // width and height follow at 16 and 20, then five single-byte fields, then the checksum at 29.
  // The checksum covers type and data, bytes 12 to 28.
  constexpr size_t kIhdrType = 12, kWidth = 16, kHeight = 20, kCrc = 29;
  for (size_t at : {kWidth, kHeight}) {
    // PNG numbers are big-endian, the top byte first: 100000 is 0x000186A0 and is stored as 00 01
    // 86 A0.
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(side >> (24 - 8 * i));
  }
  // The checksum has to match the changed header, or a reader could turn the file down as damaged
  // before it ever looks at the size.
  const uint32_t crc = crc32(b.data() + kIhdrType, kCrc - kIhdrType);
  for (int i = 0; i < 4; ++i) b[kCrc + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
  return b;
}

// One run of the simulator: its arguments, the exit status it must end with and a fragment that
// its last line on standard error must contain.
struct Refused {
  const char* what;
  std::vector<std::string> args;
  int status;
  std::string says;
  bool stdoutClosed = false;  // standard output a pipe whose reader has gone
};

// Every case ends by itself, within the time limit, below the memory limit.
void expectEnds(const Refused& c, const fs::path& dir) {
  SCOPED_TRACE(c.what);
  const auto start = std::chrono::steady_clock::now();
  // Both ends stay -1 unless the case asks for a closed standard output; BackgroundSim is then
  // handed -1.
  int pipeEnds[2] = {-1, -1};
  if (c.stdoutClosed) {
    ASSERT_EQ(pipe(pipeEnds), 0);
    // The read end goes before the simulator starts, so the child cannot inherit it and count as a
    // reader itself. Writing to the pipe then fails at once instead of first filling its buffer.
    close(pipeEnds[0]);
  }
  BackgroundSim sim(c.args, dir, pipeEnds[1]);
  // The test's own copy of the write end is no longer needed once the simulator has been started,
  // and would otherwise stay open through the later cases.
  if (c.stdoutClosed) close(pipeEnds[1]);
  const int status = sim.waitExit(kRunLimit);
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(status, c.status) << sim.err();
  // One line of its own at the end (a library may have spoken before it).
  const std::string err = sim.err();
  // The search starts before the final newline, so it finds the one that ends the previous line.
  // For "a\nb\n" it starts at index 2, finds index 1, and the line is "b\n". With no earlier
  // newline the whole text is the line.
  const size_t last = err.rfind('\n', err.size() >= 2 ? err.size() - 2 : 0);
  const std::string line = err.substr(last == std::string::npos ? 0 : last + 1);
  // rfind with position 0 can match only at the very start, so this is a test for the prefix.
  EXPECT_EQ(line.rfind("dorbo-sim: ", 0), 0u) << err;
  EXPECT_NE(line.find(c.says), std::string::npos) << err;
  // The first prefix in the whole output must sit where the last line starts; an earlier message
  // of the simulator's own would be found sooner and fail this.
  EXPECT_EQ(err.find("dorbo-sim: "), err.size() - line.size()) << "one message: " << err;
  EXPECT_LT(sim.peakMemoryKb(), kMemoryLimitKb);
  EXPECT_LT(took, 10.0);
}

TEST(Hostile, BadImagesScriptsAndOptionsAreRefusedUpFront) {
  const auto dir = scratchDir("hostile-refused");
  const std::string d = dir.string() + "/";
  fs::create_directories(dir / "a-directory");
  write(dir / "huge.bin", std::string(1, '\0'));
  fs::resize_file(dir / "huge.bin", uint64_t{1} << 30);  // sparse: no disk taken
  write(dir / "at0.bin", appBytes(0x80000000));
  write(dir / "at100.bin", appBytes(0x80000100));
  write(dir / "one.bin", appBytes(0x82000000));
  write(dir / "two.bin", appBytes(0x82000000));
  write(dir / "plain.elf", ElfBuilder().segment(0x80010000, {1, 2, 3, 4}).build());
  write(dir / "app.elf", ElfBuilder().segment(0x80010000, appBytes(0x80010000)).build());
  const std::string script = "wait 100\nkey OK\n";  // key names in any case
  write(dir / "script.txt", script);
  write(dir / "missing-ref.txt", "wait 100\nexpect-lcd nowhere.png\n");
  write(dir / "huge.png", pngClaiming(dir / "scratch.png", 100000));
  write(dir / "huge-ref.txt", "expect-lcd huge.png\n");
  write(dir / "huge-wait.txt", "wait 10\nwait-lcd huge.png\n");
  write(dir / "shot.txt", "screenshot /dev/full\n");
  // Named pipes nobody writes to: reading one would wait for ever.
  for (const char* pipe : {"pipe.elf", "pipe.state", "pipe.txt", "pipe.png"})
    ASSERT_EQ(mkfifo((dir / pipe).c_str(), 0644), 0) << pipe;
  write(dir / "pipe-ref.txt", "expect-lcd pipe.png\n");
  write(dir / "pipe-load.txt", "wait 10\nload-state " + d + "pipe.state\n");
  // Outputs of the script onto the run's inputs.
  write(dir / "over-firmware.txt", "wait 10\nscreenshot " + fs::absolute(firmwareElf()).string() + "\n");
  write(dir / "over-itself.txt", "wait 10\nsave-state " + d + "over-itself.txt\n");
  write(dir / "over-app.txt", "save-state " + d + "one.bin\n");
  // A terminal's escapes and a NUL in a script's line are shown as \xNN.
  write(dir / "escape.txt", "wait 10\nkey \x1b]0;owned\x07\n");
  write(dir / "nul.txt", std::string("wait 10\nkey a\0b\n", 17));
  write(dir / "tested.info", "TN:unit\nSF:/a.c\nDA:1,1\nend_of_record\n");
  write(dir / "lcov2.info", "SF:/a.c\nFNL:0,1,2\nDA:1,1\nend_of_record\n");
  // A tracefile of 1 GiB that takes no room on the disk: reading it whole
  // would hold the process far past its bound on memory.
  write(dir / "huge.info", "");
  ASSERT_EQ(truncate((dir / "huge.info").c_str(), 1ll << 30), 0);
  // States crafted from a good one, the checksum made to match.
  const Outcome saved =
      runSim({"--headless", "--serial", "none", "--run-for", "100", "--save-state", d + "good.state"});
  ASSERT_EQ(saved.status, 0) << saved.err;
  const std::string goodText = readFile(dir / "good.state");
  const state::File good(goodText.begin(), goodText.end());
  auto crafted = [&](const char* name, const std::function<void(state::File&)>& edit) {
    state::File f = good;
    edit(f);
    write(dir / name, std::string(f.begin(), f.end()));
    return d + name;
  };
  constexpr size_t kScbVpbDiv = 16, kBoardCclk = 28;
  const std::string vpbDiv3 =
      crafted("vpbdiv3.state", [](auto& f) { state::set(f, "SCB", kScbVpbDiv, 4, 3); });
  const std::string cclkMax =
      crafted("cclk.state", [](auto& f) { state::set(f, "BOARD", kBoardCclk, 8, ~0ull); });
  const std::string longLine =
      crafted("line.state", [](auto& f) { state::lengthenUartLine(f, "UART0", 30'000'000); });
  const Refused cases[] = {
      {"a directory as the image", {"--headless", d + "a-directory"}, 2, "a directory, not an image"},
      {"a directory as --app", {"--headless", "--app", d + "a-directory"}, 2, "a directory, not an image"},
      {"a directory as --flash2",
       {"--headless", "--flash2", d + "a-directory"},
       2,
       "a directory, not an image"},
      {"a directory as --script",
       {"--headless", "--script", d + "a-directory"},
       2,
       "a directory, not a script"},
      {"an endless image", {"--headless", "/dev/zero"}, 2, "larger than a raw image"},
      {"a 1 GiB image", {"--headless", d + "huge.bin"}, 2, "larger than a raw image"},
      {"an application over the firmware's start",
       {"--headless", "--app", d + "at0.bin"},
       2,
       "0x80000000 is not an address the app finder probes"},
      {"an application inside the firmware",
       {"--headless", "--app", d + "at100.bin"},
       2,
       "0x80000100 is not an address the app finder probes"},
      {"an ELF application without its header",
       {"--headless", "--app", d + "plain.elf"},
       2,
       "no application header"},
      {"two applications for one slot",
       {"--headless", "--app", d + "one.bin", "--app", d + "two.bin"},
       2,
       "two.bin (0x82000000-0x8200003F) overlaps"},
      {"an application as the image", {"--headless", d + "app.elf"}, 2, "--app places applications"},
      {"a terminal's escapes in a script's line",
       {"--headless", "--script", d + "escape.txt"},
       2,
       "escape.txt:2: key: unknown key '\\x1B]0;owned\\x07'"},
      {"a NUL in a script's line",
       {"--headless", "--script", d + "nul.txt"},
       2,
       "nul.txt:2: key: unknown key 'a\\x00b'"},
      {"a named pipe as the image", {"--headless", d + "pipe.elf"}, 2, "pipe.elf: neither a regular file"},
      {"a named pipe as --app",
       {"--headless", "--app", d + "pipe.elf"},
       2,
       "pipe.elf: neither a regular file"},
      {"a named pipe as --load-state",
       {"--headless", "--load-state", d + "pipe.state"},
       2,
       "pipe.state: neither a regular file nor a character device, so not a state file"},
      {"a named pipe as --script",
       {"--headless", "--script", d + "pipe.txt"},
       2,
       "pipe.txt: neither a regular file"},
      {"a named pipe as an expect-lcd picture",
       {"--headless", "--script", d + "pipe-ref.txt"},
       2,
       "pipe-ref.txt:1: expect-lcd pipe.png: " + d + "pipe.png: not a regular file, so not a picture"},
      {"a named pipe as a script's load-state",
       {"--headless", "--serial", "none", "--script", d + "pipe-load.txt"},
       2,
       "pipe-load.txt:2: " + d + "pipe.state: neither a regular file"},
      {"an endless script",
       {"--headless", "--script", "/dev/zero"},
       2,
       "/dev/zero: larger than a script may be"},
      {"--speed inf", {"--headless", "--run-for", "100", "--speed", "inf"}, 2, "--speed inf: a factor of"},
      {"--speed 1e308",
       {"--headless", "--run-for", "100", "--speed", "1e308"},
       2,
       "--speed 1e308: a factor of"},
      {"--speed 1e9", {"--headless", "--run-for", "100", "--speed", "1e9"}, 2, "--speed 1e9: a factor of"},
      {"--speed 1e-300", {"--headless", "--run-for", "100", "--speed", "1e-300"}, 2, "a factor of"},
      {"a script's screenshot onto the firmware",
       {"--headless", "--script", d + "over-firmware.txt"},
       2,
       "over-firmware.txt:2: " + fs::absolute(firmwareElf()).string() + " would overwrite the input"},
      {"a script's save-state onto the script",
       {"--headless", "--script", d + "over-itself.txt"},
       2,
       "over-itself.txt:2: " + d + "over-itself.txt would overwrite the input"},
      {"a script's save-state onto an application",
       {"--headless", "--app", d + "one.bin", "--script", d + "over-app.txt"},
       2,
       "over-app.txt:1: " + d + "one.bin would overwrite the input"},
      {"--coverage onto a tracefile with a test's name",
       {"--headless", "--run-for", "100", "--coverage", d + "tested.info"},
       2,
       "tested.info: line 1: a test's name"},
      {"--coverage onto a tracefile with records it would drop",
       {"--headless", "--run-for", "100", "--coverage", d + "lcov2.info"},
       2,
       "lcov2.info: line 2: a record of a kind"},
      {"--coverage onto a tracefile larger than any run makes",
       {"--headless", "--run-for", "100", "--coverage", d + "huge.info"},
       2,
       "huge.info: larger than a tracefile may be"},
      {"a directory as --load-state",
       {"--headless", "--load-state", d + "a-directory"},
       2,
       "a-directory: a directory, not a state file"},
      {"an endless state", {"--headless", "--load-state", "/dev/zero"}, 2, "larger than a state file may be"},
      {"a state with the reserved VPBDIV 3",
       {"--headless", "--run-for", "100", "--load-state", vpbDiv3},
       2,
       "vpbdiv3.state: the state's SCB section holds a VPBDIV value the divider does not take"},
      {"a state with a core clock of 2^64 - 1 Hz",
       {"--headless", "--run-for", "100", "--load-state", cclkMax},
       2,
       "cclk.state: the state's BOARD section holds a core clock other than the one the SCB's registers "
       "give"},
      {"a state with 30 MB waiting on the receive line",
       {"--headless", "--run-for", "100", "--load-state", longLine},
       2,
       "line.state: the state's UART0 section holds more bytes waiting for the line than it takes"},

      {"--save-state into a missing directory",
       {"--headless", "--run-for", "100", "--save-state", d + "no/such/end.state"},
       2,
       "no directory"},
      {"--record onto the script",
       {"--headless", "--script", d + "script.txt", "--record", d + "script.txt"},
       2,
       "would overwrite the input"},
      {"--screenshot into a missing directory",
       {"--headless", "--run-for", "100", "--screenshot", d + "no/such/end.png"},
       2,
       "no directory"},
      {"expect-lcd naming a missing file",
       {"--headless", "--script", d + "missing-ref.txt"},
       2,
       "missing-ref.txt:2: expect-lcd nowhere.png"},
      {"expect-lcd of a picture claiming 100000 x 100000",
       {"--headless", "--script", d + "huge-ref.txt"},
       2,
       "is not the 128 x 160 panel"},
      {"wait-lcd of a picture claiming 100000 x 100000",
       {"--headless", "--script", d + "huge-wait.txt"},
       2,
       "huge-wait.txt:2: wait-lcd huge.png: " + d + "huge.png: 100000 x 100000 is not the 128 x 160 panel"},
      {"--ui window without a display",
       {"--ui", "window", "--run-for", "100"},  // DISPLAY is taken away below
       2,
       "cannot open a window"},
      {"serial output onto a full disk",
       {"--headless", "--run-for", "100", "--serial-out", "/dev/full"},
       1,
       "cannot write /dev/full"},
      {"a recording onto a full disk",
       {"--headless", "--serial", "none", "--script", d + "script.txt", "--record", "/dev/full"},
       1,
       "cannot write /dev/full"},
      {"a screenshot onto a full disk",
       {"--headless", "--serial", "none", "--run-for", "100", "--screenshot", "/dev/full"},
       1,
       "cannot write /dev/full"},
      {"a profile onto a full disk",
       {"--headless", "--serial", "none", "--run-for", "100", "--profile", "/dev/full"},
       1,
       "cannot write /dev/full"},
      {"a state onto a full disk",
       {"--headless", "--serial", "none", "--run-for", "100", "--save-state", "/dev/full"},
       1,
       "/dev/full: cannot write the state there"},
      {"a script's screenshot onto a full disk",
       {"--headless", "--serial", "none", "--script", d + "shot.txt"},
       1,
       "shot.txt:1: screenshot: cannot write /dev/full"},
      {"serial output into a pipe nobody reads any more",
       {"--headless", "--run-for", "2000"},
       1,
       "cannot write standard output: Broken pipe",
       true},
  };
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("SDL_VIDEODRIVER");
  for (const Refused& c : cases) expectEnds(c, dir);
  EXPECT_EQ(readFile(dir / "script.txt"), script) << "the script is the user's";
  EXPECT_EQ(readFile(dir / "one.bin"), readFile(dir / "two.bin")) << "the application is the user's";
  EXPECT_EQ(readFile(dir / "tested.info"), "TN:unit\nSF:/a.c\nDA:1,1\nend_of_record\n");
  // libpng, left to itself, removes what it could not write: /dev/full too.
  struct stat full {};
  EXPECT_TRUE(stat("/dev/full", &full) == 0 && S_ISCHR(full.st_mode)) << "/dev/full is no longer a device";
}

// A CI job that times out stops the run with a signal: a script that has not
// ended is then a failure that names its line, as a shell reports a signal;
// a run whose script is done ends as it would have.
TEST(Hostile, ASignalDuringAScriptFailsTheRunAtItsLine) {
  const auto dir = scratchDir("hostile-signal");
  write(dir / "waits.txt", "wait 10\n\n# the serial line says nothing like it\nexpect \"never\" 600000\n");
  write(dir / "done.txt", "wait 10\n");
  struct Case {
    const char* script;
    int signal;
    int status;
    std::string says;
  };
  const Case cases[] = {
      {"waits.txt", SIGINT, 130, "dorbo-sim: " + (dir / "waits.txt").string() + ":4: stopped by SIGINT"},
      {"waits.txt", SIGTERM, 143, "dorbo-sim: " + (dir / "waits.txt").string() + ":4: stopped by SIGTERM"},
      {"done.txt", SIGTERM, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.script) + ", signal " + std::to_string(c.signal));
    BackgroundSim sim(
        {"--headless", "--serial", "none", "--run-for", "600000", "--script", (dir / c.script).string()},
        dir);
    std::this_thread::sleep_for(milliseconds(500));  // past the first line's 10 virtual ms
    ASSERT_TRUE(sim.running()) << sim.err();
    sim.stop(c.signal);
    EXPECT_EQ(sim.waitExit(milliseconds(5000)), c.status) << sim.err();
    if (c.says.empty()) {
      EXPECT_EQ(sim.err(), "");
    } else {
      EXPECT_EQ(sim.err(), c.says + " before the script ended\n");
    }
  }
}

// A program that stores across flash byte after byte: each store is ignored,
// as the flash chip ignores it, flash is reported once, and the loop runs in
// memory that does not grow with the addresses it reaches, whether the trace
// shows the report or not.
TEST(Hostile, AProgramStoringAcrossFlashRunsInBoundedMemoryAndTime) {
  const auto dir = scratchDir("hostile-flash-stores");
  constexpr uint32_t kMovR1Bank0 = 0xE3A01102;           // mov r1, #0x80000000
  constexpr uint32_t kStrbR0PostIncrement = 0xE4C10001;  // strb r0, [r1], #1
  constexpr uint32_t kBranchBack = 0xEAFFFFFD;           // b .-4
  std::vector<uint8_t> image(12);
  for (const auto& [at, word] : {std::pair{0u, kMovR1Bank0}, {4u, kStrbR0PostIncrement}, {8u, kBranchBack}})
    ElfBuilder::put32(image, at, word);
  write(dir / "stores.bin", image);
  for (const char* trace : {"fault", "unimpl"}) {
    SCOPED_TRACE(trace);
    const auto start = std::chrono::steady_clock::now();
    BackgroundSim sim({"--headless", "--serial", "none", "--trace", trace, "--run-for", "3000",
                       (dir / "stores.bin").string()},
                      dir);
    EXPECT_EQ(sim.waitExit(kRunLimit), 0) << sim.err();
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(took, 20.0);
    EXPECT_LT(sim.peakMemoryKb(), 64 * 1024 * kSanitizerMemoryFactor);
    const std::string err = sim.err();
    const size_t reports = static_cast<size_t>(std::count(err.begin(), err.end(), '\n'));
    if (std::string_view(trace) == "unimpl") {
      EXPECT_EQ(reports, 1u) << err.substr(0, 2000);
      EXPECT_NE(err.find("unimplemented write of flash+0x80000000"), std::string::npos)
          << err.substr(0, 2000);
    } else {
      EXPECT_EQ(reports, 0u) << err.substr(0, 2000);
    }
  }
}

// What one client does, given both ports. The checks that follow are the same for each case and
// stand in the loop of the test.
struct Hostile {
  const char* what;
  std::function<void(uint16_t serial, uint16_t gdb)> act;
};

// The command monitor answers a line it does not know.
bool monitorAnswers(uint16_t serial) {
  // The leading carriage return ends whatever half line an earlier client left in the monitor, so
  // that "bogus" is read as a line of its own. Each attempt makes a new connection.
  for (int attempt = 0; attempt < 3; ++attempt) {  // the previous client may still be leaving
    LoopbackClient c(serial);
    if (!c.connected() || !c.send("\rbogus\r")) continue;
    if (c.waitFor("wat? bogus", milliseconds(20000))) return true;
  }
  return false;
}

// A serial client that keeps typing, a byte at a time, into a run paced to
// the wall clock with the history on (as the debugger, the window and the
// terminal have it): each byte is a change from outside, which the history
// keeps within its bound, counting all it holds.
TEST(Hostile, ASerialClientTypingIntoARunWithItsHistoryStaysWithinTheHistorysBound) {
  const auto dir = scratchDir("hostile-typing");
  const uint16_t serialPort = freePort();
  uint16_t gdbPort = freePort();
  while (gdbPort == serialPort) gdbPort = freePort();
  BackgroundSim sim({"--headless", "--speed", "1", "--serial", "tcp:" + std::to_string(serialPort), "--gdb",
                     std::to_string(gdbPort)},
                    dir);
  ASSERT_TRUE(sim.waitForErr("gdb stub on", milliseconds(5000))) << sim.err();
  const long before = sim.peakMemoryKb();
  {
    LoopbackClient c(serialPort);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end && c.send("x")) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  ASSERT_TRUE(sim.running()) << sim.err().substr(0, 2000);
  // The line takes half a minute to carry what came; the debugger answers at once.
  LoopbackClient gdb(gdbPort);
  EXPECT_NE(gdb.exchange(frame("?"), frame("S05")).find(frame("S05")), std::string::npos);
  EXPECT_LT(sim.peakMemoryKb(), kMemoryLimitKb);
  EXPECT_LT(sim.peakMemoryKb() - before, kGrowthLimitKb) << "grew from " << before << " KB";
  sim.stop();
  EXPECT_EQ(sim.waitExit(milliseconds(5000)), 0);
}

TEST(Hostile, ClientsThatLeaveFloodOrNeverReadLeaveTheEmulatorAnswering) {
  const auto dir = scratchDir("hostile-clients");
  const uint16_t serialPort = freePort();
  uint16_t gdbPort = freePort();
  while (gdbPort == serialPort) gdbPort = freePort();
  BackgroundSim sim(
      {"--headless", "--serial", "tcp:" + std::to_string(serialPort), "--gdb", std::to_string(gdbPort)}, dir);
  ASSERT_TRUE(sim.waitForErr("gdb stub on", milliseconds(5000))) << sim.err();
  ASSERT_TRUE(monitorAnswers(serialPort)) << "the monitor before anything hostile";

  const Hostile cases[] = {
      {"serial clients that type a command and leave at once",
       [](uint16_t serial, uint16_t) {
         for (int i = 0; i < 20; ++i) {
           LoopbackClient c(serial);
           c.send("D\r");
         }
       }},
      {"a serial client that floods 64 MiB",
       [](uint16_t serial, uint16_t) {
         LoopbackClient c(serial);
         const std::string chunk(1 << 20, 'x');
         for (int i = 0; i < 64 && c.send(chunk);) ++i;
       }},
      {"a serial client that asks for output and never reads it",
       [&sim](uint16_t serial, uint16_t) {
         LoopbackClient c(serial, 1024);
         c.send("d m 0 ffff\r");
         EXPECT_TRUE(
             sim.waitForErr("serial client on tcp port " + std::to_string(serial) + " does not read: dropped",
                            milliseconds(60000)));
       }},
      {"a debugger that sends 2000 memory reads and reads no answer",
       [&sim](uint16_t, uint16_t gdb) {
         LoopbackClient c(gdb, 4096);
         std::string reads;
         for (int i = 0; i < 2000; ++i) reads += frame("m80000000,7f0");
         c.send(reads);
         EXPECT_TRUE(sim.waitForErr("the debugger does not read its answers: dropped", milliseconds(20000)));
       }},
      {"a debugger that sets 600,000 breakpoints and 100 watchpoints, removes 200,000 and leaves",
       [](uint16_t, uint16_t gdb) {
         // In batches, each ended by a question whose answer says the stub got through it.
         auto points = [](LoopbackClient& c, const std::string& op, uint32_t count) {
           constexpr uint32_t kBatch = 5000;
           for (uint32_t first = 0; first < count; first += kBatch) {
             std::string packets;
             for (uint32_t i = first; i < std::min(count, first + kBatch); ++i) {
               char address[16];
               std::snprintf(address, sizeof address, "%x", 0x80000000u + 4 * i);
               packets += frame(op + address + ",4");
             }
             if (!c.send(packets + frame("?")) || !c.waitFor(frame("S05"), milliseconds(20000))) return false;
           }
           return true;
         };
         LoopbackClient c(gdb);
         ASSERT_TRUE(points(c, "Z0,", 600000));
         EXPECT_NE(c.exchange(frame("Z0,90000000,4"), frame("E03")).find(frame("E03")), std::string::npos)
             << "a breakpoint past the bound is refused";
         for (int i = 0; i < 100; ++i) {
           const std::string expected = frame(i < 64 ? "OK" : "E03");
           const std::string reply = c.exchange(frame("Z2,4000" + std::to_string(1000 + i) + ",4"), expected);
           EXPECT_NE(reply.find(expected), std::string::npos) << "watchpoint " << i << ": " << reply;
         }
         ASSERT_TRUE(points(c, "z0,", 200000));
         ASSERT_TRUE(points(c, "Z0,", 4096));  // all set again, then gone without a word
       }},
      {"a debugger that sends a 200 MiB packet without its end",
       [](uint16_t, uint16_t gdb) {
         LoopbackClient c(gdb);
         ASSERT_TRUE(c.send("$"));
         const std::string chunk(1 << 20, 'a');
         for (int i = 0; i < 200; ++i) ASSERT_TRUE(c.send(chunk)) << i;
         ASSERT_TRUE(c.send(frame("?")));
         EXPECT_TRUE(c.waitFor(frame("S05"), milliseconds(20000))) << "the stub answers the next packet";
         c.send(frame("D"));
         EXPECT_TRUE(c.waitFor(frame("OK"), milliseconds(5000)));
       }},
  };
  for (const Hostile& c : cases) {
    SCOPED_TRACE(c.what);
    const auto start = std::chrono::steady_clock::now();
    const long before = sim.peakMemoryKb();
    c.act(serialPort, gdbPort);
    ASSERT_TRUE(sim.running()) << sim.err().substr(0, 2000);
    EXPECT_TRUE(monitorAnswers(serialPort));
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(took, 60.0);
    EXPECT_LT(sim.peakMemoryKb(), kMemoryLimitKb);
    EXPECT_LT(sim.peakMemoryKb() - before, kGrowthLimitKb) << "what the client sent is not kept";
  }
  sim.stop();
  EXPECT_EQ(sim.waitExit(milliseconds(5000)), 0);
  EXPECT_LT(sim.peakMemoryKb(), kMemoryLimitKb);
}

}  // namespace
}  // namespace dorbo::testing
