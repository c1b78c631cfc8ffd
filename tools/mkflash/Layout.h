// The bank images built from the images placed: the emulator's placement
// rules (board/Placement.h), with errors thrown for the command line.
#pragma once
#include <vector>

#include "Image.h"

namespace mkflash {

using namespace dorbo::sim::flash;  // the banks, addresses and header of the rules

class FlashLayout {
 public:
  // Each throws Error with a message naming the file when the image cannot
  // go where it says: outside a bank, misplaced header, overlap with another.
  void add(const Image& image);
  // One image per bank that holds anything, gaps filled with kErased.
  std::vector<BankImage> build() const { return layout_.build(); }

 private:
  Layout layout_;
};

}  // namespace mkflash
