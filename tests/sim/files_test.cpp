// A file written whole clears what writers of the same file left when they
// were killed on their way, and nothing else: not a live writer's temporary
// file, nor another file's, nor a name that only looks like one.
#include "core/Files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace dorbo::testing {
namespace {

namespace fs = std::filesystem;

void put(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A process that has ended and been reaped: its number names no process.
pid_t endedProcess() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  return child;
}

TEST(Files, AWholeWriteRemovesOnlyTheTemporaryFilesOfEndedWritersOfItsTarget) {
  const fs::path dir = fs::temp_directory_path() / ("dorbo-files-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const pid_t live = fork();
  if (live == 0) {
    pause();
    _exit(0);
  }
  const std::string ended = std::to_string(endedProcess());
  const fs::path target = dir / "lcd.png";
  put(target, "old");
  const fs::path killed = dir / (".lcd.png." + ended + ".0.tmp");
  const std::vector<fs::path> kept = {
      dir / (".lcd.png." + std::to_string(live) + ".0.tmp"),  // a writer that still runs
      dir / (".menu.state." + ended + ".0.tmp"),              // another file's
      dir / ".lcd.png.x1.0.tmp",                              // no process number
      dir / (".lcd.png." + ended + ".tmp"),                   // no serial number
  };
  put(killed, "half");
  for (const fs::path& p : kept) put(p, "keep");

  std::string why;
  ASSERT_TRUE(sim::writeFileWhole(target.string(), "new", &why)) << why;
  EXPECT_EQ(contents(target), "new");
  EXPECT_FALSE(fs::exists(killed)) << "an ended writer's temporary file is removed";
  for (const fs::path& p : kept) EXPECT_TRUE(fs::exists(p)) << p;

  kill(live, SIGKILL);
  waitpid(live, nullptr, 0);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace dorbo::testing
