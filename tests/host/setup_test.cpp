// Hardware set-up: every register write, its width and its place in the order.
#include "startup/setup.h"

#include <gtest/gtest.h>

#include <vector>

#include "FakeChip.h"
#include "chip/lpc2220.h"
#include "startup/Startup.h"

// The start-up assembly has no host build; only the handler's address counts here.
extern "C" void IRQ_HandlerDummy(void) {}

namespace {

TEST(Setup, WritesEachRegisterOnceInOrderWithItsWidth) {
  fake::chip().reset();
  setup();
  const auto dummy = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&IRQ_HandlerDummy));
  const std::vector<fake::Access> expected = {
      {true, lpc::PINSEL0, 0x80058055, 4},
      {true, lpc::PINSEL1, 0x014000A8, 4},
      {true, lpc::VPBDIV, 2, 1},
      {true, lpc::SCS, 3, 1},
      {true, lpc::FIO0MASK, 0, 4},
      {true, lpc::FIO1MASK, 0, 4},
      {true, lpc::FIO0DIR, 0x000A0955, 4},
      {true, lpc::FIO0CLR, 0xFFFFFFFF, 4},
      {true, lpc::FIO0SET, 0x7BF5F37F, 4},
      {true, lpc::FIO1DIR, 0x08000003, 4},
      {true, lpc::FIO1CLR, 0xFFFFFFFF, 4},
      {true, lpc::FIO1SET, 0xFFFFFFFF, 4},
      {true, lpc::IO2DIR, 0x01FE0000, 4},
      {true, lpc::IO2CLR, 0xFFFFFFFF, 4},
      {true, lpc::IO2SET, 0, 4},
      {true, lpc::IO3DIR, 0xCF8FFFFF, 4},
      {true, lpc::IO3CLR, 0xFFFFFFFF, 4},
      {true, lpc::IO3SET, 0, 4},
      {true, lpc::VICDefVectAddr, dummy, 4},
      {true, lpc::ADCR, 0x002104FF, 4},
  };
  EXPECT_EQ(fake::chip().log(), expected);  // and it reads nothing
}

}  // namespace
