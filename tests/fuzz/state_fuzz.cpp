// Board states crafted from a good one: the real firmware's state at its main
// menu, with fields of its blocks' sections overwritten and the checksum made
// to match, so that every edit reaches the blocks' own checks. A state is
// refused with one line and leaves the board as it was, or it loads and the
// board runs on from it, virtual time going forward.
//
// Each four bytes of the input are one edit: the section (low six bits) and
// how many bytes of it are overwritten (top two bits: 1, 2, 4 or 8), the
// offset within the section (two bytes, modulo its length), and the byte
// written into each of them.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "board/Board.h"
#include "board/StateFile.h"

namespace {

using namespace dorbo::sim;

using dorbo::fuzz::check;

constexpr Time kBootToMainMenu = 3500 * kPsPerMs;
constexpr Time kRunAfterLoad = 2 * kPsPerMs;
constexpr size_t kChecksumAt = 32;
constexpr size_t kEditBytes = 4;

struct Section {
  size_t at, size;  // of its contents, in the file
};

struct Base {
  Board board;
  std::vector<uint8_t> state;
  std::vector<Section> sections;

  Base() {
    std::string error;
    check(board.loadFirmware(DORBO_FIRMWARE_ELF, &error), "the firmware did not load:", error);
    board.powerOn();
    board.runFor(kBootToMainMenu);
    board.sendSerial("d m 0 ff\r");  // bytes on the line, a character on its way out
    board.runFor(3 * kPsPerMs);
    state = board.saveState();
    for (size_t at = statefile::kHeaderBytes; at < state.size();) {
      const size_t contents = at + 1 + state[at] + 4;
      const size_t size = state[contents - 4] | state[contents - 3] << 8 | state[contents - 2] << 16 |
                          size_t{state[contents - 1]} << 24;
      if (size) sections.push_back({contents, size});  // the blocks without a state have nothing to edit
      at = contents + size;
    }
  }
};

void reseal(std::vector<uint8_t>& f) {
  const uint64_t sum = statefile::hash(std::span<const uint8_t>(f).subspan(statefile::kHeaderBytes));
  for (unsigned i = 0; i < 8; ++i) f[kChecksumAt + i] = static_cast<uint8_t>(sum >> (8 * i));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Base base;
  Board& board = base.board;
  check(board.loadState(base.state), "the good state did not load");

  std::vector<uint8_t> file = base.state;
  for (size_t i = 0; i + kEditBytes <= size; i += kEditBytes) {
    const Section& s = base.sections[(data[i] & 0x3F) % base.sections.size()];
    const size_t width = size_t{1} << (data[i] >> 6);
    const size_t offset = (data[i + 1] | data[i + 2] << 8) % s.size;
    for (size_t k = offset; k < std::min(s.size, offset + width); ++k) file[s.at + k] = data[i + 3];
  }
  reseal(file);

  std::string error;
  if (!board.loadState(file, &error)) {
    check(!error.empty() && error.find('\n') == std::string::npos, "refused without one line:", error);
    check(board.saveState() == base.state, "a refused state changed the board:", error);
    return 0;
  }
  const Time loaded = board.now();
  board.runFor(kRunAfterLoad);
  check(board.now() >= loaded + kRunAfterLoad || !board.haltReason().empty(),
        "virtual time stood still after a load");
  return 0;
}
