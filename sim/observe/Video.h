// The LCD as an animated GIF in virtual time: the panel is looked at every
// kFrameInterval of board time from the start of the recording, and each
// look that finds a picture other than the last one's begins a frame (so at
// most one frame per interval, none while the panel stands still). Each
// frame lasts until the next one; the file is the same for the same run.
// Eight colours: the four greys with the backlight off and on, as
// screenshots show them. One frame is held back until its length is known;
// the file is written beside its place and renamed there when it ends.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "board/LcdImage.h"
#include "core/Clock.h"

namespace dorbo::sim::observe {

class Video {
 public:
  static constexpr Time kFrameInterval = 20 * kPsPerMs;
  // GIF frame lengths count hundredths of a second.
  static constexpr Time kTick = 10 * kPsPerMs;

  Video();
  ~Video();  // a recording not ended is dropped with its temporary file

  // Records from board time `now` into `path` (at `scale` pixels per panel
  // pixel); false with *error when the file cannot be made.
  bool start(const std::string& path, unsigned scale, Time now, const LcdImage& lcd, std::string* error);
  bool recording() const { return file_ != nullptr; }
  const std::string& path() const { return path_; }
  // The board time of the next look at the panel.
  std::optional<Time> nextLook() const;
  // A look at the panel at `now` (at or after nextLook()); `changes` rises
  // whenever the panel may show something new, so that a still panel is
  // not compared.
  void look(Time now, uint64_t changes, bool backlight, const std::function<LcdImage()>& lcd);
  // Ends the recording at `now` and puts the file in its place; false with
  // *error when it could not be written.
  bool stop(Time now, std::string* error);

 private:
  struct File;
  void writeHeld(Time until);

  std::unique_ptr<File> file_;
  std::string path_;
  unsigned scale_ = 1;
  Time start_ = 0;
  Time nextLook_ = 0;
  uint64_t changes_ = 0;
  LcdImage held_;    // the frame not yet written
  Time heldAt_ = 0;  // when it began
};

}  // namespace dorbo::sim::observe
