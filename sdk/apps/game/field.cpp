/*
 * Keeps and paints the snake's grid. The ring holds the order of the cells and taken_ marks the
 * same cells for quick lookup, so place and dropTail change both together. After reset, which
 * paints only the food, drawAll paints the snake; from then on advance repaints just the cells
 * that change.
 */
#include "field.h"

#include <string.h>

#include <dorbo/dorbo.hpp>

using namespace dorbo;

namespace snake {
namespace {

constexpr int kStartLength = 4;

CgRect cellRect(Cell c) {
  const int left = kLeft + c.x * kCell, top = kTop + c.y * kCell;
  // Column 0 covers x 1 to 5 and column 1 starts at 7, leaving 6 as the gap.
  return rect(left, top, left + kCell - 2, top + kCell - 2);
}

}  // namespace

void drawCell(Cell c, bool head) {
  const CgRect r = cellRect(c);
  fill(r, Colour::Black);
  if (head) dorbo_CgPixel_at(r.left + 2, r.top + 2, DORBO_WHITE);  // an eye shows the head
}

void eraseCell(Cell c) { fill(cellRect(c), Colour::White); }

void drawFood(Cell c) {
  const CgRect r = cellRect(c);
  // Two overlapping bars leave the four corners blank, which tells food from a snake cell.
  fill(rect(r.left + 1, r.top, r.right - 1, r.bottom), Colour::DarkGrey);
  fill(rect(r.left, r.top + 1, r.right, r.bottom - 1), Colour::DarkGrey);
}

void Field::reset(uint32_t seed) {
  memset(taken_, 0, sizeof taken_);
  seed_ = seed | 1;
  tail_ = 0;
  length_ = 0;
  for (int i = 0; i < kStartLength; ++i)
    place(Cell{static_cast<int8_t>(3 + i), static_cast<int8_t>(kRows / 2)});
  placeFood();
}

void Field::place(Cell c) {
  // The slot after the head: tail_ 460 with length_ 4 gives 464 % 462 = 2.
  body_[(tail_ + length_) % kCells] = c;
  taken_[c.y * kColumns + c.x] = 1;
  ++length_;
}

void Field::dropTail() {
  const Cell c = body_[tail_];
  taken_[c.y * kColumns + c.x] = 0;
  eraseCell(c);
  tail_ = (tail_ + 1) % kCells;
  --length_;
}

uint32_t Field::random() {
  seed_ = seed_ * 1664525u + 1013904223u;
  // The low bits of such a generator repeat soonest, so they are dropped.
  return seed_ >> 8;
}

void Field::placeFood() {
  // Without a free cell the search below would never end.
  if (length_ == kCells) return;  // the snake fills the field: nowhere left
  // Start at a random cell and take the next free one.
  int index = static_cast<int>(random() % kCells);
  while (taken_[index]) index = (index + 1) % kCells;
  food_ = Cell{static_cast<int8_t>(index % kColumns), static_cast<int8_t>(index / kColumns)};
  drawFood(food_);
}

Step Field::advance(int dx, int dy) {
  const Cell head = body_[(tail_ + length_ - 1) % kCells];
  const Cell next{static_cast<int8_t>(head.x + dx), static_cast<int8_t>(head.y + dy)};
  if (next.x < 0 || next.x >= kColumns || next.y < 0 || next.y >= kRows) return Step::Crashed;
  const bool eats = next.x == food_.x && next.y == food_.y;
  if (!eats) dropTail();  // first, so the head may take the cell the tail leaves
  if (occupied(next)) return Step::Crashed;
  drawCell(head, false);
  place(next);
  drawCell(next, true);
  if (!eats) return Step::Moved;
  placeFood();
  return Step::Ate;
}

void Field::drawAll() const {
  for (int i = 0; i < length_; ++i) drawCell(body_[(tail_ + i) % kCells], i == length_ - 1);
  drawFood(food_);
}

}  // namespace snake
