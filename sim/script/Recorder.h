// Writes the inputs of a run as an emulator script: each input at its virtual
// time, with `wait` lines carrying the exact time between them, so that
// replaying the script repeats the run bit for bit.
#pragma once
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "core/Clock.h"

namespace dorbo::sim::script {

class Recorder {
 public:
  // False with *error when the file cannot be created. `images` (the images
  // the run loaded) goes into a comment: a replay needs the same ones.
  bool open(const std::string& path, const std::string& images, std::string* error);
  // One script command (without line end) that happened at virtual time `at`.
  void record(Time at, std::string_view command);
  // The run ended at `at`: the closing wait makes a replay last as long, and
  // the file is closed.
  void finish(Time at);
  // Why the script could not be written in full; empty while it could.
  const std::string& failure() const { return failure_; }

 private:
  void waitUntil(Time at);
  void check(bool written);

  struct Close {
    void operator()(std::FILE* f) const { std::fclose(f); }  // a run that ends early: its error unseen
  };
  std::unique_ptr<std::FILE, Close> file_;
  std::string path_;
  Time last_ = 0;
  std::string failure_;
};

}  // namespace dorbo::sim::script
