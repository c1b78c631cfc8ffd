// The trace category `firmware`: what the firmware drops or gives up on, as
// it happens, with the virtual time and what was running: an event dropped
// on a full queue, a key position dropped on a full key buffer, a serial put
// that timed out, and a received character lost to a receive overrun. It
// reads the firmware's own variables by the ELF's symbols at the functions
// that drop; what it finds no symbol for it says nothing about.
#pragma once
#include <memory>
#include <optional>
#include <vector>

#include "board/Board.h"
#include "observe/Calls.h"

namespace dorbo::sim::observe {

class Apps;

class FirmwareTrace : public RunObserver {
 public:
  FirmwareTrace(Board& board, const Apps& apps);
  ~FirmwareTrace() override;
  FirmwareTrace(const FirmwareTrace&) = delete;
  FirmwareTrace& operator=(const FirmwareTrace&) = delete;
  bool seesBlocks() const override { return false; }
  void serialOverrun() override;

 private:
  void log(const std::string& what, uint32_t caller);
  void eventPosted();
  void keyEntered();
  void putReturned();

  Board& board_;
  const Apps& apps_;
  std::vector<std::unique_ptr<Calls>> calls_;
  uint32_t putCaller_ = 0;
  uint8_t putCharacter_ = 0;
  bool observing_ = false;  // the firmware has symbols to name what it dropped
};

}  // namespace dorbo::sim::observe
