// The serial line on a pseudo-terminal and on TCP, with real client programs
// (picocom, socat) typing a monitor command and reading its answer.
#include <gtest/gtest.h>

#include <regex>

#include "SimProcess.h"

namespace dorbo::testing {
namespace {

using std::chrono::milliseconds;

// The monitor's memory display of the firmware's name string.
constexpr const char* kCommand = "d m 40 5f\\r";
constexpr const char* kAnswer = "80000040:";

std::string typed(const std::string& client) {
  return "(sleep 1; printf '" + std::string(kCommand) + "'; sleep 1.5) | " + client;
}

TEST(SerialLine, StandardInputAndOutput) {
  const Outcome r = shell(typed(shellQuote(simPath()) + " --headless --speed 4 --run-for 6000"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("\r\nDorbo Base 0.02 (GCC)\r\n>", 0), 0u) << r.out;
  EXPECT_NE(r.out.find(kAnswer), std::string::npos) << r.out;
}

TEST(SerialLine, PseudoTerminalWithPicocom) {
  const auto dir = scratchDir("serial-pty");
  BackgroundSim sim({"--headless", "--serial", "pty", "--speed", "4"}, dir);
  ASSERT_TRUE(sim.waitForErr("serial line on /dev/", milliseconds(5000))) << sim.err();
  std::smatch m;
  const std::string err = sim.err();
  ASSERT_TRUE(std::regex_search(err, m, std::regex("serial line on (/dev/\\S+)")));
  const Outcome client = shell(typed("timeout 20 picocom -q -b 9600 -x 2500 " + shellQuote(m[1])));
  EXPECT_NE(client.out.find("d m 40 5f"), std::string::npos) << "the monitor echoes\n"
                                                             << client.out << client.err;
  EXPECT_NE(client.out.find(kAnswer), std::string::npos) << client.out;
  sim.stop();
  EXPECT_EQ(sim.waitExit(milliseconds(5000)), 0) << sim.err();
}

TEST(SerialLine, TcpOnLoopbackWithSocat) {
  const auto dir = scratchDir("serial-tcp");
  const uint16_t port = freePort();
  BackgroundSim sim({"--headless", "--serial", "tcp:" + std::to_string(port), "--speed", "4"}, dir);
  ASSERT_TRUE(sim.waitForErr("serial line on tcp 127.0.0.1:" + std::to_string(port), milliseconds(5000)))
      << sim.err();
  const Outcome listening = shell("ss -Hltn 'sport = :" + std::to_string(port) + "'");
  EXPECT_NE(listening.out.find("127.0.0.1:" + std::to_string(port)), std::string::npos) << listening.out;

  const std::string client = "timeout 20 socat - TCP:127.0.0.1:" + std::to_string(port);
  const Outcome first = shell(typed(client));
  EXPECT_NE(first.out.find(kAnswer), std::string::npos) << first.out << first.err;
  // The port takes the next client after the first has gone.
  const Outcome second = shell(typed(client));
  EXPECT_NE(second.out.find(kAnswer), std::string::npos) << second.out << second.err;
  sim.stop();
  EXPECT_EQ(sim.waitExit(milliseconds(5000)), 0) << sim.err();
}

// With ",wait" the CPU stays at reset until the other side is there: a
// headless run of half a virtual second, which would end at once, is still
// running a while later, and the first client reads the banner from its start.
TEST(SerialLine, WaitHoldsTheCpuUntilTheOtherSideIsThere) {
  struct Case {
    const char* name;
    std::string line;
    std::string announced;  // the announcement's start, up to what the client needs
    std::string client;     // reads until the run ends; {} is the pseudo-terminal's path
  };
  const uint16_t port = freePort();
  const Case cases[] = {
      {"tcp", "tcp:" + std::to_string(port) + ",wait", "serial line on tcp 127.0.0.1:" + std::to_string(port),
       "timeout 10 socat -u TCP:127.0.0.1:" + std::to_string(port) + " -"},
      {"pty", "pty,wait", "serial line on /dev/", "timeout 10 cat "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto dir = scratchDir(std::string("serial-wait-") + c.name);
    BackgroundSim sim({"--headless", "--serial", c.line, "--run-for", "500"}, dir);
    ASSERT_TRUE(sim.waitForErr(c.announced, milliseconds(5000))) << sim.err();
    EXPECT_NE(sim.err().find("(the CPU waits at reset until"), std::string::npos) << sim.err();
    EXPECT_EQ(sim.waitExit(milliseconds(1500)), -1) << "held, not run: " << sim.err();
    std::string client = c.client;
    if (c.line.starts_with("pty")) {
      std::smatch m;
      const std::string err = sim.err();
      ASSERT_TRUE(std::regex_search(err, m, std::regex("serial line on (/dev/\\S+)")));
      client += shellQuote(m[1]);
    }
    const Outcome read = shell(client);
    EXPECT_EQ(read.out.rfind("\r\nDorbo Base 0.02 (GCC)\r\n>", 0), 0u) << read.out << read.err;
    EXPECT_EQ(sim.waitExit(milliseconds(5000)), 0) << sim.err();
  }
}

}  // namespace
}  // namespace dorbo::testing
