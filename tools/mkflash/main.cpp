// mkflash: builds the flash bank images of the handheld from the firmware and
// application images (.elf or raw .bin), each placed at its own address.
#include <getopt.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

#include "Layout.h"
#include "core/Version.h"

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

constexpr char kUsage[] =
    "Usage: mkflash [OPTIONS]\n"
    "Places the firmware at 0x80000000 and each application at the address its\n"
    "header names (0x80010000 in bank 0 or 0x82000000 in bank 2), then writes\n"
    "each bank that holds anything, unused bytes 0xFF. Fails, writing nothing,\n"
    "when an image overlaps another, has a misplaced header or does not fit.\n"
    "\n"
    "Options:\n"
    "  -f, --firmware FILE   the firmware image (.elf or .bin for 0x80000000)\n"
    "  -a, --app FILE        an application image; may be repeated\n"
    "  -0, --bank0 OUT       where bank 0 (0x80000000) goes\n"
    "  -2, --bank2 OUT       where bank 2 (0x82000000) goes\n"
    "  -h, --help            this text\n"
    "  -V, --version         the version of mkflash\n"
    "\n"
    "Exit status: 0 when every bank is written, 1 when an image is refused or a\n"
    "bank cannot be written, 2 for bad usage.\n";

// Replaces what the file held. A stream keeps its failure state, so the one check at the end
// covers opening, writing and closing alike. The Error thrown ends up in main's handler, which
// turns it into exit status 1.
void write(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();  // a full disk may show only here
  if (!out) throw mkflash::Error(path + ": cannot write");
}

int usageError(const std::string& message) {
  std::fprintf(stderr, "mkflash: %s (see --help)\n", message.c_str());
  return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace mkflash;
  // A call without arguments counts as bad usage, so the text goes to stderr with status 2,
  // whereas --help prints the same text to stdout with status 0.
  if (argc < 2) {
    std::fputs(kUsage, stderr);
    return kExitUsage;
  }
  static const option kOptions[] = {{"firmware", required_argument, nullptr, 'f'},
                                    {"app", required_argument, nullptr, 'a'},
                                    {"bank0", required_argument, nullptr, '0'},
                                    {"bank2", required_argument, nullptr, '2'},
                                    {"help", no_argument, nullptr, 'h'},
                                    {"version", no_argument, nullptr, 'V'},
                                    {nullptr, 0, nullptr, 0}};
  // Keeps the order of the command line, which is the order in which the images are placed; of two
  // that collide, the later one is refused.
  std::vector<std::pair<std::string, ImageKind>> images;
  // A repeated --bank0 or --bank2 replaces the earlier file name. A name given for a bank that
  // ends up with no image is not looked up, and that file is left untouched.
  std::map<unsigned, std::string> outputs;  // bank number -> file
  opterr = 0;                               // the one-line messages below say it
  int c = 0;
  // Long options return the letters of their short forms, so one case serves both. The leading
  // colon separates a missing value (':') from an unknown option ('?').
  while ((c = getopt_long(argc, argv, ":f:a:0:2:hV", kOptions, nullptr)) != -1) {
    switch (c) {
      case 'f':
        images.emplace_back(optarg, ImageKind::Firmware);
        break;
      case 'a':
        images.emplace_back(optarg, ImageKind::App);
        break;
      case '0':
        outputs[0] = optarg;
        break;
      case '2':
        outputs[2] = optarg;
        break;
      case 'h':
        std::fputs(kUsage, stdout);
        return 0;
      case 'V':
        std::printf("mkflash %s\n", dorbo::versionText());
        return 0;
      case ':':
        return usageError(std::string(argv[optind - 1]) + " needs a value");
      default:  // a short option stands inside its group, a long one alone
        // For an unknown short option optopt holds its letter, and for an unknown long one it is
        // 0. In "-xh" the bad letter is x, but optind has not yet moved past the group, so
        // argv[optind - 1] would name the wrong word.
        return usageError("unknown option " + (optopt ? std::string("-") + static_cast<char>(optopt)
                                                      : std::string(argv[optind - 1])));
    }
  }
  if (optind < argc) return usageError("unexpected argument " + std::string(argv[optind]));
  if (images.empty()) return usageError("no image given (--firmware, --app)");
  try {
    FlashLayout layout;
    // Every image is loaded and placed before the first bank is written, so an image that is
    // refused leaves the output files as they were.
    for (const auto& [path, kind] : images) layout.add(loadImage(path, kind));
    for (const BankImage& bank : layout.build()) {
      // Matched by the bank's number, 0 or 2, which is also the digit in the option's name and
      // lets the message below name the option to add.
      const auto out = outputs.find(bank.bank.number);
      if (out == outputs.end())
        throw Error("bank " + std::to_string(bank.bank.number) + " holds images but no --bank" +
                    std::to_string(bank.bank.number) + " file was given");
      write(out->second, bank.bytes);
      // Printed after write() has returned, so a line on stdout means that this bank's file was
      // written, even if a later bank fails.
      std::printf("%s: bank %u, %zu bytes from %s\n", out->second.c_str(), bank.bank.number,
                  bank.bytes.size(), hex(bank.bank.base).c_str());
    }
  } catch (const Error& e) {
    std::fprintf(stderr, "mkflash: %s\n", e.what());
    return kExitFailed;
  }
  return 0;
}
