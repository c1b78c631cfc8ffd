// Helpers for the graphics tests: a known frame buffer, grey levels per
// pixel, and byte buffers whose end is a guard page (a read past it faults).
#pragma once
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <stdexcept>
#include <vector>

#include "FakeChip.h"
#include "gdi/gdi.h"

namespace gditest {

constexpr int W = gdi::Width, H = gdi::Height;

// Grey level 0 (white) to 3 (black) as the two plane bits give it.
inline int grey(int x, int y) {
  const unsigned i = unsigned(y / 8 * W + x), b = unsigned(y % 8);
  return ((PixLane1[i] >> b) & 1) << 1 | ((PixLane2[i] >> b) & 1);
}

inline void setGrey(int x, int y, int g) {
  const unsigned i = unsigned(y / 8 * W + x);
  const uint8_t m = uint8_t(1u << (y % 8));
  PixLane1[i] = uint8_t((g & 2) ? PixLane1[i] | m : PixLane1[i] & ~m);
  PixLane2[i] = uint8_t((g & 1) ? PixLane2[i] | m : PixLane2[i] & ~m);
}

// The grey every colour code leaves on a pixel that had grey g (-1: unchanged).
inline int paint(int g, uint32_t mode) {
  switch (mode & gdi::ColourMask) {
    case gdi::White:
      return 0;
    case gdi::LightGrey:
      return 1;
    case gdi::DarkGrey:
      return 2;
    case gdi::Black:
      return 3;
    case gdi::Invert:
      return 3 - g;
    default:
      return g;
  }
}

struct Screen {
  std::vector<int> g = std::vector<int>(W * H, 0);
  int& at(int x, int y) { return g[size_t(y * W + x)]; }
  bool operator==(const Screen&) const = default;
};

inline Screen capture() {
  Screen s;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) s.at(x, y) = grey(x, y);
  return s;
}

inline void show(const Screen& s) {
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) setGrey(x, y, s.g[size_t(y * W + x)]);
}

// A reproducible pattern of all four greys.
inline Screen noise(unsigned seed) {
  std::mt19937 rng(seed);
  Screen s;
  for (auto& v : s.g) v = int(rng() & 3);
  return s;
}

// White planes, nothing marked, fresh fake chip.
inline void clearAll() {
  fake::chip().reset();
  std::memset(PixLane1, 0, sizeof PixLane1);
  std::memset(PixLane2, 0, sizeof PixLane2);
  DirtyPages = 0;
}

inline uint32_t pagesOfRows(int top, int bottom) {
  uint32_t m = 0;
  for (int y = top; y <= bottom; ++y) m |= 1u << (y / 8);
  return m;
}

// n bytes that end exactly where an inaccessible page begins.
class GuardedBytes {
 public:
  explicit GuardedBytes(const std::vector<uint8_t>& bytes) {
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    span_ = (bytes.size() + page - 1) / page * page + page;
    base_ = static_cast<uint8_t*>(
        mmap(nullptr, span_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (base_ == MAP_FAILED) throw std::runtime_error("mmap");
    if (mprotect(base_ + span_ - page, page, PROT_NONE) != 0) throw std::runtime_error("mprotect");
    data_ = base_ + span_ - page - bytes.size();
    std::memcpy(data_, bytes.data(), bytes.size());
  }
  ~GuardedBytes() { munmap(base_, span_); }
  GuardedBytes(const GuardedBytes&) = delete;
  GuardedBytes& operator=(const GuardedBytes&) = delete;
  const uint8_t* data() const { return data_; }

 private:
  uint8_t* base_;
  uint8_t* data_;
  size_t span_;
};

}  // namespace gditest
