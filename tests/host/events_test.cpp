// Event queue: capacity, order, index wrap, overflow, and the masking of the
// tick's VIC channel that keeps a user-mode post and the tick apart.
#include "startup/Events.h"

#include <gtest/gtest.h>

#include <vector>

#include "FakeChip.h"
#include "chip/lpc2220.h"

namespace {

constexpr uint32_t TimerBit = 1u << lpc::VIC_CH_TIMER0;
constexpr unsigned Capacity = ev::QueueSlots - 1;

class EventQueue : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::chip().reset();
    fake::chip().poke(lpc::VICIntEnable, TimerBit);
    Event_Init();
  }

  static std::vector<uint16_t> drain() {
    std::vector<uint16_t> out;
    while (Event_avail()) out.push_back(Get_Event());
    return out;
  }

  // Moves both indices to `slot` with the queue empty, as after that many posts and takes.
  static void startAt(unsigned slot) {
    for (unsigned i = 0; i < slot; ++i) {
      Add_Event(1);
      Get_Event();
    }
    ASSERT_EQ(evWZ, slot);
    ASSERT_EQ(evRZ, slot);
  }
};

TEST_F(EventQueue, InitEmptiesTheQueue) {
  Add_Event(ev::Redraw);
  Add_Event(ev::Second);
  Event_Init();
  EXPECT_EQ(Event_avail(), 0);
  EXPECT_EQ(Get_Event(), ev::None);
  EXPECT_EQ(Get_Event(), ev::None);  // an empty take changes nothing
  Add_Event(ev::OpenAppFinder);
  EXPECT_EQ(drain(), std::vector<uint16_t>{ev::OpenAppFinder});
}

TEST_F(EventQueue, HoldsThirtyOneInOrderAndDropsFurtherPosts) {
  // From every start slot, so that the full ring also sits across the wrap.
  for (unsigned start = 0; start < ev::QueueSlots; ++start) {
    SCOPED_TRACE(start);
    Event_Init();
    startAt(start);
    std::vector<uint16_t> posted;
    for (unsigned i = 0; i < Capacity; ++i) {
      posted.push_back(static_cast<uint16_t>(300 + i));
      Add_Event(posted.back());
    }
    Add_Event(999);  // 32nd: full, dropped
    Add_Event(998);
    EXPECT_EQ(drain(), posted);
    Add_Event(ev::Second);  // room again after draining
    EXPECT_EQ(drain(), std::vector<uint16_t>{ev::Second});
  }
}

TEST_F(EventQueue, InterleavedPostsAndTakesWrapTheIndices) {
  // 100 rounds of three posts and three takes: indices pass 31 -> 0 many times.
  uint16_t next = 1;
  uint16_t expected = 1;
  for (int round = 0; round < 100; ++round) {
    for (int i = 0; i < 3; ++i) Add_Event(next++);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(Get_Event(), expected++);
    ASSERT_LT(evWZ, ev::QueueSlots);
    ASSERT_LT(evRZ, ev::QueueSlots);
  }
  EXPECT_EQ(Event_avail(), 0);
}

TEST_F(EventQueue, StoresTheLowSixteenBits) {
  Add_Event(0x12345);
  Add_Event(ev::KeyBase + 121);
  EXPECT_EQ(drain(), (std::vector<uint16_t>{0x2345, 377}));
}

TEST_F(EventQueue, PostMasksTheTickChannelAndRestoresIt) {
  fake::chip().clearLog();
  Add_Event(ev::KeyOk);
  EXPECT_EQ(fake::chip().writesTo(lpc::VICIntEnClr),
            (std::vector<fake::Access>{{true, lpc::VICIntEnClr, TimerBit, 4}}));
  EXPECT_EQ(fake::chip().writesTo(lpc::VICIntEnable),
            (std::vector<fake::Access>{{true, lpc::VICIntEnable, TimerBit, 4}}));
}

TEST_F(EventQueue, PostLeavesADisabledTickDisabled) {
  fake::chip().poke(lpc::VICIntEnable, 1u << lpc::VIC_CH_UART0);
  fake::chip().clearLog();
  Add_Event(ev::KeyOk);
  EXPECT_TRUE(fake::chip().writesTo(lpc::VICIntEnable).empty());
}

TEST_F(EventQueue, PostIsMaskedEvenWhenTheQueueIsFull) {
  for (unsigned i = 0; i < Capacity; ++i) Add_Event(ev::FifthSecond);
  fake::chip().clearLog();
  Add_Event(ev::KeyOk);
  EXPECT_EQ(fake::chip().writesTo(lpc::VICIntEnClr).size(), 1u);
  EXPECT_EQ(fake::chip().writesTo(lpc::VICIntEnable).size(), 1u);
}

// A small model of the VIC for the timer channel: a tick that falls due while
// the channel is masked is taken the moment it is enabled again, as the
// interrupt handler would, posting its own event from inside the user post.
TEST_F(EventQueue, TickDueDuringAUserPostComesAfterIt) {
  struct VicModel {
    bool enabled = true;
    bool pending = false;
    bool raised = false;
    bool maskedWhenRaised = false;
  } vic;
  fake::chip().onWrite(lpc::VICIntEnClr, [&](uint32_t, uint32_t v, unsigned) {
    if (v & TimerBit) vic.enabled = false;
    if (!vic.raised) {  // the tick falls due right after the user post masked it
      vic.raised = vic.pending = true;
      vic.maskedWhenRaised = !vic.enabled;
    }
    return true;
  });
  fake::chip().onRead(lpc::VICIntEnable, [&](uint32_t, unsigned) -> std::optional<uint32_t> {
    return vic.enabled ? TimerBit : 0;
  });
  fake::chip().onWrite(lpc::VICIntEnable, [&](uint32_t, uint32_t v, unsigned) {
    if (v & TimerBit) vic.enabled = true;
    if (vic.enabled && vic.pending) {
      vic.pending = false;
      Add_Event(ev::FifthSecond);  // the handler's post, nested in the user post's restore
    }
    return true;
  });

  Add_Event(ev::KeyOk);

  EXPECT_EQ(drain(), (std::vector<uint16_t>{ev::KeyOk, ev::FifthSecond}));
  EXPECT_TRUE(vic.maskedWhenRaised);
  EXPECT_TRUE(vic.enabled);
}

}  // namespace
