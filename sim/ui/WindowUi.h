// The front end in a window (SDL2): the LCD scaled in its greys with the
// backlight visible, the keypad drawn beside it for the mouse, the PC keyboard
// as keypad, and a status line. Closing the window ends the run.
#pragma once
#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "board/Keypad.h"
#include "board/LcdImage.h"
#include "session/FrontEnd.h"
#include "ui/KeyMap.h"
#include "ui/WindowLayout.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;
typedef struct _TTF_Font TTF_Font;

namespace dorbo::sim::ui {

using session::FrontEnd;
using session::Session;
using session::Status;

class WindowUi : public FrontEnd {
 public:
  // nullptr with *error when no window can be opened.
  static std::unique_ptr<FrontEnd> open(unsigned scale, std::string* error);
  WindowUi(unsigned scale, SDL_Window* window, SDL_Renderer* renderer, TTF_Font* font);
  ~WindowUi() override;

  void handleInput(Session& session) override;
  void draw(Session& session, const Status& status) override;
  bool quitRequested() const override { return quit_; }
  // Shown on the status lines' second row; standard error has it too.
  bool traceLine(std::string_view line) override {
    note_ = line;
    return false;
  }

 private:
  // What the window shows; it is drawn again only when this changes or the
  // window system has lost the picture.
  struct Shown {
    LcdImage lcd;
    std::array<bool, Keypad::kPositions> keys{};
    std::string status;
    std::string note;
    bool operator==(const Shown&) const = default;
  };

  void act(Session& session, Action action, bool down);
  void textInput(Session& session, const char* text);
  void drawKeys(const Shown& shown);
  void drawStatus(unsigned row, const std::string& text);

  WindowLayout layout_;
  SDL_Window* window_;
  SDL_Renderer* renderer_;
  TTF_Font* font_;
  SDL_Texture* lcd_ = nullptr;
  std::array<SDL_Texture*, Keypad::kPositions> labels_{};
  std::optional<unsigned> mouseKey_;
  // A character key: its key-down comes first and the character after it in a
  // text event, which makes it a held handheld key until the host key is up.
  struct TextSource {
    int scancode;
    bool repeat;  // auto-repeat of a key already held
  };
  std::optional<TextSource> textFrom_;
  std::map<int, unsigned> heldCharacters_;  // host scancode -> key position
  bool quit_ = false;
  std::optional<Shown> shown_;
  // The second row: the session's notice or the trace line (a fault), whichever came last.
  std::string note_;
  std::string lastNotice_;
};

}  // namespace dorbo::sim::ui
