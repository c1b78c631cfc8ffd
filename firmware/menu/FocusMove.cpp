// The standard key handler of a screen root: keys go to the focused child,
// and the cursor keys the child leaves alone move the focus.
#include "menu/PanelTree.h"
#include "startup/Events.h"

namespace {

using Edge = int16_t CgRect::*;

// One cursor direction. With sign = +1 a candidate lies before F (its
// candidateEdge is less than F's referenceEdge) and the greatest scoreEdge is
// the nearest; sign = -1 mirrors both comparisons. Aligned candidates span
// F's centre across the direction of the move, strictly.
struct Direction {
  uint16_t key;
  Edge candidateEdge;
  Edge referenceEdge;
  int sign;
  Edge scoreEdge;
  bool horizontal;  // left/right: alignment is tested on the centre row, else on the centre column
};

constexpr Direction Directions[] = {
    {ev::KeyLeft, &CgRect::right, &CgRect::left, +1, &CgRect::left, true},
    {ev::KeyRight, &CgRect::left, &CgRect::right, -1, &CgRect::left, true},
    {ev::KeyUp, &CgRect::top, &CgRect::top, +1, &CgRect::top, false},
    {ev::KeyDown, &CgRect::top, &CgRect::bottom, -1, &CgRect::top, false},
};

const Direction* directionFor(uint16_t key) {
  for (const Direction& d : Directions)
    if (d.key == key) return &d;
  return nullptr;
}

// Centre of a rect along one axis; the halving rounds toward zero.
int centre(int16_t lo, int16_t hi) { return lo + (hi - lo) / 2; }

bool spans(const CgRect& r, const Direction& d, int cx, int cy) {
  return d.horizontal ? (r.top < cy && cy < r.bottom) : (r.left < cx && cx < r.right);
}

// The best aligned candidate in direction d, else the last candidate in list
// order, else 0. There is no wrap-around.
const Panel* moveTarget(const Panel* root, const Panel* from, const Direction& d) {
  const CgRect& f = from->rect;
  const int cx = centre(f.left, f.right);
  const int cy = centre(f.top, f.bottom);
  const Panel* best = nullptr;
  int bestScore = 0;
  const Panel* last = nullptr;
  for (const Panel* c = root->child; c != nullptr; c = c->next) {
    if (!panel::isFocusable(c)) continue;
    const CgRect& r = c->rect;
    if (!(d.sign * (r.*d.candidateEdge) < d.sign * (f.*d.referenceEdge))) continue;
    last = c;
    if (!spans(r, d, cx, cy)) continue;
    const int score = d.sign * (r.*d.scoreEdge);
    if (best == nullptr || score > bestScore) {  // ties: the earlier one stays
      best = c;
      bestScore = score;
    }
  }
  return best != nullptr ? best : last;
}

}  // namespace

extern "C" void PanelKeyHandler(const Panel* root, uint16_t* cell) {
  const Panel** focus = panel::focusVariable(root);
  const Panel* from = *focus;
  if (from == nullptr) {
    from = panel::firstFocusable(root);
    if (from == nullptr) return;
    *focus = from;
  }
  if (from->OnKey != nullptr) from->OnKey(from, cell);
  if (*cell == ev::None) return;

  const Direction* d = directionFor(*cell);
  if (d == nullptr) return;
  const Panel* to = moveTarget(root, from, *d);
  if (to == nullptr) return;

  // Only the two children concerned are redrawn, not the screen.
  *focus = to;
  from->Draw(from);
  to->Draw(to);
  *cell = ev::None;
}
