// The flash packer: images placed at their addresses, bank images built with
// erased gaps, and the errors for images that cannot go where they say.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "Layout.h"

namespace mkflash {
namespace {

using ::testing::HasSubstr;

// Bank 0 keeps its first 0x10000 bytes for the firmware, so an application there starts at image
// offset 0x10000. Bank 2 has no such reserve and its application starts at offset 0.
constexpr uint32_t kBank0App = 0x80010000, kBank2App = 0x82000000;

// Writes little-endian, lowest byte first: 0x80010000 at offset 12 becomes 00 00 01 80. A field
// that ends beyond the vector grows it with zero bytes first.
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  if (b.size() < at + 4) b.resize(at + 4);
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
// Unlike put32 this never grows the vector, so both bytes must exist already. elfBytes meets that
// by allocating the 52-byte header before its first call.
void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

// A raw application image of `size` bytes whose header names `self`.
std::vector<uint8_t> appBytes(uint32_t self, size_t size = 64, const char* magic = "DORBOAPP") {
  // The size must be at least 8 for the copy of the magic, and at least 28 to survive the header
  // words, since put32 would enlarge anything shorter.
  std::vector<uint8_t> b(size, 0x5A);
  std::memcpy(b.data(), magic, 8);
  put32(b, 8, 0);
  put32(b, 12, self);
  put32(b, 16, self + 0x41);  // Thumb entry
  put32(b, 20, 0);
  put32(b, 24, self + 32);
  return b;
}

// A minimal ELF file with one PT_LOAD segment per (address, bytes, memsz).
struct Load {
  uint32_t paddr;
  std::vector<uint8_t> bytes;
};
std::vector<uint8_t> elfBytes(const std::vector<Load>& loads) {
  // Sizes of the 32-bit ELF header and of one program header. The table follows the header
  // directly and the segments' bytes follow the table, so with two segments the first lies at 52 +
  // 2 * 32 = 116.
  constexpr size_t kEhdr = 52, kPhdr = 32;
  std::vector<uint8_t> b(kEhdr + kPhdr * loads.size(), 0);
  const uint8_t ident[] = {0x7F, 'E', 'L', 'F', 1, 1, 1};
  std::memcpy(b.data(), ident, sizeof ident);
  put16(b, 16, 2);   // executable
  put16(b, 18, 40);  // ARM
  put32(b, 28, kEhdr);
  put16(b, 42, kPhdr);
  put16(b, 44, static_cast<uint16_t>(loads.size()));
  for (size_t i = 0; i < loads.size(); ++i) {
    const size_t ph = kEhdr + i * kPhdr;
    // Taken before the insert, because the present end of the file is where this segment's bytes
    // will begin.
    const size_t offset = b.size();
    b.insert(b.end(), loads[i].bytes.begin(), loads[i].bytes.end());
    put32(b, ph + 0, 1);
    put32(b, ph + 4, static_cast<uint32_t>(offset));
    put32(b, ph + 8, 0x40000000);  // the virtual address does not count
    put32(b, ph + 12, loads[i].paddr);
    put32(b, ph + 16, static_cast<uint32_t>(loads[i].bytes.size()));
    // The memory size exceeds the file size by 16, as with zero-initialised data behind a segment.
    // Those bytes must not take up flash, which the end address in the ELF test checks.
    put32(b, ph + 20, static_cast<uint32_t>(loads[i].bytes.size()) + 16);
  }
  return b;
}

Image firmware(size_t size) {
  return imageFromBinary("fw.bin", ImageKind::Firmware, std::vector<uint8_t>(size, 0xEA));
}
Image app(const std::string& name, std::vector<uint8_t> bytes) {
  return imageFromFile(name, ImageKind::App, bytes);
}

// Returns an empty string when the image was accepted, in which case it stays in the caller's
// layout and counts for later calls.
std::string errorOf(FlashLayout& layout, const Image& image) {
  try {
    layout.add(image);
  } catch (const Error& e) {
    return e.what();
  }
  return "";
}

TEST(Mkflash, PlacesFirmwareAndAppsAtTheirAddressesWithErasedGaps) {
  FlashLayout layout;
  layout.add(firmware(0x100));
  layout.add(app("hello.bin", appBytes(kBank0App)));
  layout.add(app("game.bin", appBytes(kBank2App, 100)));
  const std::vector<BankImage> banks = layout.build();
  ASSERT_EQ(banks.size(), 2u);

  EXPECT_EQ(banks[0].bank.number, 0u);
  // A bank image ends with its last used byte, not with the bank: the 64 bytes of the application
  // at offset 0x10000 set the length.
  ASSERT_EQ(banks[0].bytes.size(), 0x10000u + 64);
  EXPECT_EQ(banks[0].bytes[0xFF], 0xEA);
  // The gap's two edges are checked: 0x100 is the first byte behind the firmware, 0xFFFF the last
  // before the application.
  EXPECT_EQ(banks[0].bytes[0x100], kErased);
  EXPECT_EQ(banks[0].bytes[0xFFFF], kErased);
  EXPECT_EQ(std::memcmp(&banks[0].bytes[0x10000], "DORBOAPP", 8), 0);

  EXPECT_EQ(banks[1].bank.number, 2u);
  ASSERT_EQ(banks[1].bytes.size(), 100u);
  EXPECT_EQ(std::memcmp(banks[1].bytes.data(), "DORBOAPP", 8), 0);
}

TEST(Mkflash, LoadsElfSegmentsAtTheirLoadAddresses) {
  std::vector<uint8_t> text = appBytes(kBank2App, 40);
  const std::vector<uint8_t> data(8, 0x33);  // initialised data travels after the code
  // The data segment is listed before the code although it lies 40 bytes higher, so neither the
  // start address nor the header check may rely on the file's order.
  const Image image = app("game.elf", elfBytes({{kBank2App + 40, data}, {kBank2App, text}}));
  ASSERT_EQ(image.segments.size(), 2u);
  EXPECT_EQ(image.start(), kBank2App);
  // end() is exclusive and counts file bytes only: 40 of code and 8 of data make 48.
  EXPECT_EQ(image.end(), kBank2App + 48);

  FlashLayout layout;
  layout.add(image);
  const std::vector<BankImage> banks = layout.build();
  ASSERT_EQ(banks.size(), 1u);
  ASSERT_EQ(banks[0].bytes.size(), 48u);
  EXPECT_EQ(banks[0].bytes[40], 0x33);
}

TEST(Mkflash, OnlyBanksThatHoldSomethingAreBuilt) {
  FlashLayout layout;
  layout.add(app("game.bin", appBytes(kBank2App)));
  const std::vector<BankImage> banks = layout.build();
  ASSERT_EQ(banks.size(), 1u);
  EXPECT_EQ(banks[0].bank.number, 2u);
}

struct Rejected {
  const char* what;
  std::vector<uint8_t> bytes;
  const char* message;
};

TEST(Mkflash, RejectsApplicationsThatCannotGoWhereTheySay) {
  // Ranges in the messages include their last byte. With kBankSize + 1 bytes the image's last
  // address is 0x82400000, one beyond the bank, so this is the smallest excess that must fail.
  const Rejected cases[] = {
      {"no magic", appBytes(kBank0App, 64, "DORBOAPQ"), "no application header at its start (0x80010000)"},
      {"header names another address", elfBytes({{kBank2App, appBytes(kBank0App)}}),
       "misplaced header: it names 0x80010000 as its address but lies at 0x82000000"},
      {"not a probe address", appBytes(0x80020000), "0x80020000 is not an address the app finder probes"},
      {"past the end of bank 2", appBytes(kBank2App, kBankSize + 1),
       "too big: 0x82000000-0x82400000 does not fit"},
      {"second segment outside the bank",
       elfBytes({{kBank0App, appBytes(kBank0App)}, {0x80400000, {1, 2, 3, 4}}}),
       "too big: 0x80400000-0x80400003 does not fit into bank 0 (0x80000000-0x803FFFFF)"},
      {"too short for a header", std::vector<uint8_t>(10, 0), "too short for an application header"},
  };
  for (const Rejected& c : cases) {
    FlashLayout layout;
    std::string error;
    try {
      // Reading the image belongs inside the try as well, since the error may come from there or
      // from the layout. errorOf would not do here, because its argument is built before its own
      // try begins.
      layout.add(app("app.img", c.bytes));
    } catch (const Error& e) {
      error = e.what();
    }
    EXPECT_THAT(error, HasSubstr(c.message)) << c.what;
    EXPECT_THAT(error, HasSubstr("app.img")) << c.what;
  }
}

TEST(Mkflash, RejectsFirmwareOutsideItsPlace) {
  FlashLayout layout;
  // One byte too many: 0x10001 bytes from 0x80000000 have their last byte at 0x80010000.
  EXPECT_THAT(errorOf(layout, firmware(0x10001)),
              HasSubstr("the firmware ends at 0x80010000; it must end below 0x80010000"));
  EXPECT_THAT(
      errorOf(layout, imageFromFile("fw.elf", ImageKind::Firmware, elfBytes({{0x80000100, {0, 0, 0, 0}}}))),
      HasSubstr("the firmware must start at 0x80000000, not at 0x80000100"));
  // The largest firmware, with its last byte at 0x8000FFFF, fits. It goes into the same layout, so
  // the two rejected images must have left nothing behind that it could overlap.
  EXPECT_EQ(errorOf(layout, firmware(0x10000)), "");
}

TEST(Mkflash, RejectsOverlapsAndNamesBothImages) {
  FlashLayout layout;
  layout.add(app("first.bin", appBytes(kBank2App)));
  EXPECT_THAT(errorOf(layout, app("second.bin", appBytes(kBank2App))),
              HasSubstr("second.bin (0x82000000-0x8200003F) overlaps first.bin (0x82000000-0x8200003F)"));

  // A firmware whose image runs into the application slot of bank 0.
  FlashLayout bank0;
  bank0.add(app("hello.bin", appBytes(kBank0App)));
  std::vector<uint8_t> big(0x10000, 0);
  Image fw = imageFromBinary("fw.bin", ImageKind::Firmware, big);
  // The added segment also collides with hello.bin, yet the expected message is the one about the
  // firmware's limit, so that check has to come before the overlap check.
  fw.segments.push_back(Segment{kBank0App, {1, 2, 3, 4}});  // as a stray ELF segment would
  EXPECT_THAT(errorOf(bank0, fw), HasSubstr("must end below 0x80010000"));
}

TEST(Mkflash, RejectsFilesThatAreNoImages) {
  EXPECT_THROW(imageFromFile("empty.bin", ImageKind::Firmware, {}), Error);
  std::vector<uint8_t> broken = elfBytes({{kBank0App, appBytes(kBank0App)}});
  // The ELF header stays whole, so the file still looks like ELF, but only 8 of the program
  // header's 32 bytes remain.
  broken.resize(60);  // the segment's bytes are cut off
  EXPECT_THROW(imageFromFile("cut.elf", ImageKind::App, broken), Error);
  EXPECT_THROW(loadImage("/nonexistent/app.elf", ImageKind::App), Error);
}

}  // namespace
}  // namespace mkflash
