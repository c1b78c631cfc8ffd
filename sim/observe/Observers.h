// The observers of a run: those that the board's trace categories ask for
// (fault, firmware) and the coverage and the profile asked for by file name.
// Nothing is attached for what is off, so it costs nothing; attach after the
// images are loaded, since they read the symbols and the application headers.
#pragma once
#include <memory>
#include <string>

namespace dorbo::sim {
class Board;
}

namespace dorbo::sim::observe {

class Apps;
class FaultTrace;
class FirmwareTrace;
class Coverage;
class Profile;

class Observers {
 public:
  struct Files {
    std::string coverage;  // lcov tracefile the run adds its line counts to
    std::string profile;   // callgrind profile of the run
  };
  // An empty file name leaves that observer out.
  explicit Observers(Board& board, Files files = {});
  ~Observers();
  Observers(const Observers&) = delete;
  Observers& operator=(const Observers&) = delete;
  // Whether the files can take what the run gives them (the coverage file
  // must be a tracefile to add to); asked before the run.
  static bool usable(const Files& files, std::string* error);
  // Adds the coverage to its file and writes the profile: false when either
  // is lost.
  bool write(std::string* error) const;

 private:
  Board& board_;
  Files files_;
  std::unique_ptr<Apps> apps_;
  std::unique_ptr<FaultTrace> fault_;
  std::unique_ptr<FirmwareTrace> firmware_;
  std::unique_ptr<Coverage> coverage_;
  std::unique_ptr<Profile> profile_;
};

}  // namespace dorbo::sim::observe
