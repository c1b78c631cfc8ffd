// Where things are in the window: the LCD at its scale, the 42 keys in the
// matrix's seven columns of six, and the status lines below: the run's
// figures and key help, then the last notice or fault line.
#pragma once
#include <functional>
#include <optional>
#include <string>

namespace dorbo::sim::ui {

struct Rect {
  int x, y, w, h;
  bool contains(int px, int py) const { return px >= x && px < x + w && py >= y && py < y + h; }
};

// `text` shortened until `width(text)` is at most `room`: its start and its
// end are kept (a fault's time and kind, a file's name) and the middle becomes
// "...", cut between UTF-8 characters.
std::string fitText(const std::string& text, int room, const std::function<int(const std::string&)>& width);

class WindowLayout {
 public:
  static constexpr unsigned kKeyColumns = 7;
  static constexpr unsigned kKeyRows = 6;

  explicit WindowLayout(unsigned scale);

  int width() const { return width_; }
  int height() const { return height_; }
  Rect lcd() const { return lcd_; }
  Rect status() const { return status_; }
  static constexpr unsigned kStatusRows = 2;
  Rect statusRow(unsigned row) const;
  Rect key(unsigned position) const;
  std::optional<unsigned> keyAt(int x, int y) const;
  int labelSize() const { return labelSize_; }

 private:
  Rect lcd_;
  Rect keypad_;
  Rect status_;
  int keyW_, keyH_, gap_;
  int width_, height_;
  int labelSize_;
};

}  // namespace dorbo::sim::ui
