// Shorthands for writing the constant panel trees of the built-in screens.
#pragma once
#include "menu/menu.h"

namespace records {

constexpr uint32_t Widget = 0x00;
constexpr uint32_t Button = panel::FOCUSABLE | panel::CENTRED;  // light outline, centred caption
constexpr uint32_t ScreenRoot = panel::SOLID;                   // filled with white
constexpr uint32_t List = panel::FOCUSABLE | panel::SOLID;
constexpr uint32_t ResultView = panel::FRAMED;

constexpr CgRect FullScreen = {0, 0, gdi::Width - 1, gdi::Height - 1};

// A button's data is its caption; the record never writes through it.
constexpr void* caption(const char* s) { return const_cast<char*>(s); }
constexpr void* focus(const Panel** var) { return static_cast<void*>(var); }

}  // namespace records
