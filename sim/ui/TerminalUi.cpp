#include "ui/TerminalUi.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

#include "board/Board.h"
#include "session/Session.h"
#include "ui/TerminalInput.h"

namespace dorbo::sim::ui {

namespace {

constexpr std::string_view kEnterScreen = "\x1b[?1049h\x1b[?25l";
constexpr std::string_view kLeaveScreen = "\x1b[0m\x1b[?25h\x1b[?1049l";
constexpr std::string_view kHome = "\x1b[H";
constexpr std::string_view kClearToEnd = "\x1b[K";
constexpr std::string_view kClearBelow = "\x1b[J";
constexpr char kTab = '\t';
constexpr char kCtrlQ = 0x11;
constexpr size_t kReadChunk = 256;
// The console goes beside the picture when at least this many columns are left.
constexpr unsigned kMinConsoleColumns = 30;
constexpr unsigned kGap = 2;
constexpr unsigned kDefaultColumns = 80;
constexpr unsigned kDefaultRows = 24;
// The smallest terminal with the picture at one cell column per pixel beside
// the console, and the status line under it.
constexpr unsigned kFullSizeColumns = LcdImage::kWidth + kGap + kMinConsoleColumns;
constexpr unsigned kFullSizeRows = LcdImage::kHeight / 2 + 1;

void writeAll(std::string_view s) {
  while (!s.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, s.data(), s.size());
    if (n <= 0) return;
    s.remove_prefix(static_cast<size_t>(n));
  }
}

std::string fitted(std::string s, unsigned width) {
  if (s.size() > width) s.resize(width);
  return s;
}

}  // namespace

std::unique_ptr<FrontEnd> TerminalUi::open(std::string* error) {
  termios saved{};
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO) || tcgetattr(STDIN_FILENO, &saved) != 0) {
    *error = "the terminal front end needs a terminal on standard input and output";
    return nullptr;
  }
  return std::make_unique<TerminalUi>(saved, detectColourMode());
}

TerminalUi::TerminalUi(const termios& saved, ColourMode mode) : saved_(saved), mode_(mode) {
  termios raw = saved_;
  cfmakeraw(&raw);
  raw.c_lflag |= ISIG;  // Ctrl-C ends the run as elsewhere
  raw.c_oflag |= OPOST | ONLCR;
  tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  writeAll(kEnterScreen);
}

TerminalUi::~TerminalUi() {
  writeAll(kLeaveScreen);
  tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
}

int TerminalUi::pollFd() const { return STDIN_FILENO; }

void TerminalUi::handleInput(Session& session) {
  pollfd p{STDIN_FILENO, POLLIN, 0};
  while (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
    char buf[kReadChunk];
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n <= 0) {
      quit_ = true;
      return;
    }
    const std::string_view bytes(buf, static_cast<size_t>(n));
    if (typingToSerial_) {
      consoleInput(session, bytes);
    } else {
      keypadInput(session, bytes);
    }
  }
}

void TerminalUi::keypadInput(Session& session, std::string_view bytes) {
  for (const auto& k : decodeTerminalKeys(bytes)) {
    std::optional<unsigned> pos;
    switch (k.kind) {
      case TerminalKey::Kind::Quit:
        quit_ = true;
        return;
      case TerminalKey::Kind::Tab:
        typingToSerial_ = true;
        continue;
      case TerminalKey::Kind::Pc:
        pos = keyFor(k.pc);
        act(session, actionFor(k.pc));
        break;
      case TerminalKey::Kind::Character:
        pos = keyForCharacter(k.character);
        break;
    }
    if (pos) session.tap(*pos);
  }
}

// A terminal says nothing of a key's release: a held rewind key is its
// repeats, each of which keeps the rewind going a little longer.
void TerminalUi::act(Session& session, std::optional<Action> action) {
  if (!action) return;
  switch (*action) {
    case Action::SaveState:
      session.saveState();
      break;
    case Action::LoadState:
      session.loadState();
      break;
    case Action::Rewind:
      session.rewindPulse();
      break;
    case Action::Video:
      session.toggleVideo();
      break;
  }
}

// Raw bytes to the serial line, but for the two keys of the front end itself.
void TerminalUi::consoleInput(Session& session, std::string_view bytes) {
  size_t start = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != kTab && bytes[i] != kCtrlQ) continue;
    session.inputs().type(bytes.substr(start, i - start));
    start = i + 1;
    if (bytes[i] == kCtrlQ) {
      quit_ = true;
      return;
    }
    typingToSerial_ = false;
    keypadInput(session, bytes.substr(start));
    return;
  }
  session.inputs().type(bytes.substr(start));
}

void TerminalUi::draw(Session& session, const Status& status) {
  winsize ws{};
  const bool known = ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 1;
  const unsigned columns = known ? ws.ws_col : kDefaultColumns;
  const unsigned rows = known ? ws.ws_row : kDefaultRows;
  const unsigned pictureRows = rows - 1;  // the last row is the status line

  // Beside when the full-width picture still leaves room for a console, else below.
  CellSize size = fitPicture(columns, pictureRows);
  bool beside = columns >= size.columns + kGap + kMinConsoleColumns;
  if (!beside) size = fitPicture(columns, pictureRows * 2 / 3);
  const LcdImage lcd = session.board().lcd();
  if (picture_.empty() || !(lcd == pictureOf_) || size.columns != pictureSize_.columns ||
      size.rows != pictureSize_.rows) {
    picture_ = drawPicture(lcd, size, mode_);
    pictureOf_ = lcd;
    pictureSize_ = size;
  }
  const auto& picture = picture_;
  const unsigned consoleWidth = beside ? columns - size.columns - kGap : columns;
  const unsigned consoleRows = beside ? pictureRows : pictureRows - size.rows;
  // What the session did of its own (a state saved, a rewind) goes into the
  // console, where it has a whole line, once each time it changes.
  if (status.notice != lastNotice_) {
    lastNotice_ = status.notice;
    if (!lastNotice_.empty()) console_.note(lastNotice_);
  }
  // Said once in the console, the first time the picture is smaller than
  // the panel (in the same frame as the status line): the status line keeps
  // the key help.
  if (!sizeHinted_ && size.columns < LcdImage::kWidth) {
    sizeHinted_ = true;
    console_.note(std::to_string(kFullSizeColumns) + " columns x " + std::to_string(kFullSizeRows) +
                  " rows give a 1:1 picture");
  }
  // Long lines wrap, as a terminal's own would: the last rows of them show.
  std::vector<std::string> console;
  for (const std::string& l : console_.tail(consoleRows)) {
    for (size_t at = 0; at == 0 || at < l.size(); at += consoleWidth)
      console.push_back(l.substr(at, consoleWidth));
  }
  if (console.size() > consoleRows) console.erase(console.begin(), console.end() - consoleRows);

  std::vector<std::string> frame(rows);
  for (unsigned r = 0; r < pictureRows; ++r) {
    std::string& out = frame[r];
    if (r < picture.size()) out += picture[r];
    if (beside) {
      out += std::string(kGap, ' ');
      if (r < console.size()) out += fitted(console[r], consoleWidth);
    } else if (r >= size.rows && r - size.rows < console.size()) {
      out += fitted(console[r - size.rows], consoleWidth);
    }
  }
  char line[320];
  std::snprintf(line, sizeof line, "t %.3f s  %.2fx  light %s  keys: %s  Tab: %s  Ctrl-Q: quit  %s",
                static_cast<double>(status.virtualTime) / kPsPerSecond, status.speed,
                status.backlight ? "on" : "off", typingToSerial_ ? "serial" : "keypad",
                typingToSerial_ ? "keypad" : "serial", kActionKeys);
  frame[rows - 1] = fitted(line, columns);

  // Only the rows that changed go out; a new size redraws everything.
  std::string out;
  if (frame.size() != lastFrame_.size()) {
    out += kHome;
    out += kClearBelow;
    lastFrame_.assign(frame.size(), std::string());
  }
  for (unsigned r = 0; r < rows; ++r) {
    if (frame[r] == lastFrame_[r]) continue;
    out += "\x1b[" + std::to_string(r + 1) + ";1H" + frame[r] + std::string(kClearToEnd);
  }
  lastFrame_ = std::move(frame);
  writeAll(out);
}

}  // namespace dorbo::sim::ui
