// The observers of a run that the board's trace categories ask for (fault,
// firmware). Nothing is attached for a category that is off, so it costs
// nothing; attach after the images are loaded, since they read the symbols
// and the application headers.
#pragma once
#include <memory>

namespace dorbo::sim {
class Board;
}

namespace dorbo::sim::observe {

class Apps;
class FaultTrace;
class FirmwareTrace;

class Observers {
 public:
  explicit Observers(Board& board);
  ~Observers();
  Observers(const Observers&) = delete;
  Observers& operator=(const Observers&) = delete;

 private:
  std::unique_ptr<Apps> apps_;
  std::unique_ptr<FaultTrace> fault_;
  std::unique_ptr<FirmwareTrace> firmware_;
};

}  // namespace dorbo::sim::observe
