// Builds the headers and every inline wrapper under the strictest cast
// warnings a C++ application may use (see CMakeLists.txt), as C++14, the
// oldest standard the C++ layer takes.
#include <dorbo/dorbo.hpp>

namespace {
constexpr auto kDot = dorbo::picture<1, 1>("#");
}

uint32_t header_check(const Panel* p, CgRect* r) {
  dorbo_LocalToScreen(p, r);
  dorbo_CgFillRect(r, DORBO_MODE(DORBO_BLACK, DORBO_FONT_HELVETICA_12));
  kDot.drawAt(0, 0);
  const uint64_t keys = dorbo_TastenZustand();
  const CgFont* font = dorbo_Get_Font(DORBO_MODE_FONT(DORBO_FONT_SIMPLE_5X7));
  return static_cast<uint32_t>(keys & DORBO_KEYMASK(DORBO_KEYPOS_OK)) +
         static_cast<uint32_t>(dorbo_Get_dY(font)) + DORBO_MODE_COLOUR(dorbo::mode(dorbo::Colour::Black)) +
         dorbo_millis() + static_cast<uint32_t>(dorbo_GetSetMenu(p) != nullptr);
}
