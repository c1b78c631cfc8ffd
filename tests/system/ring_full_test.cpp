// The transmit ring filled inside one service call on the real image: an
// application's V24_StrOut of 300 characters. With IRQ masked for the call
// nothing drains the ring, so 255 characters fit, the 255th and each one
// after it waits out the driver's time-out, and the ones that still find the
// ring full are dropped; the 255 go out when the call returns.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "app_launch.h"

namespace dorbo::testing {
namespace {

constexpr int32_t kLength = PROBE_STROUT_MAX;
constexpr unsigned kTimeoutsOfTheFirst = 1;                      // the 255th character's wait
constexpr unsigned kTimeouts = 1 + (kLength - PROBE_RING_ROOM);  // ... and one for each dropped one
constexpr double kTolerance = 0.02;

std::string sent(int32_t length) {
  std::string s;
  for (int32_t i = 0; i < length; ++i) s.push_back(PROBE_STROUT_CHAR(i));
  return s;
}

TEST(RingFull, AServiceCallPutting300CharactersSends255AndWaitsOutEachFurtherOne) {
  // 46 time-outs of 2,000,000 polls each (37 cycles a poll at the device's
  // pace: 2.47 s a time-out, 113 s in all): without the stack guard.
  Handheld h({probePath(0)}, StackGuard::Off);
  h.openAppFinder();
  h.request(PROBE_STROUT, kLength);
  h.board().takeSerialOutput();
  ASSERT_TRUE(h.startProbe());
  ASSERT_TRUE(h.runUntilProbe(PROBE_DONE, 300'000 * kMs));
  // Both calls: the ring's 255 characters and nothing of the rest.
  EXPECT_EQ(h.board().takeSerialOutput(), sent(PROBE_RING_ROOM) + sent(PROBE_RING_ROOM));
  const ProbeMailbox m = h.mailbox();
  const double perTimeout = double(m.strOutMs[0]) / kTimeoutsOfTheFirst;
  std::printf("one time-out: %u ms; 300 characters: %u ms\n", m.strOutMs[0], m.strOutMs[1]);
  EXPECT_GT(perTimeout, 0.0);
  EXPECT_NEAR(double(m.strOutMs[1]), kTimeouts * perTimeout, kTimeouts * perTimeout * kTolerance);
}

}  // namespace
}  // namespace dorbo::testing
