// Image files of any content, from their bytes on disk through to the
// board's flash: each is loaded or refused with one line naming the file, and
// nothing an application or bank 2's image brings lands on the firmware.
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "board/Board.h"

namespace {

using namespace dorbo::sim;

using dorbo::fuzz::check;

// A file that lives for one input, so no run leaves files behind.
class TempFile {
 public:
  TempFile(const char* ending, const uint8_t* data, size_t size)
      : path_("/tmp/dorbo-placement-fuzz-" + std::to_string(::getpid()) + ending) {
    std::ofstream(path_, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  ~TempFile() { std::remove(path_.c_str()); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

constexpr size_t kFirmwareSize = 0x200;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Board board;
  static const std::vector<uint8_t> firmwareBytes = [] {
    std::vector<uint8_t> bytes(kFirmwareSize);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 13 + 7);
    return bytes;
  }();
  if (size == 0) return 0;
  // The first byte: what the file is given as, and its name's ending.
  enum Role { AsFirmware, AsApp, AsFlash2 };
  const Role role = static_cast<Role>(data[0] % 3);
  const TempFile firmware("-fw.bin", firmwareBytes.data(), firmwareBytes.size());
  const TempFile file((data[0] & 0x80) ? ".bin" : ".elf", data + 1, size - 1);
  const std::string& path = file.path();

  std::string error;
  check(board.loadFirmware(firmware.path(), &error), "the firmware did not load:", error);
  const std::vector<uint8_t> before = board.readBytes(map::kBank0, kFirmwareSize);
  check(before == firmwareBytes, "the firmware is not in bank 0");
  const bool loaded = role == AsFirmware ? board.loadFirmware(path, &error)
                      : role == AsApp    ? board.loadApp(path, &error)
                                         : board.loadFlash2(path, &error);
  if (!loaded) {
    check(!error.empty() && error.find('\n') == std::string::npos, "refused without one line:", error);
    check(error.find(path) != std::string::npos, "a refusal that does not name the file:", error);
    check(board.readBytes(map::kBank0, kFirmwareSize) == before, "a refused image changed the firmware");
  } else if (role != AsFirmware) {
    check(board.readBytes(map::kBank0, kFirmwareSize) == before, "an image landed on the firmware");
  }
  return 0;
}
