// Snake: steer with the cursor keys (or 2, 4, 6, 8), eat the grey bits, do
// not bite yourself or the wall. The snake speeds up as it grows. OK pauses,
// back quits; the result is the best score of the session.
#include <dorbo/dorbo.hpp>

#include "field.h"

using namespace dorbo;
using snake::Field;
using snake::Step;

DORBO_APP_NAME("Snake");

namespace {

constexpr uint32_t kFirstStepMs = 220;
constexpr uint32_t kFastestStepMs = 70;
constexpr uint32_t kSpeedUpMs = 8;  // per bit eaten
constexpr int kQueuedTurns = 2;     // turns typed faster than the snake moves
constexpr CgRect kScoreBar = rect(0, 0, 127, 20);
constexpr CgRect kArena = rect(0, snake::kTop - 1, 127, snake::kTop + snake::kRows * snake::kCell);

struct Direction {
  int dx, dy;
};
constexpr Direction kLeft{-1, 0}, kRight{1, 0}, kUp{0, -1}, kDown{0, 1};

bool directionOf(const Key& key, Direction& d) {
  switch (key.code) {
    case DORBO_KEY_LEFT:
    case '4':
      d = kLeft;
      return true;
    case DORBO_KEY_RIGHT:
    case '6':
      d = kRight;
      return true;
    case DORBO_KEY_UP:
    case '2':
      d = kUp;
      return true;
    case DORBO_KEY_DOWN:
    case '8':
      d = kDown;
      return true;
    default:
      return false;
  }
}

Field field;  // too big for the 1 KiB user stack

void drawScore(int score, int best) {
  char number[12];
  fill(kScoreBar, Colour::Black);
  text(3, 4, "Score", Colour::Invert, Font::HelveticaBold12);
  text(40, 4, formatInt(score, number), Colour::Invert, Font::HelveticaBold12);
  text(74, 4, "Best", Colour::Invert, Font::Helvetica12);
  text(102, 4, formatInt(best, number), Colour::Invert, Font::Helvetica12);
}

void drawArena() {
  fill(kArena, Colour::White);
  frame(kArena, Colour::Black);
}

// A banner over the arena: a title and up to three short lines.
void banner(const char* title, const char* line1, const char* line2, const char* line3 = "") {
  constexpr int kLeft = 8, kRight = 119;
  const CgRect box = rect(kLeft, 44, kRight, 132);
  fill(box, Colour::White);
  frame(box, Colour::Black);
  frame(rect(kLeft + 2, 46, kRight - 2, 130), Colour::DarkGrey);
  // The big font where the title fits, else the bold one.
  const Font big =
      textWidth(title, Font::LucidaBold20) <= kRight - kLeft - 8 ? Font::LucidaBold20 : Font::HelveticaBold14;
  textCentred(kLeft, kRight, 52, title, Colour::Black, big);
  textCentred(kLeft, kRight, 80, line1, Colour::Black, Font::Helvetica12);
  textCentred(kLeft, kRight, 96, line2, Colour::DarkGrey, Font::Helvetica12);
  textCentred(kLeft, kRight, 112, line3, Colour::DarkGrey, Font::Helvetica12);
  show();
}

// Waits for OK (true) or back (false); other keys are ignored.
bool askOkOrBack() {
  for (;;) {
    const Key key = waitKey();
    if (key.code == DORBO_KEY_OK) return true;
    if (key.code == DORBO_KEY_BACK) return false;
  }
}

enum class Outcome { Crashed, Quit };

Outcome play(int& score, int best) {
  field.reset(millis());
  drawArena();
  field.drawAll();
  score = 0;
  drawScore(score, best);
  show();

  Direction heading = kRight;
  Direction turns[kQueuedTurns];
  int queued = 0;
  uint32_t stepMs = kFirstStepMs;
  uint32_t lastStep = millis();
  for (;;) {
    idle();  // keys and time move on at interrupts, the tick's above all
    Key key;
    while (pollKey(key)) {
      if (key.code == DORBO_KEY_BACK) return Outcome::Quit;
      if (key.code == DORBO_KEY_OK) {
        banner("Pause", "OK: go on", "Back: quit");
        if (!askOkOrBack()) return Outcome::Quit;
        drawArena();
        field.drawAll();
        show();
        lastStep = millis();
        continue;
      }
      Direction d;
      const Direction& last = queued ? turns[queued - 1] : heading;
      // Reversing onto the own neck and repeating the heading are no turns.
      if (directionOf(key, d) && queued < kQueuedTurns && d.dx != -last.dx && d.dy != -last.dy)
        turns[queued++] = d;
    }
    if (elapsedMs(lastStep) < stepMs) continue;
    lastStep = millis();
    if (queued) {
      heading = turns[0];
      turns[0] = turns[1];
      --queued;
    }
    const Step step = field.advance(heading.dx, heading.dy);
    if (step == Step::Crashed) return Outcome::Crashed;
    if (step == Step::Ate) {
      ++score;
      if (stepMs > kFastestStepMs + kSpeedUpMs) stepMs -= kSpeedUpMs;
      drawScore(score, score > best ? score : best);
    }
    show();
  }
}

}  // namespace

int32_t dorbo_main(const Panel*, uint16_t*) {
  int best = 0;
  clearScreen();
  drawScore(0, 0);
  drawArena();
  banner("SNAKE", "Arrows steer", "OK: start", "Back: quit");
  if (!askOkOrBack()) return best;
  for (;;) {
    int score = 0;
    const Outcome outcome = play(score, best);
    if (score > best) best = score;
    if (outcome == Outcome::Quit) return best;
    char line[24] = "Score ";
    formatInt(score, line + 6);
    banner("Game over", line, "OK: again", "Back: quit");
    if (!askOkOrBack()) return best;
  }
}
