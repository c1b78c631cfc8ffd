// The event queue's two producers on the running firmware: the tick taken
// before every instruction of a user-mode post must neither lose nor double
// an event.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "FirmwareProbe.h"

namespace {

using namespace probe;

constexpr unsigned TimerChannel = 4;
constexpr uint32_t T0MCR = 0xE0004014;
constexpr uint16_t UserEvent = 0x1234;
constexpr uint16_t FifthSecond = 5;
constexpr uint32_t Slots = 32;

struct Queue {
  uint32_t buffer, wz, rz;
};

std::vector<uint16_t> queued(Board& board, const Queue& q) {
  std::vector<uint16_t> out;
  for (uint32_t i = board.read16(q.rz); i != board.read16(q.wz); i = (i + 1) % Slots)
    out.push_back(board.read16(q.buffer + 2 * i));
  return out;
}

TEST(EventRace, TheTickBeforeAnyInstructionOfAUserPostLosesNothing) {
  auto board = bootToMainLoop();
  const Queue q{dorbo::testing::sym(*board, "EventBuffer"), dorbo::testing::sym(*board, "evWZ"),
                dorbo::testing::sym(*board, "evRZ")};
  const uint32_t ticks = dorbo::testing::sym(*board, "Ticks");
  // Only the injected ticks from now on.
  board->write32(T0MCR, 0);

  // Both ways user mode posts: Add_Event, and the main loop's key post, which
  // also says whether the event found room.
  for (const char* poster : {"Add_Event", "_ZN2ev4postEm"}) {
    SCOPED_TRACE(poster);
    const uint32_t post = code(dorbo::testing::sym(*board, poster));
    unsigned taken = 0;
    // Every halfword of the function: where no instruction starts, the tick never comes.
    for (uint32_t at = post; at < post + 0x80; at += 2) {
      SCOPED_TRACE(::testing::Message() << "tick before 0x" << std::hex << at);
      for (uint32_t start : {0u, 30u, 31u}) {  // empty queue, across the index wrap, and from the last slot
        write16(*board, q.rz, static_cast<uint16_t>(start));
        write16(*board, q.wz, static_cast<uint16_t>(start));
        board->write32(ticks, 19);  // the next tick posts event 5
        board->injectInterruptBefore(at, TimerChannel);
        // A tick held off by the post is taken as soon as the post lets it in,
        // before the call returns.
        dorbo::testing::callFn(*board, poster, {UserEvent});
        if (board->read32(ticks) == 19) continue;  // not an instruction of this call
        ++taken;
        std::vector<uint16_t> got = queued(*board, q);
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, (std::vector<uint16_t>{FifthSecond, UserEvent})) << "queue from slot " << start;
      }
    }
    std::printf("%s: tick taken before %u instructions of the post (three queue positions each)\n", poster,
                taken / 3);
    EXPECT_GE(taken, 3 * 10u) << "the tick was taken at too few places";
  }
}

TEST(EventRace, WithOneSlotLeftTheFirstOfTheTwoPostsGetsIt) {
  auto board = bootToMainLoop();
  const Queue q{dorbo::testing::sym(*board, "EventBuffer"), dorbo::testing::sym(*board, "evWZ"),
                dorbo::testing::sym(*board, "evRZ")};
  const uint32_t ticks = dorbo::testing::sym(*board, "Ticks");
  board->write32(T0MCR, 0);
  write16(*board, q.rz, 0);
  write16(*board, q.wz, 0);
  std::vector<uint16_t> posted;
  for (uint16_t e = 300; e < 300 + Slots - 2; ++e) {
    dorbo::testing::callFn(*board, "Add_Event", {e});
    posted.push_back(e);
  }
  // One slot left. The tick taken as the post begins fills it; the user's
  // event is then the one that a full queue drops.
  board->write32(ticks, 19);
  board->injectInterruptBefore(code(dorbo::testing::sym(*board, "Add_Event")), TimerChannel);
  dorbo::testing::callFn(*board, "Add_Event", {UserEvent});
  EXPECT_EQ(board->read32(ticks), 20u);
  posted.push_back(FifthSecond);
  EXPECT_EQ(queued(*board, q), posted);
}

}  // namespace
