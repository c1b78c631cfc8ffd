// --video and the scripts' video-start/video-stop as a viewer sees the file:
// decoded with giflib, each frame at its place in time is the picture the
// script's screenshot took at that moment, frames come only with changes,
// on the 20 ms grid, and the same run gives the same file.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <optional>
#include <vector>

#include "SimProcess.h"
#include "board/LcdImage.h"
#include "board/Png.h"

namespace dorbo::testing {
namespace {

namespace fs = std::filesystem;
using sim::LcdImage;
using sim::RgbImage;

struct Frame {
  unsigned startCs = 0;  // hundredths of a second since the recording began
  unsigned delayCs = 0;
  RgbImage picture;
};

// Every frame of a GIF with its time, through giflib's own decoder.
std::vector<Frame> decode(const fs::path& path, std::string* error) {
  int code = 0;
  GifFileType* gif = DGifOpenFileName(path.c_str(), &code);
  if (!gif) {
    *error = GifErrorString(code);
    return {};
  }
  std::vector<Frame> frames;
  if (DGifSlurp(gif) != GIF_OK) {
    *error = GifErrorString(gif->Error);
  } else {
    unsigned at = 0;
    for (int i = 0; i < gif->ImageCount; ++i) {
      const SavedImage& image = gif->SavedImages[i];
      GraphicsControlBlock gcb{};
      DGifSavedExtensionToGCB(gif, i, &gcb);
      const ColorMapObject* map = image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
      Frame f{at, static_cast<unsigned>(gcb.DelayTime), {}};
      f.picture.width = static_cast<unsigned>(image.ImageDesc.Width);
      f.picture.height = static_cast<unsigned>(image.ImageDesc.Height);
      for (size_t p = 0; p < size_t{f.picture.width} * f.picture.height; ++p) {
        const GifColorType c = map->Colors[image.RasterBits[p]];
        f.picture.rgb.insert(f.picture.rgb.end(), {c.Red, c.Green, c.Blue});
      }
      at += f.delayCs;
      frames.push_back(std::move(f));
    }
  }
  DGifCloseFile(gif, &code);
  return frames;
}

// The frame on show `ms` after the recording began.
const Frame* frameAt(const std::vector<Frame>& frames, unsigned ms) {
  const Frame* shown = nullptr;
  for (const Frame& f : frames)
    if (f.startCs * 10 <= ms) shown = &f;
  return shown;
}

// A walk through the menus with a screenshot after each step: the boot, the
// focus moving down (a screenshot every 20 ms while the key is down and the
// menu redraws), a screen opened (every 20 ms again) and left.
struct Step {
  std::string command;  // what the script does before the screenshot
  unsigned takes;       // its virtual milliseconds
};

std::vector<Step> walk() {
  std::vector<Step> steps = {{"wait 3500", 3500}, {"press down", 0}};
  for (int i = 0; i < 10; ++i) steps.push_back({"wait 20", 20});
  steps.push_back({"release down\nwait 300", 300});
  steps.push_back({"press ok", 0});
  for (int i = 0; i < 15; ++i) steps.push_back({"wait 20", 20});
  steps.push_back({"release ok\nwait 600", 600});
  steps.push_back({"key back\nwait 600", 800});
  return steps;
}

struct Walk {
  fs::path dir;
  std::vector<unsigned> moments;  // of the screenshots, since video-start
  unsigned endsAt = 0;            // video-stop
};

Walk writeWalk(const std::string& name, bool fromScript) {
  Walk w{scratchDir(name), {}, 0};
  std::ofstream script(w.dir / "walk.txt");
  if (fromScript) script << "video-start walk.gif\n";
  unsigned t = 0;
  for (const Step& step : walk()) {
    script << step.command << "\nscreenshot shot" << w.moments.size() << ".png\n";
    t += step.takes;
    w.moments.push_back(t);
  }
  script << "wait 200\n";
  w.endsAt = t + 200;
  if (fromScript) script << "video-stop\n";
  return w;
}

Outcome runWalk(const Walk& w, std::vector<std::string> more = {}) {
  std::vector<std::string> args = {"--headless", "--serial", "none", "--script",
                                   (w.dir / "walk.txt").string()};
  args.insert(args.end(), more.begin(), more.end());
  return runSim(args, "/dev/null", w.dir);
}

TEST(Video, EachFrameIsWhatTheScreenshotShowsAtItsMoment) {
  for (const bool fromScript : {true, false}) {
    const Walk w = writeWalk(fromScript ? "video-script" : "video-option", fromScript);
    const Outcome r = fromScript ? runWalk(w) : runWalk(w, {"--video", "walk.gif"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string error;
    const std::vector<Frame> frames = decode(w.dir / "walk.gif", &error);
    ASSERT_GT(frames.size(), 3u) << error << ": a frame for each change";

    for (size_t i = 0; i < w.moments.size(); ++i) {
      const auto shot = sim::readPng((w.dir / ("shot" + std::to_string(i) + ".png")).string(), &error);
      ASSERT_TRUE(shot) << error;
      const Frame* f = frameAt(frames, w.moments[i]);
      ASSERT_NE(f, nullptr) << w.moments[i];
      EXPECT_TRUE(f->picture == *shot) << (fromScript ? "video-start" : "--video") << ": the frame at "
                                       << w.moments[i] << " ms is not the screenshot " << i;
    }
    // On the 20 ms grid, each frame another picture than the one before, and
    // the lengths add up to the recording (the option's runs to the end).
    unsigned total = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(frames[i].delayCs % 2, 0u) << "frame " << i << " lasts " << frames[i].delayCs << " cs";
      if (i > 0) {
        EXPECT_FALSE(frames[i].picture == frames[i - 1].picture) << "frame " << i << " repeats";
      }
      total += frames[i].delayCs;
    }
    EXPECT_EQ(total * 10, w.endsAt);
    for (const auto& entry : fs::directory_iterator(w.dir))
      EXPECT_NE(entry.path().filename().string().rfind(".walk.gif.", 0), 0u)
          << "a temporary file left: " << entry.path();
  }
}

TEST(Video, TheSameRunGivesTheSameFile) {
  const Walk w = writeWalk("video-same", true);
  ASSERT_EQ(runWalk(w).status, 0);
  const std::string first = readFile(w.dir / "walk.gif");
  ASSERT_EQ(runWalk(w).status, 0);
  EXPECT_FALSE(first.empty());
  EXPECT_TRUE(readFile(w.dir / "walk.gif") == first);
}

TEST(Video, RecordingsThatCannotBeMadeEndTheRunWithStatusTwo) {
  const auto dir = scratchDir("video-refused");
  const struct {
    const char* name;
    std::vector<std::string> args;
    const char* script;
    const char* says;
  } cases[] = {
      {"no directory", {"--video", "missing/x.gif"}, "wait 10\n", "no directory missing"},
      {"a directory", {"--video", "."}, "wait 10\n", "a directory"},
      {"script: no directory", {}, "video-start missing/x.gif\n", "missing/x.gif"},
      {"script: two at once", {}, "video-start a.gif\nvideo-start b.gif\n", "already"},
      {"script: --video and video-start", {"--video", "a.gif"}, "video-start b.gif\n", "already"},
  };
  for (const auto& c : cases) {
    std::ofstream(dir / "s.txt") << c.script;
    std::vector<std::string> args = {"--headless", "--serial", "none", "--script", (dir / "s.txt").string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome r = runSim(args, "/dev/null", dir);
    EXPECT_EQ(r.status, 2) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.name << ": " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.name << ": " << r.err;
  }
}

}  // namespace
}  // namespace dorbo::testing
