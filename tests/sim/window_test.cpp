// The window front end under Xvfb: a screenshot of the window shows the LCD
// pixel for pixel and the drawn keypad; the PC keyboard's arrows and a click
// on the drawn OK key are the handheld's keys for the firmware.
#include <gtest/gtest.h>

#include <fstream>

#include "SimProcess.h"
#include "Xwd.h"
#include "board/Keypad.h"
#include "board/LcdImage.h"
#include "board/Png.h"
#include "session/Options.h"
#include "ui/WindowLayout.h"

namespace dorbo::testing {
namespace {

using sim::LcdImage;
using sim::RgbImage;
using sim::ui::WindowLayout;

constexpr unsigned kScale = sim::session::kDefaultWindowScale;
// The panel rows of the status widgets (battery, clock), which may change
// between the window's picture and the panel's at the end of the run.
constexpr unsigned kStatusRows = 16;

// Drops the first `rows` rows of pixels.
RgbImage below(RgbImage image, unsigned rows) {
  image.rgb.erase(image.rgb.begin(), image.rgb.begin() + 3 * static_cast<ptrdiff_t>(rows * image.width));
  image.height -= rows;
  return image;
}

// The part of a window screenshot where the layout puts the LCD.
RgbImage lcdRegion(const RgbImage& window, const WindowLayout& layout) {
  const auto r = layout.lcd();
  RgbImage out{static_cast<unsigned>(r.w), static_cast<unsigned>(r.h), {}};
  for (int y = r.y; y < r.y + r.h; ++y) {
    const auto row =
        window.rgb.begin() + 3 * (static_cast<size_t>(y) * window.width + static_cast<size_t>(r.x));
    out.rgb.insert(out.rgb.end(), row, row + 3 * r.w);
  }
  return out;
}

TEST(WindowFrontEnd, ShowsLcdAndKeypadAndTakesAClickOnOk) {
  const auto dir = scratchDir("window");
  const WindowLayout layout(kScale);
  const auto ok = layout.key(*sim::Keypad::position("ok"));
  const std::string shot = "xwd -silent -name dorbo-sim -out ";
  const std::string script =
      shellQuote(simPath()) + " --ui window --serial none --record " +
      shellQuote((dir / "rec.txt").string()) + " --screenshot " + shellQuote((dir / "final.png").string()) +
      " --scale " + std::to_string(kScale) + " " + shellQuote(firmwareElf()) +
      " & sim=$!\n"
      "sleep 5\n" +
      shot + shellQuote((dir / "menu.xwd").string()) + "\n" +
      "xdotool search --sync --name dorbo-sim mousemove --window %1 " + std::to_string(ok.x + ok.w / 2) +
      " " + std::to_string(ok.y + ok.h / 2) +
      "\n"
      "xdotool key Down; sleep 0.4; xdotool key Up; sleep 0.4\n"
      "xdotool click 1\n"
      "sleep 1.5\n" +
      shot + shellQuote((dir / "after.xwd").string()) + "\n" + "kill -TERM $sim; wait $sim; echo status $?\n";
  std::ofstream(dir / "drive.sh") << script;
  const Outcome r = shell("timeout 30 xvfb-run -a -s '-screen 0 1280x1024x24' sh " +
                          shellQuote((dir / "drive.sh").string()));
  EXPECT_NE(r.out.find("status 0"), std::string::npos) << r.out << r.err;

  const auto menu = readXwd((dir / "menu.xwd").string());
  const auto after = readXwd((dir / "after.xwd").string());
  ASSERT_TRUE(menu && after) << r.err;
  // For a look at them.
  sim::writePng((dir / "menu.png").string(), *menu);
  sim::writePng((dir / "after.png").string(), *after);
  ASSERT_EQ(menu->width, static_cast<unsigned>(layout.width()));
  ASSERT_EQ(menu->height, static_cast<unsigned>(layout.height()));

  // The keypad: every key's face in its colour, a corner away from its label.
  for (unsigned p = 0; p < sim::Keypad::kPositions; ++p) {
    const auto k = layout.key(p);
    const size_t at = 3 * (static_cast<size_t>(k.y + 3) * menu->width + static_cast<size_t>(k.x + 3));
    EXPECT_EQ(menu->rgb[at], 205) << "key " << p;
  }
  // The LCD: the window at the end shows exactly what the panel shows, pixel
  // for pixel at the scale.
  std::string why;
  const auto final = sim::readPng((dir / "final.png").string(), &why);
  ASSERT_TRUE(final.has_value()) << why;
  EXPECT_EQ(below(lcdRegion(*after, layout), kStatusRows * kScale), below(*final, kStatusRows * kScale));
  // The PC keyboard's arrows and the click on OK reached the keypad, and the
  // firmware acted on the click.
  const std::string rec = readFile(dir / "rec.txt");
  for (const char* line : {"press down\n", "release down\n", "press up\n", "release up\n"}) {
    EXPECT_NE(rec.find(line), std::string::npos) << line << rec;
  }
  EXPECT_NE(rec.find("press ok\n"), std::string::npos) << rec;
  EXPECT_NE(rec.find("release ok\n"), std::string::npos) << rec;
  EXPECT_NE(lcdRegion(*menu, layout), lcdRegion(*after, layout))
      << "OK on the main menu changes what it shows";
}

// A host key held holds its handheld key, a character key as much as an
// arrow: the recording shows each pressed for as long as the host key was
// down (a tap would hold it 100 ms).
TEST(WindowFrontEnd, AHostKeyHeldHoldsItsKey) {
  const auto dir = scratchDir("window-hold");
  const std::string script = shellQuote(simPath()) + " --ui window --serial none --record " +
                             shellQuote((dir / "rec.txt").string()) + " " + shellQuote(firmwareElf()) +
                             " & sim=$!\n"
                             "xdotool search --sync --name dorbo-sim >/dev/null; sleep 4\n"
                             "xdotool keydown 2; sleep 1; xdotool keyup 2; sleep 0.5\n"
                             "xdotool keydown Down; sleep 1; xdotool keyup Down; sleep 0.5\n"
                             "kill -TERM $sim; wait $sim; echo status $?\n";
  std::ofstream(dir / "drive.sh") << script;
  const Outcome r = shell("timeout 30 xvfb-run -a -s '-screen 0 1280x1024x24' sh " +
                          shellQuote((dir / "drive.sh").string()));
  EXPECT_NE(r.out.find("status 0"), std::string::npos) << r.out << r.err;
  const std::string rec = readFile(dir / "rec.txt");
  for (const std::string key : {"2", "down"}) {
    SCOPED_TRACE(key);
    const size_t press = rec.find("press " + key + "\n");
    const size_t release = rec.find("release " + key + "\n");
    ASSERT_NE(press, std::string::npos) << rec;
    ASSERT_NE(release, std::string::npos) << rec;
    // One wait between them: the time the key was held.
    const std::string between = rec.substr(press, release - press);
    const size_t wait = between.find("\nwait ");
    ASSERT_NE(wait, std::string::npos) << between;
    const double heldMs = std::stod(between.substr(wait + 6));
    EXPECT_GE(heldMs, 700) << between;
    EXPECT_EQ(between.find("press", wait), std::string::npos) << "one press: " << between;
  }
}

// The fault trace is on in the window: a faulting application's line on
// standard error, where the window was started.
TEST(WindowFrontEnd, SaysAFaultOnStandardErrorAsItHappens) {
  const auto dir = scratchDir("window-fault");
  std::ofstream(dir / "fault.txt") << "wait 3000\nkey down\nkey down\nkey down\nkey down\nkey ok\n"
                                      "wait 1500\nkey ok\nexpect \"wegen invalid Instruction\" 2000\n";
  const Outcome r = shell("timeout 30 xvfb-run -a -s '-screen 0 1280x1024x24' " + shellQuote(simPath()) +
                          " --ui window --serial none --speed 4 --run-for 6000 --app " +
                          shellQuote(buildDir() + "/sdk/apps/faulty/faulty-undefined.elf") + " --script " +
                          shellQuote((dir / "fault.txt").string()));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("ms] undefined instruction in user mode at dorbo_main (0x"), std::string::npos)
      << r.err;
}

// Without --ui the window opens where a display is, and nothing opens where
// there is neither a display nor a terminal (the serial line then goes to
// standard output).
TEST(WindowFrontEnd, IsTheDefaultWhereADisplayIs) {
  const Outcome withDisplay = shell("timeout 60 xvfb-run -a -s '-screen 0 1280x1024x24' sh -c '" + simPath() +
                                    " --serial none --run-for 3000 & xdotool search --sync --name dorbo-sim "
                                    ">/dev/null && echo window; wait'");
  EXPECT_NE(withDisplay.out.find("window"), std::string::npos) << withDisplay.out << withDisplay.err;

  const Outcome without =
      shell("env -u DISPLAY -u WAYLAND_DISPLAY " + shellQuote(simPath()) + " --run-for 500");
  EXPECT_EQ(without.status, 0) << without.err;
  EXPECT_EQ(without.out.rfind("\r\nDorbo Base 0.02 (GCC)", 0), 0u) << without.out;

  // A window asked for where none can be shown is bad usage, not a run without one.
  const Outcome asked = shell("env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER " +
                              shellQuote(simPath()) + " --ui window --run-for 500");
  EXPECT_EQ(asked.status, 2) << asked.err;
  EXPECT_NE(asked.err.find("cannot open a window"), std::string::npos) << asked.err;
}

// Holding F8 runs time backwards: a key pressed a moment ago is undone and
// the panel shows the menu as it was before it.
TEST(WindowFrontEnd, HoldingF8Rewinds) {
  const auto dir = scratchDir("window-rewind");
  const WindowLayout layout(kScale);
  const std::string shot = "xwd -silent -name dorbo-sim -out ";
  const std::string script = shellQuote(simPath()) + " --ui window --serial none --scale " +
                             std::to_string(kScale) + " " + shellQuote(firmwareElf()) +
                             " & sim=$!\n"
                             "sleep 5\n" +
                             shot + shellQuote((dir / "menu.xwd").string()) +
                             "\n"
                             "xdotool search --sync --name dorbo-sim windowfocus --sync %1\n"
                             "xdotool key Down; sleep 1\n" +
                             shot + shellQuote((dir / "down.xwd").string()) +
                             "\n"
                             "xdotool keydown F8; sleep 2; xdotool keyup F8; sleep 0.3\n" +
                             shot + shellQuote((dir / "rewound.xwd").string()) + "\n" +
                             "kill -TERM $sim; wait $sim; echo status $?\n";
  std::ofstream(dir / "drive.sh") << script;
  const Outcome r = shell("timeout 60 xvfb-run -a -s '-screen 0 1280x1024x24' sh " +
                          shellQuote((dir / "drive.sh").string()));
  EXPECT_NE(r.out.find("status 0"), std::string::npos) << r.out << r.err;
  const auto menu = readXwd((dir / "menu.xwd").string());
  const auto down = readXwd((dir / "down.xwd").string());
  const auto rewound = readXwd((dir / "rewound.xwd").string());
  ASSERT_TRUE(menu && down && rewound) << r.err;
  const unsigned statusRows = kStatusRows * kScale;
  const RgbImage before = below(lcdRegion(*menu, layout), statusRows);
  EXPECT_NE(below(lcdRegion(*down, layout), statusRows).rgb, before.rgb) << "Down moved the focus";
  EXPECT_EQ(below(lcdRegion(*rewound, layout), statusRows).rgb, before.rgb) << "the rewind undid it";
}

}  // namespace
}  // namespace dorbo::testing
