// The owned descriptor and the one loopback listener of the serial line and
// the debugger, against peers that come two at a time, leave, stop reading,
// and a port that another listener holds.
#include "io/Listener.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "SimProcess.h"
#include "core/Fd.h"
#include "core/Notices.h"

namespace dorbo::testing {
namespace {

using sim::Fd;
using sim::Notices;
using sim::io::Listener;
using std::chrono::milliseconds;

bool isOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

TEST(Fd, OwnsOneDescriptorAndClosesItOnce) {
  int raw[2];
  ASSERT_EQ(pipe(raw), 0);
  {
    Fd a(raw[0]);
    Fd b(std::move(a));
    EXPECT_FALSE(a);
    EXPECT_EQ(b.get(), raw[0]);
    Fd c;
    c = std::move(b);  // the moved-from ones close nothing
    EXPECT_TRUE(isOpen(raw[0]));
    c = Fd(raw[1]);  // a new one closes the old
    EXPECT_FALSE(isOpen(raw[0]));
    EXPECT_TRUE(isOpen(raw[1]));
    const int handed = c.release();
    EXPECT_FALSE(c);
    EXPECT_EQ(handed, raw[1]);
  }
  EXPECT_TRUE(isOpen(raw[1])) << "a released descriptor is its new owner's";
  Fd d(raw[1]);
  EXPECT_TRUE(d.close());
  EXPECT_FALSE(isOpen(raw[1]));
  EXPECT_TRUE(d.close()) << "holding none is no error";
  // Its number may now be another's: the owner that closed it does not close it again.
  int again[2];
  ASSERT_EQ(pipe(again), 0);
  { Fd gone(std::move(d)); }
  EXPECT_TRUE(isOpen(again[0]) && isOpen(again[1]));
  close(again[0]);
  close(again[1]);
}

// The listener's pollFd became readable within `limit`.
bool ready(const Listener& l, milliseconds limit = milliseconds(2000)) {
  pollfd p{l.pollFd(), POLLIN, 0};
  return poll(&p, 1, static_cast<int>(limit.count())) == 1;
}

// What the peer sent, once it has come (or the peer has gone).
std::string received(Listener& l) { return ready(l) ? l.receive(4096) : std::string(); }

struct Heard {
  std::vector<std::string> lines;
  Notices notices;
  Heard() {
    notices.setSink([this](std::string_view line) { lines.emplace_back(line); });
  }
};

Listener opened(const Heard& heard, Listener::Settings settings = {}) {
  std::string error;
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (auto l = Listener::open(freePort(), settings, heard.notices, &error)) return std::move(*l);
  }
  ADD_FAILURE() << error;
  std::abort();
}

TEST(Listener, APortInUseIsRefusedWithItsReason) {
  Heard heard;
  const Listener first = opened(heard);
  std::string error;
  EXPECT_FALSE(Listener::open(first.port(), {}, heard.notices, &error));
  EXPECT_EQ(error, "cannot listen on 127.0.0.1:" + std::to_string(first.port()) + ": Address already in use");
}

// As both front ends have it: the first peer keeps the line, the next waits
// (its bytes unread) until the first leaves, and is taken then. A peer that
// has gone is dropped, and writing to it does not end the process (SIGPIPE).
TEST(Listener, OnePeerAtATimeTheNextWaitsUntilItLeaves) {
  Heard heard;
  Listener l = opened(heard);
  EXPECT_TRUE(l.send("to nobody")) << "without a peer the bytes are dropped";
  auto first = std::make_unique<LoopbackClient>(l.port());
  ASSERT_TRUE(ready(l));
  ASSERT_TRUE(l.accept());
  EXPECT_TRUE(l.connected());
  auto second = std::make_unique<LoopbackClient>(l.port());
  ASSERT_TRUE(second->connected()) << "the next one waits in the queue";
  ASSERT_TRUE(second->send("second"));
  ASSERT_TRUE(first->send("first"));
  EXPECT_FALSE(l.accept()) << "one peer at a time";
  EXPECT_EQ(received(l), "first");
  ASSERT_TRUE(l.send("answer"));
  EXPECT_TRUE(first->waitFor("answer", milliseconds(2000)));

  first.reset();
  EXPECT_EQ(received(l), "");
  EXPECT_FALSE(l.connected()) << "a peer that has gone is dropped";
  ASSERT_TRUE(ready(l));
  ASSERT_TRUE(l.accept());
  EXPECT_EQ(received(l), "second");

  // The second goes too, and the listener writes on as if it had not seen it.
  second.reset();
  const std::string chunk(64 * 1024, 'x');
  bool sent = true;
  for (int i = 0; i < 100 && sent; ++i) sent = l.send(chunk);
  EXPECT_FALSE(sent) << "a peer that has gone takes no more";
  EXPECT_FALSE(l.connected());
  EXPECT_TRUE(heard.lines.empty()) << "a peer that leaves is no news";
}

// Out of descriptors, a waiting peer cannot be taken and the listener stays
// readable: it is left out of the wait for a while instead of waking it at
// once again and again, and the peer is taken once descriptors are free.
TEST(Listener, APeerThatCannotBeTakenForWantOfDescriptorsDoesNotKeepTheWaitBusy) {
  Heard heard;
  Listener l = opened(heard);
  LoopbackClient client(l.port());
  ASSERT_TRUE(ready(l));
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  // The lowest free descriptor is the next one opened: allow none above it.
  const int lowest = dup(0);
  ASSERT_GE(lowest, 0);
  close(lowest);
  rlimit tight = old;
  tight.rlim_cur = static_cast<rlim_t>(lowest);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  const bool taken = l.accept();
  const int errorSeen = errno;
  const int during = l.pollFd();
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
  EXPECT_FALSE(taken);
  EXPECT_EQ(errorSeen, EMFILE);
  EXPECT_EQ(during, -1) << "a listener that cannot take its peer is not waited on";
  EXPECT_FALSE(l.accept()) << "nor tried again while it rests";
  std::this_thread::sleep_for(Listener::kRestAfterFailedAccept + milliseconds(20));
  ASSERT_TRUE(ready(l)) << "after the rest the waiting peer is seen again";
  EXPECT_TRUE(l.accept());
  EXPECT_TRUE(l.connected());
}

// Neither the listener nor the kernel hold more than their bounds for a peer
// that does not read: past them it is dropped, and the notice says so.
TEST(Listener, APeerThatStopsReadingIsDroppedWithTheNotice) {
  Heard heard;
  constexpr size_t kBound = 16 * 1024;
  Listener l = opened(heard, {kBound, static_cast<int>(kBound), "the peer does not read: dropped"});
  LoopbackClient reader(l.port(), 4096);
  ASSERT_TRUE(ready(l));
  ASSERT_TRUE(l.accept());
  const std::string chunk(1024, 'y');
  size_t taken = 0;
  while (l.send(chunk)) {
    taken += chunk.size();
    ASSERT_LT(taken, 4 * 1024 * 1024u) << "never dropped";
  }
  EXPECT_FALSE(l.connected());
  EXPECT_EQ(heard.lines, std::vector<std::string>{"the peer does not read: dropped"});
  // What the listener, the kernel's two buffers and the reader's hold: a few times the bound.
  EXPECT_LT(taken, 32 * kBound);
  EXPECT_TRUE(l.send(chunk)) << "the next peer may come";
}

TEST(Notices, GoToTheirSinkElseStandardError) {
  Notices notices;
  ::testing::internal::CaptureStderr();
  notices.say("dorbo-sim: a line");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "dorbo-sim: a line\n");
  std::vector<std::string> lines;
  notices.setSink([&](std::string_view line) { lines.emplace_back(line); });
  ::testing::internal::CaptureStderr();
  notices.say("coverage: another");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(lines, std::vector<std::string>{"coverage: another"});
}

}  // namespace
}  // namespace dorbo::testing
