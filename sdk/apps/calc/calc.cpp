// Calc: a four-function integer calculator. Digits enter a number, + - * /
// apply the operation pending and take the next one, OK gives the result,
// C clears, back ends the application with the value shown. Each result also
// goes out on the serial line ("calc: 12 * 3 = 36"). It spends nearly all
// its time waiting for keys, with the core idle in between.
#include <cstdio>
#include <dorbo/dorbo.hpp>

using namespace dorbo;

DORBO_APP_NAME("Calc");

namespace {

constexpr CgRect kDisplay = rect(4, 28, 123, 62);
constexpr int32_t kLargest = 99999999;  // eight digits fit the display

struct Calculator {
  int32_t shown = 0;    // the number on the display
  int32_t pending = 0;  // the left operand
  char operation = 0;   // '+', '-', '*', '/' or 0
  bool typing = false;  // digits go into `shown`
  bool error = false;   // division by zero or too large: C clears it
};

Calculator calc;

void drawDisplay() {
  char number[DORBO_INT_CHARS];
  fill(kDisplay, Colour::White);
  frame(kDisplay, Colour::Black);
  const char* text = calc.error ? "Error" : formatInt(calc.shown, number);
  const int width = textWidth(text, Font::LucidaBold20);
  dorbo::text(kDisplay.right - 4 - width, kDisplay.top + 7, text, Colour::Black, Font::LucidaBold20);
  char op[2] = {calc.operation ? calc.operation : ' ', 0};
  dorbo::text(kDisplay.left + 4, kDisplay.top + 2, op, Colour::DarkGrey, Font::HelveticaBold14);
  show();
}

void drawFace() {
  clearScreen();
  fill(rect(0, 0, 127, 20), Colour::Black);
  textCentred(0, 127, 3, "Calc", Colour::Invert, Font::HelveticaBold14);
  textCentred(0, 127, 80, "0-9, + - * /", Colour::Black, Font::Helvetica12);
  textCentred(0, 127, 96, "OK: result  C: clear", Colour::DarkGrey, Font::Helvetica12);
  textCentred(0, 127, 112, "Back: end", Colour::DarkGrey, Font::Helvetica12);
  drawDisplay();
}

// The pending operation on the left operand and the number shown; false
// when there is no result (a division by zero, or one beyond the display).
bool apply(int32_t left, char operation, int32_t right, int32_t& result) {
  int64_t wide = right;
  switch (operation) {
    case '+':
      wide = int64_t{left} + right;
      break;
    case '-':
      wide = int64_t{left} - right;
      break;
    case '*':
      wide = int64_t{left} * right;
      break;
    case '/':
      if (right == 0) return false;
      wide = left / right;
      break;
    default:
      break;
  }
  if (wide > kLargest || wide < -kLargest) return false;
  result = static_cast<int32_t>(wide);
  return true;
}

void report(int32_t left, char operation, int32_t right) {
  char line[64];
  if (calc.error) {
    std::snprintf(line, sizeof line, "calc: %ld %c %ld = error", static_cast<long>(left), operation,
                  static_cast<long>(right));
  } else {
    std::snprintf(line, sizeof line, "calc: %ld %c %ld = %ld", static_cast<long>(left), operation,
                  static_cast<long>(right), static_cast<long>(calc.shown));
  }
  println(line);
}

// Ends the operation pending, if any, with the number shown.
void finishOperation() {
  if (!calc.operation) {
    calc.pending = calc.shown;
    return;
  }
  const int32_t left = calc.pending, right = calc.shown;
  int32_t result = 0;
  calc.error = !apply(left, calc.operation, right, result);
  calc.shown = calc.pending = result;
  report(left, calc.operation, right);
}

void onKey(const Key& key) {
  if (key.code == 'C') {
    calc = Calculator{};
  } else if (calc.error) {
    return;  // only C goes on from an error
  } else if (key.code >= '0' && key.code <= '9') {
    const int32_t digit = key.code - '0';
    if (!calc.typing) calc.shown = 0;
    if (calc.shown <= (kLargest - digit) / 10) calc.shown = calc.shown * 10 + digit;
    calc.typing = true;
  } else if (key.code == '+' || key.code == '-' || key.code == '*' || key.code == '/') {
    if (calc.typing || !calc.operation) finishOperation();
    calc.operation = static_cast<char>(key.code);
    calc.typing = false;
  } else if (key.code == DORBO_KEY_OK) {
    if (calc.operation) finishOperation();
    calc.operation = 0;
    calc.typing = false;
  }
  drawDisplay();
}

}  // namespace

int32_t dorbo_main(const Panel*, uint16_t*) {
  calc = Calculator{};
  drawFace();
  println("calc: ready");
  for (;;) {
    const Key key = waitKey();
    if (key.code == DORBO_KEY_BACK) return calc.error ? 0 : calc.shown;
    onKey(key);
  }
}
