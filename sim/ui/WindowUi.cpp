/*
 * Shows the LCD, the keypad and two status rows in an SDL window, and passes mouse and keyboard
 * events to the session as key presses and actions. A character key takes two events: its key-down
 * leaves the scancode in textFrom_, and the text event after it picks the handheld key, which
 * heldCharacters_ remembers until the host key goes up. Drawing builds a snapshot of what should
 * be visible and repaints the whole window only when it differs from shown_. The window, renderer
 * and font are made before the object, which owns them from then on and shuts SDL down when
 * destroyed.
 */
#include "ui/WindowUi.h"

#include <SDL.h>
#include <SDL_ttf.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "board/Board.h"
#include "session/Session.h"
#include "ui/KeyMap.h"

namespace dorbo::sim::ui {

namespace {

constexpr SDL_Color kBackground{40, 42, 46, 255};
constexpr SDL_Color kBezel{20, 20, 22, 255};
constexpr SDL_Color kKey{205, 205, 198, 255};
constexpr SDL_Color kKeyDown{120, 160, 210, 255};
constexpr SDL_Color kKeyEdge{90, 90, 90, 255};
constexpr SDL_Color kLabel{20, 20, 20, 255};
constexpr SDL_Color kStatusText{220, 220, 220, 255};
constexpr int kBezelWidth = 6;
constexpr int kStatusIndent = 16;

// Both Enter keys give the same PcKey. Whether an entry presses a handheld key or runs an action
// is decided by keyFor and actionFor.
constexpr std::pair<SDL_Keycode, PcKey> kKeys[] = {
    {SDLK_UP, PcKey::Up},         {SDLK_DOWN, PcKey::Down},
    {SDLK_LEFT, PcKey::Left},     {SDLK_RIGHT, PcKey::Right},
    {SDLK_RETURN, PcKey::Enter},  {SDLK_KP_ENTER, PcKey::Enter},
    {SDLK_ESCAPE, PcKey::Escape}, {SDLK_BACKSPACE, PcKey::Backspace},
    {SDLK_F1, PcKey::F1},         {SDLK_F2, PcKey::F2},
    {SDLK_F3, PcKey::F3},         {SDLK_F4, PcKey::F4},
    {SDLK_F5, PcKey::F5},         {SDLK_F6, PcKey::F6},
    {SDLK_F7, PcKey::F7},         {SDLK_F8, PcKey::F8},
    {SDLK_F9, PcKey::F9},
};

std::optional<PcKey> pcKeyForSym(SDL_Keycode sym) {
  for (const auto& [k, pc] : kKeys) {
    if (k == sym) return pc;
  }
  return std::nullopt;
}

std::optional<unsigned> keyForSym(SDL_Keycode sym) {
  const auto pc = pcKeyForSym(sym);
  return pc ? keyFor(*pc) : std::nullopt;
}

std::optional<Action> actionForSym(SDL_Keycode sym) {
  const auto pc = pcKeyForSym(sym);
  return pc ? actionFor(*pc) : std::nullopt;
}

void setColour(SDL_Renderer* r, SDL_Color c) { SDL_SetRenderDrawColor(r, c.r, c.g, c.b, c.a); }

SDL_Rect sdl(Rect r) { return {r.x, r.y, r.w, r.h}; }

// The caller owns the texture. Null means that rendering or conversion failed, and callers then
// leave the text out.
SDL_Texture* textTexture(SDL_Renderer* renderer, TTF_Font* font, const std::string& text, SDL_Color colour) {
  SDL_Surface* surface = TTF_RenderUTF8_Blended(font, text.c_str(), colour);
  if (!surface) return nullptr;
  SDL_Texture* texture = SDL_CreateTextureFromSurface(renderer, surface);
  SDL_FreeSurface(surface);
  return texture;
}

}  // namespace

std::unique_ptr<FrontEnd> WindowUi::open(unsigned scale, std::string* error) {
  if (SDL_Init(SDL_INIT_VIDEO) != 0 || TTF_Init() != 0) {
    *error = std::string("cannot open a window: ") + SDL_GetError();
    return nullptr;
  }
  // Without a display SDL falls back to drivers that show nothing; a window
  // asked for and not had is an error, unless that driver was asked for by name.
  const std::string_view driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
  const char* named = std::getenv("SDL_VIDEODRIVER");
  // With SDL_VIDEODRIVER=dummy the run goes on; if the variable is unset and SDL ends up on dummy,
  // opening fails.
  if ((driver == "offscreen" || driver == "dummy") && !(named && driver == named)) {
    *error = "cannot open a window: no display (DISPLAY or WAYLAND_DISPLAY) to show it on";
    TTF_Quit();
    SDL_Quit();
    return nullptr;
  }
  // SDL reads this hint when a texture is created, so it has to be set before the constructor
  // makes the LCD texture.
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");  // LCD pixels stay sharp squares
  const WindowLayout layout(scale);
  SDL_Window* window = SDL_CreateWindow("dorbo-sim", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                        layout.width(), layout.height(), 0);
  // Each step runs only if the one before it succeeded, so the single test of font below catches a
  // failure of any of the three.
  SDL_Renderer* renderer = window ? SDL_CreateRenderer(window, -1, 0) : nullptr;
  TTF_Font* font = renderer ? TTF_OpenFont(DORBO_LABEL_FONT, layout.labelSize()) : nullptr;
  if (!font) {
    *error = std::string("cannot open a window: ") + SDL_GetError();
    if (renderer) SDL_DestroyRenderer(renderer);
    if (window) SDL_DestroyWindow(window);
    TTF_Quit();
    SDL_Quit();
    return nullptr;
  }
  return std::make_unique<WindowUi>(scale, window, renderer, font);
}

WindowUi::WindowUi(unsigned scale, SDL_Window* window, SDL_Renderer* renderer, TTF_Font* font)
    : layout_(scale), window_(window), renderer_(renderer), font_(font) {
  // One texel per LCD pixel; the enlargement to the window's scale happens when the texture is
  // copied in draw.
  lcd_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB24, SDL_TEXTUREACCESS_STREAMING, LcdImage::kWidth,
                           LcdImage::kHeight);
  // Labels never change, so they are rendered once here and reused for each repaint.
  for (unsigned p = 0; p < Keypad::kPositions; ++p)
    labels_[p] = textTexture(renderer_, font_, keyLabel(p), kLabel);
  // Text input has to be on for SDL to send the SDL_TEXTINPUT events that character keys depend
  // on.
  SDL_StartTextInput();
}

WindowUi::~WindowUi() {
  // Textures belong to the renderer and go before it, the renderer goes before its window, and the
  // font closes while SDL_ttf is still running.
  for (SDL_Texture* t : labels_) {
    if (t) SDL_DestroyTexture(t);
  }
  if (lcd_) SDL_DestroyTexture(lcd_);
  TTF_CloseFont(font_);
  SDL_DestroyRenderer(renderer_);
  SDL_DestroyWindow(window_);
  TTF_Quit();
  SDL_Quit();
}

void WindowUi::handleInput(Session& session) {
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    switch (e.type) {
      case SDL_QUIT:
        quit_ = true;
        break;
      case SDL_WINDOWEVENT:
        // Forgetting what was shown makes the next draw repaint even if nothing has changed.
        if (e.window.event == SDL_WINDOWEVENT_EXPOSED) shown_.reset();
        break;
      case SDL_MOUSEBUTTONDOWN:
        if (e.button.button == SDL_BUTTON_LEFT) {
          // The position is kept so that the release lifts this same key, even if the pointer has
          // moved off it by then.
          mouseKey_ = layout_.keyAt(e.button.x, e.button.y);
          if (mouseKey_) session.keyDown(*mouseKey_);
        }
        break;
      case SDL_MOUSEBUTTONUP:
        if (e.button.button == SDL_BUTTON_LEFT && mouseKey_) {
          session.keyUp(*mouseKey_);
          mouseKey_.reset();
        }
        break;
      case SDL_KEYDOWN:
        if (auto pos = keyForSym(e.key.keysym.sym)) {
          // The key is already down, so an auto-repeat has nothing to add.
          if (!e.key.repeat) session.keyDown(*pos);
        } else if (auto action = actionForSym(e.key.keysym.sym)) {
          if (!e.key.repeat) act(session, *action, true);
        } else {
          // Shift lands here too when pressed before a letter; the letter's own key-down then
          // replaces it as the source.
          textFrom_ = TextSource{e.key.keysym.scancode, e.key.repeat != 0};
        }
        break;
      case SDL_KEYUP:
        if (auto pos = keyForSym(e.key.keysym.sym)) session.keyUp(*pos);
        if (auto action = actionForSym(e.key.keysym.sym)) act(session, *action, false);
        // Looked up by scancode, not by character: if Shift is let go before the key, the position
        // that was pressed is still the one released.
        if (auto held = heldCharacters_.find(e.key.keysym.scancode); held != heldCharacters_.end()) {
          session.keyUp(held->second);
          heldCharacters_.erase(held);
        }
        // A key that went up without giving text must not be taken as the source of a later text
        // event.
        if (textFrom_ && textFrom_->scancode == e.key.keysym.scancode) textFrom_.reset();
        break;
      case SDL_TEXTINPUT:
        textInput(session, e.text.text);
        break;
      default:
        break;
    }
  }
}

void WindowUi::act(Session& session, Action action, bool down) {
  switch (action) {
    case Action::SaveState:
      if (down) session.saveState();
      break;
    case Action::LoadState:
      if (down) session.loadState();
      break;
    case Action::Rewind:
      // Rewind follows both edges of the key and lasts as long as it is held; the other actions
      // run on the key-down alone.
      session.holdRewind(down);
      break;
    case Action::Video:
      if (down) session.toggleVideo();
      break;
  }
}

// Characters come with their shift state applied. The first is the key that
// went down just before, held until that key is up; an auto-repeat of it gives
// nothing; characters without a key of their own (an input method) are taps.
void WindowUi::textInput(Session& session, const char* text) {
  // Taken and cleared at once, so a further text event without a key-down of its own is not
  // credited to this key.
  const std::optional<TextSource> from = std::exchange(textFrom_, std::nullopt);
  for (const char* c = text; *c; ++c) {
    const auto pos = keyForCharacter(*c);
    if (!pos) continue;
    if (c == text && from && from->repeat) continue;
    // If one fresh key-down yields two characters that both have keys, the first is held and the
    // second tapped. A scancode already in the map also gives a tap, since overwriting its entry
    // would lose the position that is still down.
    if (c == text && from && !heldCharacters_.contains(from->scancode)) {
      heldCharacters_[from->scancode] = *pos;
      session.keyDown(*pos);
      continue;
    }
    session.tap(*pos);
  }
}

// A row of the status lines, from its left, centred in its height and
// shortened to the window's width.
void WindowUi::drawStatus(unsigned row, const std::string& text) {
  if (text.empty()) return;
  const Rect box = layout_.statusRow(row);
  const std::string fitted = fitText(text, box.w - 2 * kStatusIndent, [this](const std::string& t) {
    int w = 0;
    // A failed measurement counts as width 0, which fits, so the shortening stops at that text.
    return TTF_SizeUTF8(font_, t.c_str(), &w, nullptr) == 0 ? w : 0;
  });
  SDL_Texture* t = textTexture(renderer_, font_, fitted, kStatusText);
  if (!t) return;
  int w = 0, h = 0;
  SDL_QueryTexture(t, nullptr, nullptr, &w, &h);
  SDL_Rect where{box.x + kStatusIndent, box.y + (box.h - h) / 2, w, h};
  SDL_RenderCopy(renderer_, t, nullptr, &where);
  SDL_DestroyTexture(t);
}

void WindowUi::drawKeys(const Shown& shown) {
  for (unsigned p = 0; p < Keypad::kPositions; ++p) {
    const SDL_Rect r = sdl(layout_.key(p));
    // Keys pressed by mouse, keyboard or tap are coloured alike, because the state comes from the
    // board's keypad and not from the input events.
    setColour(renderer_, shown.keys[p] ? kKeyDown : kKey);
    SDL_RenderFillRect(renderer_, &r);
    setColour(renderer_, kKeyEdge);
    SDL_RenderDrawRect(renderer_, &r);
    if (!labels_[p]) continue;
    int w = 0, h = 0;
    SDL_QueryTexture(labels_[p], nullptr, nullptr, &w, &h);
    const SDL_Rect label{r.x + (r.w - w) / 2, r.y + (r.h - h) / 2, w, h};
    SDL_RenderCopy(renderer_, labels_[p], nullptr, &label);
  }
}

void WindowUi::draw(Session& session, const Status& status) {
  Shown now;
  now.lcd = session.board().lcd();
  for (unsigned p = 0; p < Keypad::kPositions; ++p) now.keys[p] = session.board().keypad().isDown(p);
  char line[256];
  // Whole seconds and a rounded speed: a finer status line would have the
  // window drawn again every frame, which costs a software renderer several
  // milliseconds each time.
  std::snprintf(line, sizeof line, "t %llu s     speed %.1fx     backlight %s     %s",
                static_cast<unsigned long long>(status.virtualTime / kPsPerSecond), status.speed,
                status.backlight ? "on" : "off", kActionKeys);
  now.status = line;
  // The notice is compared with the last one, not with note_, so an unchanged notice does not
  // overwrite a trace line that came after it. A notice that becomes empty clears the row.
  if (status.notice != lastNotice_) {
    lastNotice_ = status.notice;
    note_ = status.notice;
  }
  now.note = note_;
  // An empty shown_ equals no snapshot, so the first frame and the one after an expose event are
  // painted.
  if (shown_ == now) return;

  setColour(renderer_, kBackground);
  SDL_RenderClear(renderer_);

  const Rect lcd = layout_.lcd();
  const SDL_Rect bezel{lcd.x - kBezelWidth, lcd.y - kBezelWidth, lcd.w + 2 * kBezelWidth,
                       lcd.h + 2 * kBezelWidth};
  setColour(renderer_, kBezel);
  SDL_RenderFillRect(renderer_, &bezel);
  const RgbImage picture = now.lcd.render(1);
  // The last argument is the length of a row in bytes, at three bytes per RGB24 pixel.
  SDL_UpdateTexture(lcd_, nullptr, picture.rgb.data(), static_cast<int>(picture.width * 3));
  const SDL_Rect lcdRect = sdl(lcd);
  SDL_RenderCopy(renderer_, lcd_, nullptr, &lcdRect);

  drawKeys(now);
  drawStatus(0, now.status);
  drawStatus(1, now.note);
  SDL_RenderPresent(renderer_);
  // Moved only now, since the drawing calls above still read the snapshot.
  shown_ = std::move(now);
}

}  // namespace dorbo::sim::ui
