// mkflash: builds the flash bank images of the handheld from the firmware and
// application images (.elf or raw .bin), each placed at its own address.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

#include "Layout.h"

namespace {

constexpr char kUsage[] =
    "usage: mkflash [--firmware FILE] [--app FILE]... [--bank0 OUT] [--bank2 OUT]\n"
    "  Places the firmware at 0x80000000 and each application at the address its\n"
    "  header names (0x80010000 in bank 0 or 0x82000000 in bank 2), then writes\n"
    "  each bank that holds anything, unused bytes 0xFF. Fails, writing nothing,\n"
    "  when an image overlaps another, has a misplaced header or does not fit.\n";

void write(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();  // a full disk may show only here
  // A failed open, write or close leaves the stream in a failed state, so this one test covers all
  // three.
  if (!out) throw mkflash::Error(path + ": cannot write");
}

}  // namespace

int main(int argc, char** argv) {
  using namespace mkflash;
  // Giving the same bank option twice keeps the last file name.
  std::map<unsigned, std::string> outputs;  // bank number -> file
  try {
    FlashLayout layout;
    for (int i = 1; i < argc; ++i) {
      const std::string option = argv[i];
      // Tested before the check for a value, because help is the one option that takes none.
      if (option == "--help" || option == "-h") {
        std::fputs(kUsage, stdout);
        return 0;
      }
      if (i + 1 >= argc) throw Error(option + ": missing argument\n" + kUsage);
      const std::string value = argv[++i];
      // Images are placed as their options are read, while output names are only remembered. An
      // image that cannot be loaded or placed therefore ends the run before any output file is
      // opened.
      if (option == "--firmware")
        layout.add(loadImage(value, ImageKind::Firmware));
      else if (option == "--app")
        layout.add(loadImage(value, ImageKind::App));
      else if (option == "--bank0")
        outputs[0] = value;
      else if (option == "--bank2")
        outputs[2] = value;
      else
        throw Error(option + ": unknown option\n" + kUsage);
    }
    // Only banks that hold something appear here. With just a firmware in bank 0, a file named by
    // --bank2 is neither created nor changed.
    for (const BankImage& bank : layout.build()) {
      const auto out = outputs.find(bank.bank.number);
      // Stops rather than silently dropping the images placed in this bank.
      if (out == outputs.end())
        throw Error("bank " + std::to_string(bank.bank.number) + " holds images but no --bank" +
                    std::to_string(bank.bank.number) + " file was given");
      write(out->second, bank.bytes);
      std::printf("%s: bank %u, %zu bytes from %s\n", out->second.c_str(), bank.bank.number,
                  bank.bytes.size(), hex(bank.bank.base).c_str());
    }
  } catch (const Error& e) {
    std::fprintf(stderr, "mkflash: %s\n", e.what());
    return 1;
  }
  return 0;
}
