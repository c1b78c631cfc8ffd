// A GDB remote stub on a loopback TCP port: the ARM core's registers (with a
// target description), memory, breakpoints and watchpoints (GdbPoints),
// single step, continue, interrupt, detach, kill and monitor commands
// (GdbMonitor), and with a history reverse step and reverse continue (so
// reverse-stepi, -step, -next, -finish and -continue). The applications in
// flash are announced as shared libraries with their ELF files, so the
// debugger has their symbols without being told. One debugger at a time;
// while it holds the CPU the board's time stands still.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "debug/GdbMonitor.h"
#include "debug/GdbPoints.h"
#include "debug/GdbProtocol.h"
#include "io/Listener.h"

namespace dorbo::sim {
class Board;
enum class StopReason;
}  // namespace dorbo::sim

namespace dorbo::sim::debug {

class History;

class GdbStub {
 public:
  // holdAtReset: the CPU waits until the debugger continues it (a client
  // that leaves before it has sent a packet is no debugger: the CPU waits on).
  GdbStub(Board& board, io::Listener listener, bool holdAtReset);
  ~GdbStub();
  GdbStub(const GdbStub&) = delete;
  GdbStub& operator=(const GdbStub&) = delete;

  // nullptr with *error when the port cannot be opened. What the stub has to
  // say as the run goes (a debugger dropped) goes to the board's notices.
  static std::unique_ptr<GdbStub> open(Board& board, uint16_t port, bool holdAtReset, std::string* error);

  int pollFd() const { return listener_.pollFd(); }
  // Serves what the debugger sent (call when pollFd is readable).
  void service();
  // The CPU must not run now.
  bool holding() const { return holding_; }
  // The debugger asked to end the run.
  bool killed() const { return killed_; }
  // A run ended at a breakpoint or a watchpoint: the debugger hears of it and
  // the CPU stays.
  void breakpointHit();
  // What `monitor` commands act on; without, they answer that there is
  // nothing. The debugger's memory and register writes go through the same
  // inputs, so that a recording holds them.
  void setMonitor(GdbMonitor::Actions actions) {
    inputs_ = actions.inputs;
    monitor_.emplace(std::move(actions));
  }
  std::string announcement() const;
  // The run's history (owned by the caller), which the reverse packets go back in.
  void setHistory(History* history) { history_ = history; }

 private:
  void handle(const std::string& packet);
  std::string reply(const std::string& packet);
  std::string readRegisters() const;
  std::string writeRegisters(std::string_view hexRegs);
  std::string readMemory(std::string_view args);
  std::string writeMemory(std::string_view args);
  void setRegister(unsigned n, uint32_t value);
  std::string features(std::string_view args) const;
  std::string libraries(std::string_view args);
  std::string libraryList() const;
  std::string stopReply() const;
  void monitorCommand(std::string_view hexLine);
  void resume(bool singleStep);
  void reverse(bool singleStep);
  // The debugger's interrupt byte has come (and is taken).
  bool interruptWaiting();
  void send(const std::string& payload);
  void sendRaw(std::string_view bytes);
  void disconnect();
  // The debugger has gone: the board runs on, and nothing is left to stop it.
  void forget();

  Board& board_;
  io::Listener listener_;
  gdb::Framer framer_;
  bool holding_;
  bool awaitingDebugger_;  // held at reset and no debugger has spoken yet
  bool killed_ = false;
  GdbPoints points_{board_};
  std::optional<GdbMonitor> monitor_;
  script::Inputs* inputs_ = nullptr;
  History* history_ = nullptr;
  std::string libraryList_;  // made at the first chunk a debugger reads
};

}  // namespace dorbo::sim::debug
