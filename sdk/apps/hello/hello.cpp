// Hello: draws a greeting with text and a picture, shows every key pressed
// (and reports it on the serial line), and returns how many keys were
// pressed when back (or OK) ends it.
#include <cstdio>
#include <cstring>
#include <dorbo/dorbo.hpp>

using namespace dorbo;

DORBO_APP_NAME("Hello");

namespace {

constexpr auto kSmiley = picture<16, 16>(
    "......####......"
    "....##----##...."
    "...#--------#..."
    "..#----------#.."
    ".#---##--##---#."
    ".#---##--##---#."
    "#--------------#"
    "#--------------#"
    "#--+--------+--#"
    "#--++------++--#"
    ".#--++++++++--#."
    ".#---++++++---#."
    "..#----------#.."
    "...#--------#..."
    "....##----##...."
    "......####......");

constexpr CgRect kKeyArea = rect(4, 110, 123, 155);  // inside its frame

void drawKey(const Key& key, int32_t count) {
  char number[12];
  fill(kKeyArea, Colour::White);
  text(8, 116, "Key", Colour::Black, Font::HelveticaBold12);
  text(40, 116, formatInt(key.code, number), Colour::Black, Font::Helvetica12);
  text(70, 116, "at", Colour::Black, Font::Helvetica12);
  text(86, 116, formatInt(key.position, number), Colour::Black, Font::Helvetica12);
  text(8, 134, "Keys so far:", Colour::DarkGrey, Font::Helvetica12);
  text(86, 134, formatInt(count, number), Colour::Black, Font::HelveticaBold12);
}

// The same on the serial line, put together with the C library.
void reportKey(const Key& key, int32_t count) {
  static const char kPrefix[] = "hello: ";
  char line[48];
  std::memcpy(line, kPrefix, sizeof kPrefix);  // with its NUL
  const size_t used = std::strlen(line);
  std::snprintf(line + used, sizeof line - used, "key %d at %d, %ld so far", key.code, key.position,
                static_cast<long>(count));
  println(line);
}

}  // namespace

int32_t dorbo_main(const Panel*, uint16_t*) {
  clearScreen();
  fill(rect(0, 0, 127, 23), Colour::Black);
  textCentred(0, 127, 4, "Hello, Dorbo!", Colour::Invert, Font::HelveticaBold14);
  kSmiley.drawAt(56, 36);
  textCentred(0, 127, 62, "Press any key.", Colour::Black, Font::Helvetica12);
  textCentred(0, 127, 78, "Back or OK ends.", Colour::DarkGrey, Font::Helvetica12);
  frame(rect(2, 108, 125, 157), Colour::DarkGrey);
  show();
  println("Hello from an application");

  int32_t count = 0;
  for (;;) {
    const Key key = waitKey();
    if (key.code == DORBO_KEY_BACK || key.code == DORBO_KEY_OK) return count;
    ++count;
    drawKey(key, count);
    show();
    reportKey(key, count);
  }
}
