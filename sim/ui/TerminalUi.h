// The front end for a text terminal: the LCD in half blocks, the serial
// console beside or below it, a status line, and the keyboard as keypad (or,
// after Tab, as the serial console's keyboard).
#pragma once
#include <termios.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "session/FrontEnd.h"
#include "ui/ConsoleLog.h"
#include "ui/KeyMap.h"
#include "ui/TerminalPicture.h"

namespace dorbo::sim::ui {

using session::FrontEnd;
using session::Session;
using session::Status;

class TerminalUi : public FrontEnd {
 public:
  // nullptr with *error when standard input and output are not a terminal.
  static std::unique_ptr<FrontEnd> open(std::string* error);
  TerminalUi(const termios& saved, ColourMode mode);
  ~TerminalUi() override;

  int pollFd() const override;
  void handleInput(Session& session) override;
  void serialOutput(std::string_view bytes) override { console_.add(bytes); }
  // In the console (trace lines and start-up notices): standard error would
  // be drawn over.
  bool traceLine(std::string_view line) override {
    console_.note(line);
    return true;
  }
  void draw(Session& session, const Status& status) override;
  bool quitRequested() const override { return quit_; }

 private:
  void keypadInput(Session& session, std::string_view bytes);
  void act(Session& session, std::optional<Action> action);
  void consoleInput(Session& session, std::string_view bytes);

  termios saved_;
  ColourMode mode_;
  ConsoleLog console_;
  bool typingToSerial_ = false;
  bool quit_ = false;
  std::vector<std::string> lastFrame_;
  std::string lastNotice_;  // of the session, put into the console
  // The console has said what size gives a 1:1 picture.
  bool sizeHinted_ = false;
  // The picture is made again only when the panel or its size has changed.
  LcdImage pictureOf_;
  CellSize pictureSize_{0, 0};
  std::vector<std::string> picture_;
};

}  // namespace dorbo::sim::ui
