// A private tmux server for one test: a program in a pane of a given size,
// keys sent to it and the screen read back.
#pragma once
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "SimProcess.h"

namespace dorbo::testing {

class Tmux {
 public:
  Tmux(const std::string& command, unsigned columns, unsigned rows)
      : socket_("dorbo-test-" + std::to_string(getpid()) + "-" + std::to_string(counter()++)) {
    shell(base() + " new-session -d -x " + std::to_string(columns) + " -y " + std::to_string(rows) +
          " -e COLORTERM=truecolor " + shellQuote(command + "; echo EXITED $?; sleep 30"));
  }
  ~Tmux() { shell(base() + " kill-server"); }

  void keys(const std::string& tmuxKeys) { shell(base() + " send-keys -t 0 " + tmuxKeys); }
  // The pane's text; with colours as escapes when `colours`.
  std::string capture(bool colours = false) {
    return shell(base() + " capture-pane -p -t 0" + (colours ? " -e" : "")).out;
  }
  bool waitFor(const std::string& text, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (capture().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

 private:
  static int& counter() {
    static int n = 0;
    return n;
  }
  std::string base() const { return "tmux -L " + socket_; }
  std::string socket_;
};

}  // namespace dorbo::testing
