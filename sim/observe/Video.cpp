/*
 * Records the LCD as an animated GIF that holds one frame per distinct picture instead of one per
 * look. A frame's length is known only when the next picture differs, so the latest one is held in
 * memory and written by look() on a change or by stop() at the end. start() must succeed first;
 * without it look() does nothing and stop() reports success. Write errors during the recording are
 * kept in File and reported by stop().
 */
#include "observe/Video.h"

#include <fcntl.h>
#include <gif_lib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/Files.h"

namespace dorbo::sim::observe {

namespace {

constexpr unsigned kColours = 2 * LcdImage::kLevels;  // backlight off, then on
constexpr int kColourBits = 3;
constexpr unsigned kMaxDelay = 65535;  // of one frame, in ticks
// It also applies to the last piece of a frame split for its length.
constexpr unsigned kMinDelay = 2;      // the last frame, however short
constexpr uint8_t kGraphicsControlBytes = 4;
constexpr char kLoopApplication[] = "NETSCAPE2.0";
constexpr uint8_t kLoopForever[] = {1, 0, 0};

std::string gifError(int code) {
  const char* text = GifErrorString(code);
  return text ? text : "GIF error " + std::to_string(code);
}

}  // namespace

// The output and the giflib state on top of it. The destructor's body runs before `out` is
// destroyed, so giflib finishes with its descriptor first.
struct Video::File {
  ReplacingFile out;  // giflib writes a descriptor of its own onto it
  GifFileType* gif = nullptr;
  int error = 0;
  bool failed = false;

  // Failure sticks: after one failed call each later one returns false too, and `error` keeps the
  // first cause.
  bool ok(int result) {
    if (result == GIF_ERROR) {
      if (!failed) error = gif->Error;
      failed = true;
    }
    return !failed;
  }
  ~File() {
    if (gif) EGifCloseFile(gif, &error);
  }
};

Video::Video() = default;
Video::~Video() = default;

bool Video::start(const std::string& path, unsigned scale, Time now, const LcdImage& lcd,
                  std::string* error) {
  auto file = std::make_unique<File>();
  std::string why;
  // A duplicate, because giflib closes the descriptor it is given while `out` still needs its own
  // for commit(). If the open worked but dup() failed, `why` is empty and errno gives the reason.
  Fd fd(file->out.open(path, &why) ? ::dup(file->out.fd()) : -1);
  if (!fd) {
    *error = "--video " + path + ": cannot write there: " + (why.empty() ? std::strerror(errno) : why);
    return false;
  }
  int code = 0;
  file->gif = EGifOpenFileHandle(fd.get(), &code);
  if (file->gif) fd.release();  // EGifCloseFile closes it
  if (!file->gif) {
    *error = "--video " + path + ": " + gifError(code);
    return false;
  }
  GifColorType colours[kColours];
  // Index = level, plus kLevels with the backlight on; writeHeld() computes its pixels by the same
  // rule.
  for (unsigned i = 0; i < kColours; ++i) {
    const LcdImage::Rgb c =
        LcdImage::colour(static_cast<uint8_t>(i % LcdImage::kLevels), i >= LcdImage::kLevels);
    colours[i] = {c.r, c.g, c.b};
  }
  ColorMapObject* map = GifMakeMapObject(kColours, colours);
  EGifSetGifVersion(file->gif, true);
  const bool ok =
      file->ok(EGifPutScreenDesc(file->gif, static_cast<int>(LcdImage::kWidth * scale),
                                 static_cast<int>(LcdImage::kHeight * scale), kColourBits, 0, map)) &&
      file->ok(EGifPutExtensionLeader(file->gif, APPLICATION_EXT_FUNC_CODE)) &&
      file->ok(EGifPutExtensionBlock(file->gif, sizeof kLoopApplication - 1, kLoopApplication)) &&
      file->ok(EGifPutExtensionBlock(file->gif, sizeof kLoopForever, kLoopForever)) &&
      file->ok(EGifPutExtensionTrailer(file->gif));
  // Freed on success and failure alike: giflib keeps a copy of its own.
  GifFreeMapObject(map);
  if (!ok) {
    *error = "--video " + path + ": " + gifError(file->error);
    return false;
  }
  // The members change only once the header is written, so a failed start() leaves them as they
  // were.
  file_ = std::move(file);
  path_ = path;
  scale_ = scale;
  start_ = now;
  nextLook_ = now + kFrameInterval;
  changes_ = 0;
  held_ = lcd;
  heldAt_ = now;
  return true;
}

std::optional<Time> Video::nextLook() const {
  if (!file_) return std::nullopt;
  return nextLook_;
}

void Video::look(Time now, uint64_t changes, bool backlight, const std::function<LcdImage()>& picture) {
  if (!file_ || now < nextLook_) return;
  // The next look on the grid from the start (a jump in time, a state
  // loaded, goes on from the grid point after it).
  const Time at = now < start_ ? now : start_ + (now - start_) / kFrameInterval * kFrameInterval;
  nextLook_ = at + kFrameInterval;
  // The cheap test first: picture() is called only if the change count or the backlight differs.
  if (changes == changes_ && backlight == held_.backlight()) return;
  changes_ = changes;
  const LcdImage lcd = picture();
  // Changes that leave the same picture just let the held frame last longer.
  if (lcd == held_) return;
  writeHeld(std::max(at, heldAt_));
  held_ = lcd;
  heldAt_ = std::max(at, heldAt_);
}

// The held frame, lasting from heldAt_ to `until`: its length in ticks is the
// difference of the two times' ticks since the start, so that the lengths add
// up to the time of the recording exactly.
void Video::writeHeld(Time until) {
  // With a tick of 10, frames changing at 0, 15 and 30 fall on ticks 0, 1 and 3 and last 1 and 2.
  // Rounding each length by itself would give 1 and 1, a tick short.
  const auto ticks = [this](Time t) { return (t - start_) / kTick; };
  uint64_t delay = ticks(until) - ticks(heldAt_);
  const unsigned width = LcdImage::kWidth * scale_, height = LcdImage::kHeight * scale_;
  std::vector<GifPixelType> row(width);
  do {
    // A delay of 70000 is written as the same picture twice, for 65535 and 4465 ticks. A delay of
    // 0 still gives one frame of kMinDelay, and the subtraction stops at 0 instead of wrapping.
    const unsigned part =
        static_cast<unsigned>(std::min<uint64_t>(std::max<uint64_t>(delay, kMinDelay), kMaxDelay));
    delay -= std::min<uint64_t>(delay, part);
    // The length goes low byte first: 4465 is 0x71, 0x11.
    const uint8_t control[kGraphicsControlBytes] = {0, static_cast<uint8_t>(part & 0xFF),
                                                    static_cast<uint8_t>(part >> 8), 0};
    if (!file_->ok(EGifPutExtension(file_->gif, GRAPHICS_EXT_FUNC_CODE, kGraphicsControlBytes, control)) ||
        !file_->ok(EGifPutImageDesc(file_->gif, 0, 0, static_cast<int>(width), static_cast<int>(height),
                                    false, nullptr)))
      return;
    const uint8_t light = held_.backlight() ? LcdImage::kLevels : 0;
    for (unsigned y = 0; y < height; ++y) {
      for (unsigned x = 0; x < width; ++x)
        row[x] = static_cast<GifPixelType>(light + held_.level(x / scale_, y / scale_));
      if (!file_->ok(EGifPutLine(file_->gif, row.data(), static_cast<int>(width)))) return;
    }
  } while (delay > 0);
}

bool Video::stop(Time now, std::string* error) {
  if (!file_) return true;
  writeHeld(std::max(now, heldAt_));
  // Taken out of the member first, so the recording is over even if what follows fails.
  std::unique_ptr<File> file = std::move(file_);
  int code = 0;
  const int closed = EGifCloseFile(file->gif, &code);
  // Keeps the destructor of File from closing it a second time.
  file->gif = nullptr;
  if (file->failed || closed == GIF_ERROR) {
    *error = "--video " + path_ + ": cannot write: " + gifError(file->failed ? file->error : code);
    return false;
  }
  // Reached only when each write and the close succeeded, so commit() is not called for a broken
  // recording.
  std::string why;
  if (!file->out.commit(&why)) {
    *error = "--video " + path_ + ": cannot put it in place: " + why;
    return false;
  }
  return true;
}

}  // namespace dorbo::sim::observe
