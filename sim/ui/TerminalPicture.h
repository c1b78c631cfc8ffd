// The LCD as terminal text: each character cell shows two pixels one above
// the other with the upper half block, its foreground the upper pixel and its
// background the lower, in true colour or the nearest of 256 colours.
#pragma once
#include <string>
#include <vector>

#include "board/LcdImage.h"

namespace dorbo::sim::ui {

enum class ColourMode { TrueColour, Palette256 };

// The mode the terminal announces through COLORTERM.
ColourMode detectColourMode();

// Size in cells of the largest picture of the panel that fits columns x rows,
// keeping its shape (a cell is two pixels high).
struct CellSize {
  unsigned columns;
  unsigned rows;
};
CellSize fitPicture(unsigned columns, unsigned rows);

// One string per row of cells, each with its colour escapes and a reset at the end.
std::vector<std::string> drawPicture(const LcdImage& lcd, CellSize size, ColourMode mode);

}  // namespace dorbo::sim::ui
