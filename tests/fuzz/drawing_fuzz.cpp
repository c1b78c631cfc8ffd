// Text and pictures on arbitrary records: a well-formed font record of any
// metrics, glyph sizes and bits, or a picture of any size and pixels, drawn
// at any position (far off the screen too), and text in every mode. Nothing
// is read outside the record, nothing written outside the frame buffer, and
// no pixel changes outside the drawn cell's rectangle on the screen.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gdi/Pixel.h"
#include "gdi/gdi.h"

namespace {

using gdi::Height;
using gdi::LaneBytes;
using gdi::PageRows;
using gdi::Width;

constexpr size_t kMaxText = 24;
constexpr unsigned kEntryBytes = 4;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz: %s\n", what);
    std::abort();
  }
}

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  template <typename T>
  T take() {
    T v{};
    const size_t n = size_ < sizeof v ? size_ : sizeof v;
    std::memcpy(&v, data_, n);
    data_ += n;
    size_ -= n;
    return v;
  }
  size_t left() const { return size_; }

 private:
  const uint8_t* data_;
  size_t size_;
};

struct Box {
  long left, top, right, bottom;  // right and bottom exclusive
};

struct Frame {
  std::vector<uint8_t> one, two;
  static Frame now() { return {{PixLane1, PixLane1 + LaneBytes}, {PixLane2, PixLane2 + LaneBytes}}; }
};

// Every pixel that changed lies in one of the boxes.
void checkChangesInside(const Frame& before, const std::vector<Box>& boxes) {
  for (unsigned i = 0; i < LaneBytes; ++i) {
    const uint8_t changed = (before.one[i] ^ PixLane1[i]) | (before.two[i] ^ PixLane2[i]);
    for (unsigned bit = 0; bit < PageRows; ++bit) {
      if (!(changed & (1u << bit))) continue;
      const long x = i % Width, y = long(i / Width) * PageRows + bit;
      bool inside = false;
      for (const Box& b : boxes)
        inside = inside || (x >= b.left && x < b.right && y >= b.top && y < b.bottom);
      check(inside, "a pixel changed outside the drawn rectangle");
    }
  }
  check((DirtyPages & ~gdi::AllPages) == 0, "a page beyond the screen marked as changed");
}

// A font record with the header from the input, a glyph table of the range
// it names, and each glyph's bitmap of the size its entry gives.
std::vector<uint8_t> fontRecord(Input& in) {
  std::vector<uint8_t> r(sizeof(CgFont));
  for (uint8_t& b : r) b = in.take<uint8_t>();
  const CgFont head = *reinterpret_cast<const CgFont*>(r.data());
  const unsigned glyphs = head.last >= head.first ? head.last - head.first + 1u : 1u;
  const size_t table = r.size();
  r.resize(table + kEntryBytes * glyphs);
  for (unsigned g = 0; g < glyphs; ++g) {
    const uint8_t width = in.left() ? in.take<uint8_t>() % 40 : 1,
                  rows = in.left() ? in.take<uint8_t>() % 40 : 1;
    const size_t offset = r.size();
    check(offset <= 0xFFFF, "record too long for its offsets");
    uint8_t* e = r.data() + table + kEntryBytes * g;
    e[0] = uint8_t(offset >> 8);
    e[1] = uint8_t(offset);
    e[2] = width;
    e[3] = rows;
    const size_t bytes = (size_t(width) * rows + 7) / 8;
    for (size_t k = 0; k < bytes; ++k) r.push_back(in.take<uint8_t>());
  }
  return r;
}

// The glyph table entry that a code draws with (outside the range: the first).
const uint8_t* entryFor(const std::vector<uint8_t>& record, uint32_t code) {
  const auto* font = reinterpret_cast<const CgFont*>(record.data());
  const bool inRange = code >= font->first && code <= font->last;
  return record.data() + sizeof(CgFont) + kEntryBytes * (inRange ? code - font->first : 0);
}

void drawWithFont(Input& in, int x, int y, uint32_t mode) {
  const std::vector<uint8_t> bytes = fontRecord(in);
  const auto* font = reinterpret_cast<const CgFont*>(bytes.data());
  std::vector<char> text;
  while (in.left() && text.size() < kMaxText)
    text.push_back(char(in.take<uint8_t>() | 1));  // no terminator inside
  text.push_back(0);

  // Codes outside the range have no width of their own.
  long width = 0;
  for (const char* c = text.data(); *c; ++c) {
    const uint32_t code = uint8_t(*c);
    if (code >= font->first && code <= font->last) width += entryFor(bytes, code)[2];
  }
  check(StringWidth(text.data(), font) == width, "StringWidth differs from the glyph table");

  std::vector<Box> boxes;
  const Frame before = Frame::now();
  long at = x;
  for (const char* c = text.data(); *c && at <= INT_MAX - 64; ++c) {
    const uint8_t* e = entryFor(bytes, uint8_t(*c));
    boxes.push_back({at, y, at + e[2], long(y) + e[3]});
    at += gdi::drawGlyph(int(at), y, uint8_t(*c), mode, font);
  }
  checkChangesInside(before, boxes);
}

void drawPicture(Input& in, int x, int y) {
  std::vector<uint8_t> bytes(sizeof(CgPicture));
  bytes[0] = in.take<uint8_t>();
  bytes[1] = in.take<uint8_t>();
  const size_t pixels = size_t(bytes[0]) * bytes[1];
  for (size_t k = 0; k < (pixels * 2 + 7) / 8; ++k) bytes.push_back(in.take<uint8_t>());
  const Frame before = Frame::now();
  CgPicture_at(x, y, reinterpret_cast<const CgPicture*>(bytes.data()));
  checkChangesInside(before, {{x, y, long(x) + bytes[0], long(y) + bytes[1]}});
}

void drawText(Input& in, int x, int y, uint32_t mode) {
  std::vector<char> text;
  while (in.left() && text.size() < kMaxText) text.push_back(char(in.take<uint8_t>()));
  text.push_back(0);
  CgStr_at(x, y, text.data(), mode);
  check((DirtyPages & ~gdi::AllPages) == 0, "a page beyond the screen marked as changed");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  const uint8_t kind = in.take<uint8_t>();
  const int x = in.take<int32_t>(), y = in.take<int32_t>();
  const uint32_t mode = in.take<uint16_t>();
  switch (kind % 3) {
    case 0:
      drawWithFont(in, x, y, mode);
      break;
    case 1:
      drawPicture(in, x, y);
      break;
    default:
      drawText(in, x, y, mode);
      break;
  }
  return 0;
}

// Drawing touches no register: any access is a fault.
extern "C" uint32_t dorbo_host_read(uint32_t addr, unsigned) {
  std::fprintf(stderr, "fuzz: register read at 0x%08X\n", addr);
  std::abort();
}
extern "C" void dorbo_host_write(uint32_t addr, uint32_t, unsigned) {
  std::fprintf(stderr, "fuzz: register write at 0x%08X\n", addr);
  std::abort();
}
