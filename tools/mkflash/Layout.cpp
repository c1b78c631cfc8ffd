/*
 * Turns the emulator layout's refusal of an image into an Error.
 */
#include "Layout.h"

namespace mkflash {

void FlashLayout::add(const Image& image) {
  std::string why;
  if (!layout_.add(image, &why)) throw Error(why);
}

}  // namespace mkflash
