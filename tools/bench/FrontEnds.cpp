#include "FrontEnds.h"

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "board/Image.h"
#include "board/MemoryMap.h"

namespace dorbo::bench {
namespace {

namespace fs = std::filesystem;

constexpr unsigned kRunSeconds = 5;  // virtual, in the application
constexpr const char* kXvfb = "xvfb-run -a -s '-screen 0 1280x1024x24'";
// Up to the main menu, then into the app finder and the first application
// (the selftest, the only one installed), as the bench's headless runs do.
constexpr const char* kToMainMenu = "wait 4000\n";
constexpr const char* kStartFirstApp =
    "key down\nkey down\nkey down\nkey down\nkey ok\nwait 500\nkey ok\nwait 500\n";
constexpr uint32_t kUserMode = 0x10;
constexpr uint32_t kForever = 0xFFFFFFFF;      // iterations: more than any run holds
constexpr uint32_t kStoreBuffer = 0x4000A000;  // RAM the firmware leaves alone

std::string shellQuoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", v);
  return text;
}

struct Load {
  const char* name;
  std::string app;
  std::string start;  // the script lines from power-on to the application's start
};

struct FrontEnd {
  const char* name;
  const char* ui;
  bool inPty;  // run in a pseudo-terminal (script(1)), as the terminal front end needs one
};

constexpr FrontEnd kFrontEnds[] = {
    {"window (Xvfb)", "--ui window", false},
    {"terminal (a pseudo-terminal)", "--ui terminal", true},
    {"headless --trace fault", "--headless --trace fault", false},
};

// The wall seconds of one run of dorbo-sim with `script`; negative when it failed.
double wallSeconds(const std::string& simulator, const std::string& firmwareElf, const FrontEnd& f,
                   const Load& load, const fs::path& script) {
  std::string sim = shellQuoted(simulator) + " " + f.ui +
                    " --speed 1000000 --run-for 1 --serial none --app " + shellQuoted(load.app) +
                    " --script " + shellQuoted(script.string()) + " " + shellQuoted(firmwareElf);
  if (f.inPty) sim = "script -qfec " + shellQuoted(sim) + " /dev/null";
  if (std::string(f.ui).find("window") != std::string::npos) sim = std::string(kXvfb) + " " + sim;
  const auto start = std::chrono::steady_clock::now();
  const int status = std::system((sim + " </dev/null >/dev/null 2>&1").c_str());
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return status == 0 ? wall : -1;
}

}  // namespace

std::vector<FrontEndSpeed> measureFrontEnds(const std::string& simulator, const std::string& firmwareElf,
                                            const std::string& busyApp, const std::string& kernels) {
  std::string error;
  const auto image = sim::readImage(kernels, sim::map::kBank2, &error);
  const auto store = image ? image->symbols.value("kernel_store") : std::nullopt;
  if (!store) return {{"front ends", 0, kernels + ": no kernel_store (" + error + ")"}};
  char pattern[] = "/tmp/dorbo-bench-front-XXXXXX";
  const char* made = mkdtemp(pattern);
  if (!made) return {{"front ends", 0, "no temporary directory"}};
  const fs::path dir = made;

  // The store loop from the main menu on, in user mode, as the engine part
  // runs it on the board.
  const std::string toStoreLoop = std::string(kToMainMenu) + "set-register 16 " + hex(kUserMode) +
                                  "\nset-register 0 " + hex(kForever) + "\nset-register 1 " +
                                  hex(kStoreBuffer) + "\nset-register 15 " + hex(*store & ~1u) + "\n";
  const Load loads[] = {
      {"selftest application", busyApp, std::string(kToMainMenu) + kStartFirstApp},
      {"store loop (bench kernels)", kernels, toStoreLoop},
  };
  std::vector<FrontEndSpeed> results;
  for (const Load& load : loads) {
    const fs::path upTo = dir / "up-to.script", on = dir / "on.script";
    std::ofstream(upTo) << load.start;
    std::ofstream(on) << load.start << "wait " << kRunSeconds * 1000 << "\n";
    for (const FrontEnd& f : kFrontEnds) {
      FrontEndSpeed result{std::string(load.name) + ", " + f.name, 0, {}};
      const double before = wallSeconds(simulator, firmwareElf, f, load, upTo);
      const double all = wallSeconds(simulator, firmwareElf, f, load, on);
      if (before < 0 || all < 0) {
        result.problem = "dorbo-sim failed";
      } else if (all <= before) {
        result.problem = "the longer run took no longer";
      } else {
        result.speed = kRunSeconds / (all - before);
      }
      results.push_back(result);
    }
  }
  fs::remove_all(dir);
  return results;
}

}  // namespace dorbo::bench
