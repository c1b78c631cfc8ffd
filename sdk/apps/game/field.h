// The snake's playing field: a grid of cells, the snake as a ring of cells
// from tail to head, and the food. Drawing goes straight to the frame buffer.
#pragma once
#include <stdint.h>

namespace snake {

constexpr int kColumns = 21;
constexpr int kRows = 22;
constexpr int kCell = 6;  // pixels per cell, one of them the gap
constexpr int kLeft = 1;  // screen column of cell column 0
constexpr int kTop = 24;  // screen row of cell row 0
constexpr int kCells = kColumns * kRows;

struct Cell {
  int8_t x, y;
};

enum class Step { Moved, Ate, Crashed };

class Field {
 public:
  void reset(uint32_t seed);
  // Moves the head one cell in (dx, dy); the snake grows when it eats.
  Step advance(int dx, int dy);
  int length() const { return length_; }
  void drawAll() const;

 private:
  bool occupied(Cell c) const { return taken_[c.y * kColumns + c.x] != 0; }
  void place(Cell c);
  void dropTail();
  void placeFood();
  uint32_t random();

  Cell body_[kCells];  // ring: body_[tail_] .. the head, length_ cells
  uint8_t taken_[kCells];
  int tail_ = 0;
  int length_ = 0;
  Cell food_{};
  uint32_t seed_ = 1;
};

void drawCell(Cell c, bool snakeCell);
void eraseCell(Cell c);
void drawFood(Cell c);

}  // namespace snake
