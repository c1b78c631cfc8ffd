// Reading images: ELF by program headers with its symbols, raw .bin, and every
// way a file can fail to be an image; the board refuses what does not fit.
#include "board/Image.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "ElfBuilder.h"
#include "board/Board.h"

namespace dorbo::sim {
namespace {

using testing::ElfBuilder;

// The fixture writes real files, because readImage and the board's loaders take paths. Files stay
// on disk between tests of one process, so a name used twice refers to the same file and the later
// write replaces it.
class ImageTest : public ::testing::Test {
 protected:
  // Creates the directory but not the file, so path("missing.elf") names something that does not
  // exist. The process id in the directory name keeps test processes running at the same time from
  // overwriting each other's files.
  std::string path(const std::string& name) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("dorbo-image-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    return (dir / name).string();
  }
  std::string file(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string p = path(name);
    // The stream is a temporary, destroyed at the end of this statement. That flushes and closes
    // it, so the bytes are in the file before the caller gets the path.
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return p;
  }
  // Text goes in byte for byte, without a terminating zero. With two overloads an empty file needs
  // a typed std::vector<uint8_t>{}, since a bare {} would fit both.
  std::string file(const std::string& name, const std::string& text) {
    return file(name, std::vector<uint8_t>(text.begin(), text.end()));
  }
};

TEST_F(ImageTest, ElfSegmentsGoToTheirLoadAddressesWithSymbols) {
  const std::string p = file("two.elf", ElfBuilder()
                                            .segment(0x80000000, {1, 2, 3, 4})
                                            .segment(0x82000000, {5, 6})
                                            .symbol("main", 0x80000101, 0x40, true)
                                            .symbol("Table", 0x80000200, 0x10)
                                            .build());
  std::string error;
  // The address argument is 0 here, yet the segments are expected at the addresses in their
  // program headers: for an ELF file the argument does not move them.
  const auto image = readImage(p, 0, &error);
  ASSERT_TRUE(image) << error;
  EXPECT_TRUE(image->fromElf);
  ASSERT_EQ(image->segments.size(), 2u);
  EXPECT_EQ(image->segments[0].address, 0x80000000u);
  EXPECT_EQ(image->segments[0].bytes, (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(image->segments[1].address, 0x82000000u);
  // Lookup by name gives the value as stored in the file, Thumb bit included; only the
  // address-to-name direction below drops it.
  EXPECT_EQ(image->symbols.value("main"), 0x80000101u);
  EXPECT_EQ(image->symbols.value("Table"), 0x80000200u);
  EXPECT_FALSE(image->symbols.value("missing"));
  // Address to symbol: Thumb bit dropped, inside the size, else the nearest.
  EXPECT_EQ(image->symbols.describe(0x80000100), "main");
  // The offset counts from the even address: 0x80000112 - 0x80000100 = 0x12, which is inside
  // main's size of 0x40.
  EXPECT_EQ(image->symbols.describe(0x80000112), "main+0x12");
  EXPECT_EQ(image->symbols.describe(0x80000204), "Table+0x4");
  // No symbol lies at or below this address, so the plain hex number is the answer.
  EXPECT_EQ(image->symbols.describe(0x20000000), "0x20000000");
}

// Code without a sized symbol (an assembly function without .size) is named
// by the nearest symbol below it, as gdb and addr2line name it, but never by
// one of another image: the tables of a firmware and an application merged
// as the board merges them.
TEST_F(ImageTest, AnAddressWithoutASizedSymbolTakesTheNearestBelowItInItsImage) {
  // The two images touch: the firmware fills 0x80000000 to 0x800000FF and the application starts
  // at 0x80000100. A search for the nearest symbol below could therefore run from one into the
  // other unless the merged table keeps them apart.
  const std::string firmware =
      file("firmware.elf", ElfBuilder()
                               .segment(0x80000000, std::vector<uint8_t>(0x100))
                               .symbol("sized", 0x80000000, 0x10, true)
                               .symbol("bare", 0x80000041, 0, true)  // Thumb, no size
                               .build());
  const std::string app = file("app.elf", ElfBuilder()
                                              .segment(0x80000100, std::vector<uint8_t>(0x100))
                                              .symbol("late", 0x80000180, 0, true)
                                              .build());
  std::string error;
  const auto a = readImage(firmware, 0, &error), b = readImage(app, 0, &error);
  ASSERT_TRUE(a && b) << error;
  SymbolTable all;
  all.addAll(a->symbols);
  all.addAll(b->symbols);
  // "bare" starts at 0x80000040 once its Thumb bit is cleared, so 0x800000FC is 0xBC past it.
  // 0x80000020 still belongs to "sized" because "bare" lies above it. 0x80000110 comes before
  // "late", the application's only symbol, so it stays a number.
  const std::pair<uint32_t, const char*> cases[] = {
      {0x80000008, "sized+0x8"},   // inside a sized symbol
      {0x80000020, "sized+0x20"},  // past its size, nothing nearer
      {0x80000040, "bare"},        // the Thumb bit cleared
      {0x80000046, "bare+0x6"},   {0x800000FC, "bare+0xBC"},
      {0x80000110, "0x80000110"},  // the application's: "bare" is of the firmware
      {0x80000184, "late+0x4"},
  };
  for (const auto& [address, shown] : cases) {
    SCOPED_TRACE(shown);
    EXPECT_EQ(all.describe(address), shown);
  }
}

// Traces name C++ functions as the source writes them; names that are not
// C++ linkage names, or not valid ones, stay as they are.
TEST(SymbolNames, CppNamesAreDemangledOthersKept) {
  struct Case {
    const char* linked;
    const char* shown;
  };
  // The names follow the Itanium C++ ABI: in the first, 5dorbo and 9formatInt are length-prefixed
  // parts, l is long and Pc is char*. The .isra.0 suffix of a cloned function must survive as a
  // clone note. "_Zoops" has the right prefix but does not parse, so it is shown unchanged.
  const Case cases[] = {
      {"_ZN5dorbo9formatIntElPc", "dorbo::formatInt(long, char*)"},
      {"_ZN12_GLOBAL__N_15enterEy", "(anonymous namespace)::enter(unsigned long long)"},
      {"_ZN5dorbo11textCentredEiiiPKcNS_6ColourENS_4FontE.isra.0",
       "dorbo::textCentred(int, int, int, char const*, dorbo::Colour, dorbo::Font) [clone .isra.0]"},
      {"Add_Event", "Add_Event"},
      {"_Zoops", "_Zoops"},
  };
  uint32_t at = 0x80000100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.linked);
    SymbolTable table;
    table.add(Symbol{c.linked, at | 1, 0x20, true});
    // Were the Thumb bit counted as part of the start, the offset would come out as 0x3 instead of
    // 0x4.
    EXPECT_EQ(table.describe(at + 4), std::string(c.shown) + "+0x4");
    // Demangling affects only what is shown; the table is still keyed by the linked name, and the
    // stored value keeps its Thumb bit.
    EXPECT_EQ(table.find(c.linked)->value, at | 1) << "looked up by the name as linked";
    at += 0x100;
  }
}

TEST_F(ImageTest, BinIsPlacedAtTheGivenAddress) {
  std::string error;
  // A raw file carries no addresses, so here the argument decides where the single segment goes.
  const auto image = readImage(file("raw.bin", std::vector<uint8_t>{9, 8, 7}), 0x80000000, &error);
  ASSERT_TRUE(image) << error;
  EXPECT_FALSE(image->fromElf);
  ASSERT_EQ(image->segments.size(), 1u);
  EXPECT_EQ(image->segments[0].address, 0x80000000u);
  EXPECT_EQ(image->segments[0].bytes, (std::vector<uint8_t>{9, 8, 7}));
}

TEST_F(ImageTest, BadFilesAreRefusedWithAReason) {
  std::vector<uint8_t> truncated = ElfBuilder().segment(0x80000000, {1, 2, 3, 4}).build();
  // 60 bytes keep the 52-byte ELF header whole but only 8 bytes of the 32-byte program header
  // after it, so the check of the program headers must refuse it, not the check of the file
  // header.
  truncated.resize(60);
  std::vector<uint8_t> segmentOutside = ElfBuilder().segment(0x80000000, {1, 2, 3, 4}).build();
  ElfBuilder::put32(segmentOutside, 52 + 4, 0x7FFFFFF0);  // p_offset far past the end
  struct Case {
    std::string path;
    std::string reason;
  };
  std::filesystem::create_directories(path("a-directory.elf"));
  // Sizes as the file system tells them, without the bytes: refused unread.
  const std::string hugeBin = file("huge.bin", std::vector<uint8_t>{1});
  // Growing the file by resizing gives it a size of 1 GiB, well over the 4 MiB limit, without the
  // test writing that much data.
  std::filesystem::resize_file(hugeBin, uint64_t{1} << 30);
  const std::string hugeElf = file("huge.elf", ElfBuilder().segment(0x80000000, {1, 2, 3, 4}).build());
  // One byte over the limit, so an off-by-one in the comparison would show.
  std::filesystem::resize_file(hugeElf, kMaxElfFile + 1);
  const Case cases[] = {
      {path("missing.elf"), "cannot open"},
      {path("a-directory.elf"), "a directory, not an image"},
      {hugeBin, "larger than a raw image (the size of a flash bank) may be (4194304 bytes)"},
      {hugeElf, "larger than an ELF file may be"},
      {"/dev/zero", "larger than a raw image"},  // tells no size and never ends
      {file("text.elf", "this is no image\n"), "not an image"},
      {file("empty.bin", std::vector<uint8_t>{}), "empty image"},
      {file("truncated.elf", truncated), "program headers"},
      {file("x86.elf", ElfBuilder().machine(62).segment(0x80000000, {1}).build()), "ARM"},
      {file("outside.elf", segmentOutside), "out of the file"},
      {file("nothing.elf", ElfBuilder().build()), "program headers"},
  };
  for (const Case& c : cases) {
    // A fresh string for each case, so that a reason left by an earlier file cannot satisfy the
    // check.
    std::string error;
    EXPECT_FALSE(readImage(c.path, 0x80000000, &error)) << c.path;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.path << ": " << error;
  }
}

// Each check of an ELF file, broken one field at a time in a file that is
// good otherwise: the whole reason, as the user reads it.
TEST_F(ImageTest, EachBrokenElfFieldGivesItsOwnReason) {
  // The symbol matters: the last cases break the symbol table's section header, so the good file
  // must have one.
  const std::vector<uint8_t> good =
      ElfBuilder().segment(0x80000000, {1, 2, 3, 4}).symbol("main", 0x80000000, 4, true).build();
  uint32_t sections = 0;
  // The position of the section headers is read from the file, since it depends on how much
  // ElfBuilder puts before them. The plain copy relies on a little-endian host, like the file.
  std::memcpy(&sections, &good[32], sizeof sections);  // e_shoff
  // 40 is the size of an ELF32 section header. The index 2 follows the order in which ElfBuilder
  // writes its sections and must change with it.
  constexpr uint32_t kShdr = 40, kSymtabSection = 2;
  const uint32_t symtab = sections + kSymtabSection * kShdr;
  // One overwrite: the low `bytes` bytes of `value` go to file offset `at`. The width must match
  // the ELF field, or its neighbour would be damaged too and another check might answer first.
  struct Field {
    size_t at;
    unsigned bytes;
    uint32_t value;
  };
  struct Case {
    const char* name;
    std::vector<Field> fields;
    size_t length;  // the file cut there; 0: whole
    const char* reason;
  };
  // Offsets below 52 are in the ELF header, 52 + n is in the first program header, and symtab + n
  // is in the symbol table's section header. For example, {44, 2, 0} sets e_phnum to zero, 52 + 16
  // is p_filesz, symtab + 16 is sh_offset and symtab + 24 is sh_link.
  const Case cases[] = {
      {"short", {}, 20, "not an ELF file"},
      {"elf64", {{4, 1, 2}}, 0, "not a 32-bit little-endian ARM ELF file"},
      {"big-endian", {{5, 1, 2}}, 0, "not a 32-bit little-endian ARM ELF file"},
      {"x86", {{18, 2, 3}}, 0, "not a 32-bit little-endian ARM ELF file"},
      {"object", {{16, 2, 1}}, 0, "not an executable ELF file (linked object expected)"},
      {"no-program-headers", {{44, 2, 0}}, 0, "ELF program headers missing or out of the file"},
      {"program-header-size", {{42, 2, 56}}, 0, "ELF program headers missing or out of the file"},
      {"program-headers-outside", {{28, 4, 0x7FFFFFF0}}, 0, "ELF program headers missing or out of the file"},
      {"segment-outside", {{52 + 4, 4, 0x7FFFFFF0}}, 0, "ELF segment out of the file"},
      {"nothing-to-load", {{52 + 16, 4, 0}}, 0, "ELF file has nothing to load"},
      {"section-headers-outside", {{32, 4, 0x7FFFFFF0}}, 0, "section headers out of the file"},
      {"section-header-size", {{46, 2, 64}}, 0, "section headers out of the file"},
      {"symbols-without-strings", {{symtab + 24, 4, 9}}, 0, "symbol table without strings"},
      {"symbols-outside", {{symtab + 16, 4, 0x7FFFFFF0}}, 0, "symbol table out of the file"},
  };
  for (const Case& c : cases) {
    // Each case starts again from the good bytes, so only its own field is broken.
    std::vector<uint8_t> bytes = good;
    for (const Field& f : c.fields) std::memcpy(&bytes[f.at], &f.value, f.bytes);
    if (c.length) bytes.resize(c.length);
    const std::string p = file(std::string(c.name) + ".elf", bytes);
    std::string error;
    EXPECT_FALSE(readImage(p, 0x80000000, &error)) << c.name;
    // Compared whole, not searched: the message is the path, a colon and the reason, with nothing
    // else.
    EXPECT_EQ(error, p + ": " + c.reason) << c.name;
  }
}

// A symbol table as large as a big program's loads in n log n.
TEST_F(ImageTest, ManySymbolsLoadQuickly) {
  constexpr uint32_t kSymbols = 100000;
  ElfBuilder elf;
  elf.segment(0x80000000, {1, 2, 3, 4});
  for (uint32_t i = 0; i < kSymbols; ++i) {
    // 7919 shares no factor with 100000, so each name from s0 to s99999 comes up once, in
    // scrambled order while the addresses rise. The product stays below 2^32: 99999 * 7919 is
    // about 792 million.
    elf.symbol("s" + std::to_string((i * 7919) % kSymbols), 0x80000000 + 4 * i, 4, true);
  }
  elf.symbol("s0", 0x40000000, 4);  // a second of that name: the first one counts
  const std::string p = file("many.elf", elf.build());
  // Started after the file is built and written, so the limit measures reading and the two
  // lookups, not ElfBuilder.
  const auto start = std::chrono::steady_clock::now();
  std::string error;
  const auto image = readImage(p, 0, &error);
  ASSERT_TRUE(image) << error;
  EXPECT_EQ(image->symbols.value("s0"), 0x80000000u);
  // Symbol 1234 is named by 1234 * 7919 = 9772046, modulo 100000, so the expected text is
  // "s72046+0x2".
  EXPECT_EQ(image->symbols.describe(0x80000000 + 4 * 1234 + 2),
            "s" + std::to_string((1234 * 7919) % kSymbols) + "+0x2");
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(took, 5.0) << "quadratic loading took about 46 s here";
}

// The board places images by the flash packer's rules: each refusal is one
// line naming the file and why.
TEST_F(ImageTest, BoardPlacesImagesByTheFlashRules) {
  // Makes a 64-byte application: the magic at offset 0 and, at offset 12, the address it claims
  // for itself. The board places it there, which is why one made for 0x82000000 is reported as
  // ending at 0x8200003F.
  auto appBin = [&](const std::string& name, uint32_t self) {
    std::vector<uint8_t> app(64, 0);
    std::memcpy(app.data(), "DORBOAPP", 8);
    ElfBuilder::put32(app, 12, self);
    return file(name, app);
  };
  // The same header as appBin writes, but offered as firmware below, once inside an ELF file and
  // once raw.
  std::vector<uint8_t> header(64, 0);
  std::memcpy(header.data(), "DORBOAPP", 8);
  ElfBuilder::put32(header, 12, 0x80010000);
  const std::string firmware = file("fw.bin", std::vector<uint8_t>(0x100, 0xEA));
  std::filesystem::create_directories(path("dir.bin"));
  enum Load { Firmware, App, Flash2 };
  struct Step {
    Load load;
    std::string path;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;  // the last one is refused
    std::string says;
  };
  // The steps before the last set the scene, such as an image already in the slot. The long
  // firmware has 0x10001 bytes from 0x80000000, so its last byte is at 0x80010000, one too far.
  const Case cases[] = {
      {"an application over the firmware's start",
       {{Firmware, firmware}, {App, appBin("at0.bin", 0x80000000)}},
       "0x80000000 is not an address the app finder probes"},
      {"an application inside the firmware",
       {{Firmware, firmware}, {App, appBin("at100.bin", 0x80000100)}},
       "0x80000100 is not an address the app finder probes"},
      {"an ELF application without its header",
       {{Firmware, firmware},
        {App, file("plain.elf", ElfBuilder().segment(0x80010000, {1, 2, 3, 4}).build())}},
       "no application header at its start (0x80010000)"},
      {"two applications for one slot",
       {{Firmware, firmware}, {App, appBin("one.bin", 0x82000000)}, {App, appBin("two.bin", 0x82000000)}},
       "two.bin (0x82000000-0x8200003F) overlaps"},
      {"an application and bank 2's contents",
       {{Firmware, firmware},
        {Flash2, file("bank2.bin", "second flash")},
        {App, appBin("late.bin", 0x82000000)}},
       "late.bin (0x82000000-0x8200003F) overlaps"},
      {"an application as the firmware",
       {{Firmware, file("app-as-fw.elf", ElfBuilder().segment(0x80010000, header).build())}},
       "an application, not a firmware image (--app places applications)"},
      {"a raw application as the firmware",
       {{Firmware, file("app-as-fw.bin", header)}},
       "an application, not a firmware image (--app places applications)"},
      {"a firmware past its limit",
       {{Firmware, file("long.bin", std::vector<uint8_t>(0x10001, 0))}},
       "the firmware ends at 0x80010000; it must end below 0x80010000"},
      {"a firmware in RAM",
       {{Firmware, file("ram.elf", ElfBuilder().segment(map::kRam, {1, 2}).build())}},
       "must start at 0x80000000, not at 0x40000000"},
      {"bank 2's contents elsewhere",
       {{Firmware, firmware}, {Flash2, file("bank0.elf", ElfBuilder().segment(0x80020000, {1}).build())}},
       "0x80020000 is not in flash bank 2"},
      {"a directory as the firmware", {{Firmware, path("dir.bin")}}, "a directory"},
      {"a directory as an application", {{Firmware, firmware}, {App, path("dir.bin")}}, "a directory"},
      {"a directory for bank 2", {{Firmware, firmware}, {Flash2, path("dir.bin")}}, "a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new board for each case, since images loaded by an earlier one would cause overlaps of
    // their own.
    Board board;
    std::string error;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      const bool loaded = step.load == Firmware ? board.loadFirmware(step.path, &error)
                          : step.load == App    ? board.loadApp(step.path, &error)
                                                : board.loadFlash2(step.path, &error);
      // True is expected for each step but the last: of three steps, 0 and 1 must load and 2 must
      // be refused. A setup step that fails is thus reported as well.
      EXPECT_EQ(loaded, i + 1 < c.steps.size()) << step.path << ": " << error;
    }
    // After the loop the string holds the message of the refused step, which must also name that
    // step's file and stay on one line.
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    EXPECT_NE(error.find(std::filesystem::path(c.steps.back().path).filename().string()), std::string::npos)
        << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
  // What fits is loaded: the firmware up to its limit, an application at its slot.
  Board board;
  std::string error;
  // 0x10000 bytes is the largest firmware that fits. Its last byte, at offset 0xFFFF, is read
  // back, and the application then goes directly after it at 0x80010000.
  ASSERT_TRUE(board.loadFirmware(file("fits.bin", std::vector<uint8_t>(0x10000, 0x5A)), &error)) << error;
  EXPECT_EQ(board.read8(map::kBank0 + 0xFFFF), 0x5A);
  EXPECT_TRUE(board.loadApp(appBin("slot.bin", 0x80010000), &error)) << error;
  EXPECT_EQ(board.read32(0x8001000C), 0x80010000u);
}

TEST_F(ImageTest, AppBinNeedsItsHeaderAndGoesWhereItSays) {
  Board board;
  std::string error;
  std::vector<uint8_t> app(32, 0);
  std::memcpy(app.data(), "DORBOAPP", 8);
  ElfBuilder::put32(app, 12, 0x82000000);
  // loadApp gets no address: the word at offset 12 says where the file goes, and reading it back
  // at 0x8200000C shows that it went there.
  EXPECT_TRUE(board.loadApp(file("app.bin", app), &error)) << error;
  EXPECT_EQ(board.read32(0x8200000C), 0x82000000u);
  EXPECT_EQ(board.read8(0x82000000 + 32), 0xFF);  // erased beyond it
  // Only the magic is spoilt; the address stays valid. The message must mention DORBOAPP, which
  // tells this refusal from one for overlapping the application already loaded.
  app[0] = 'X';
  EXPECT_FALSE(board.loadApp(file("noheader.bin", app), &error));
  EXPECT_NE(error.find("DORBOAPP"), std::string::npos) << error;
  // The magic is restored, so the RAM address is the only thing wrong with the header in the last
  // case.
  app[0] = 'D';
  ElfBuilder::put32(app, 12, map::kRam);
  EXPECT_FALSE(board.loadApp(file("inram.bin", app), &error));
}

}  // namespace
}  // namespace dorbo::sim
