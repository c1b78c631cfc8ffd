// Lines along one axis: the rows and columns of outlines and the straight
// cases of DrawLine.
#pragma once
#include <stdint.h>

namespace gdi {

// Every pixel from one end to the other, both included, in either order,
// clipped to the screen: exactly what DrawLine draws between two points on
// one row or one column. Writing each pixel once, the order cannot show, so
// they go left to right (top to bottom) over the visible part only; that
// keeps the loop to four live values and the frame small, which matters for
// outlines drawn during service calls on the small supervisor stack.
void drawRow(int y, int x0, int x1, uint32_t mode);
void drawColumn(int x, int y0, int y1, uint32_t mode);

}  // namespace gdi
