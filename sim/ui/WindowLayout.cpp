/*
 * Works out the window's rectangles once, in the constructor, from the LCD scale: the LCD fixes
 * where the keypad starts, and the taller of the two fixes where the status rows start. Single
 * keys and rows are then computed on request from those stored rectangles, and hit testing goes
 * through the same key rectangles. Text shortening is separate and knows widths only through the
 * caller's measuring function.
 */
#include "ui/WindowLayout.h"

#include <algorithm>

#include "board/Keypad.h"
#include "board/LcdImage.h"

namespace dorbo::sim::ui {

namespace {
constexpr int kMargin = 16;
constexpr int kKeyGap = 6;
constexpr int kStatusRowHeight = 26;
// Keys grow with the LCD so that the window keeps its proportions.
constexpr int kKeyWidthPerScale = 20;
constexpr int kKeyHeightPerScale = 14;
constexpr int kMinKeyWidth = 44;
constexpr int kMinKeyHeight = 32;
}  // namespace

WindowLayout::WindowLayout(unsigned scale) {
  const int s = static_cast<int>(scale);
  // The minimum wins up to scale 2, where 20 * 2 = 40 is below 44; at scale 3 a key is 60 by 42.
  keyW_ = std::max(kMinKeyWidth, kKeyWidthPerScale * s);
  keyH_ = std::max(kMinKeyHeight, kKeyHeightPerScale * s);
  gap_ = kKeyGap;
  labelSize_ = keyH_ * 4 / 9;
  lcd_ = {kMargin, kMargin, static_cast<int>(LcdImage::kWidth) * s, static_cast<int>(LcdImage::kHeight) * s};
  const int padW = static_cast<int>(kKeyColumns) * (keyW_ + gap_) - gap_;
  const int padH = static_cast<int>(kKeyRows) * (keyH_ + gap_) - gap_;
  const int contentH = std::max(lcd_.h, padH);
  // Centred on the content height; a keypad taller than the LCD gets an offset of 0 and starts at
  // the margin.
  keypad_ = {lcd_.x + lcd_.w + 2 * kMargin, kMargin + (contentH - padH) / 2, padW, padH};
  width_ = keypad_.x + keypad_.w + kMargin;
  status_ = {0, kMargin + contentH + kMargin / 2, width_, static_cast<int>(kStatusRows) * kStatusRowHeight};
  height_ = status_.y + status_.h;
}

Rect WindowLayout::statusRow(unsigned row) const {
  return {status_.x, status_.y + static_cast<int>(row) * kStatusRowHeight, status_.w, kStatusRowHeight};
}

std::string fitText(const std::string& text, int room, const std::function<int(const std::string&)>& width) {
  if (width(text) <= room) return text;
  constexpr const char* kEllipsis = "...";
  auto isContinuation = [&](size_t at) { return at < text.size() && (text[at] & 0xC0) == 0x80; };
  // Drop one character more each time, alternately after the start and before the end.
  size_t head = text.size() / 2, tail = text.size() / 2;
  for (bool fromHead = true; head > 0 || tail < text.size(); fromHead = !fromHead) {
    // Once one side is used up the other takes every turn, so the loop still ends.
    if ((fromHead && head > 0) || tail == text.size()) {
      do --head;
      while (head > 0 && isContinuation(head));
    } else {
      do ++tail;
      while (isContinuation(tail));
    }
    const std::string fitted = text.substr(0, head) + kEllipsis + text.substr(tail);
    if (width(fitted) <= room) return fitted;
  }
  // Returned even when the dots alone are wider than the room.
  return kEllipsis;
}

// Position p sits in matrix column p / 6 and on sense line p % 6.
Rect WindowLayout::key(unsigned position) const {
  // Position 8 gives column 8 / 6 = 1 and row 8 % 6 = 2.
  const int col = static_cast<int>(position / kKeyRows);
  const int row = static_cast<int>(position % kKeyRows);
  return {keypad_.x + col * (keyW_ + gap_), keypad_.y + row * (keyH_ + gap_), keyW_, keyH_};
}

std::optional<unsigned> WindowLayout::keyAt(int x, int y) const {
  for (unsigned p = 0; p < Keypad::kPositions; ++p) {
    // A point in the gap between keys is in no rectangle and gives nullopt.
    if (key(p).contains(x, y)) return p;
  }
  return std::nullopt;
}

}  // namespace dorbo::sim::ui
