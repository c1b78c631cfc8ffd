// Serial command monitor: a line editor fed one character per call of Talk,
// and the commands it runs on carriage return.
#include "serial/cmd.h"

#include <stdint.h>

#include "chip/lpc2220.h"
#include "chip/reg.h"
#include "gdi/gdi.h"
#include "serial/Conv.h"
#include "serial/MemoryMap.h"
#include "serial/Serial.h"

extern "C" {
char Kommandozeile[cmd::LineSize];
uint32_t kzi;
const char* Cpt;
}

cmd::HeldChar cmd::held;

namespace {

constexpr char Prompt = '>';
constexpr uint8_t CarriageReturn = 13;
constexpr uint8_t Backspace = 8;
constexpr uint8_t FirstPrintable = 32;
constexpr uint8_t LastPrintable = 126;
constexpr uint32_t MaxLineLength = cmd::LineSize - 1;  // the terminator always fits

constexpr uint32_t BytesPerLine = 16;
constexpr uint32_t DefaultLength = 0xFF;
// A display no longer than the default one runs to its end, and what was
// typed meanwhile waits for the line editor.
constexpr uint32_t UnstoppableLines = (DefaultLength + 1) / BytesPerLine;
constexpr uint32_t LastAddress = 0xFFFFFFFF;

constexpr const char* Unanswered = "wat? ";

// Control characters other than carriage return and backspace do nothing
// (a terminal's line feed after carriage return among them).
bool isIgnored(uint8_t c) { return c < FirstPrintable && c != CarriageReturn && c != Backspace; }

// Any character that would do something in the line editor stops a running
// display and is kept for the editor, so that what was typed runs next. The
// UART cannot show a character without handing it over, so line feeds and
// the like, which the editor ignores anyway, are taken and dropped here: a
// terminal that ends lines with CR LF would otherwise stop every long display
// with the LF of its own command.
bool stopRequested() {
  while (!cmd::held.waiting && serial::charWaiting()) {
    const uint8_t c = static_cast<uint8_t>(V24_CharIn());
    if (!isIgnored(c)) cmd::held = {true, c};
  }
  return cmd::held.waiting;
}

// The next character for the line editor: the one a display kept, else one
// from the UART. At most one per call of Talk either way.
bool nextChar(uint8_t& c) {
  if (cmd::held.waiting) {
    c = cmd::held.c;
    cmd::held.waiting = false;
    return true;
  }
  if (!serial::charWaiting()) return false;
  c = static_cast<uint8_t>(V24_CharIn());
  return true;
}

void clearLine() {
  for (char& c : Kommandozeile) c = '\0';
  kzi = 0;
}

void showPorts() {
  static constexpr uint32_t Ports[] = {lpc::IO0PIN, lpc::IO1PIN, lpc::IO2PIN, lpc::IO3PIN};
  for (uint32_t i = 0; i < sizeof Ports / sizeof Ports[0]; ++i) {
    if (i > 0) V24_CharOut(' ');
    HexL_Out(chip::read32(Ports[i]));
  }
  V24_CRLF();
}

struct Command {
  const char* keyword;
  void (*run)();
};

constexpr Command Commands[] = {
    {"D", DoDisplay},
    {"E", LichtEin},
    {"A", LichtAus},
    {"PORTS", showPorts},
};

struct Area {
  const char* keyword;
  uint32_t base;
};

// Tried in this order, each from where the previous one left off; the last
// one found wins.
constexpr Area Areas[] = {
    {"M", lpc::CS_Area0},
    {"R", lpc::StartOfRam},
    {"X", lpc::CS_Area2},
};

// One display line: address, 16 bytes in hex, the same bytes as text. Bytes
// that cannot be read show as "??" and a blank, so the line keeps its width.
void showLine(uint32_t address) {
  uint8_t bytes[BytesPerLine];
  bool readable[BytesPerLine];
  for (uint32_t i = 0; i < BytesPerLine; ++i) {
    const uint32_t a = address + i;  // wraps past 0xFFFFFFFF like the bus
    readable[i] = cmd::isReadable(a);
    bytes[i] = readable[i] ? chip::read8(a) : 0;
  }
  V24_CRLF();
  HexL_Out(address);
  V24_CharOut(':');
  for (uint32_t i = 0; i < BytesPerLine; ++i) {
    V24_CharOut(' ');
    if (readable[i]) {
      HexB_Out(bytes[i]);
    } else {
      V24_StrOut("??");
    }
  }
  V24_CharOut(' ');
  for (uint32_t i = 0; i < BytesPerLine; ++i) {
    const bool printable = readable[i] && bytes[i] >= FirstPrintable && bytes[i] <= LastPrintable;
    V24_CharOut(printable ? bytes[i] : ' ');
  }
}

}  // namespace

extern "C" {

void InitCmd(void) {
  clearLine();
  V24_CharOut(Prompt);
}

void Talk(void) {
  uint8_t c = 0;
  if (!nextChar(c)) return;
  if (c == CarriageReturn) {
    V24_CRLF();
    DoCommand(Kommandozeile);
    clearLine();
    V24_CharOut(Prompt);
    return;
  }
  if (kzi >= MaxLineLength) return;
  if (c == Backspace) {
    // Nothing to erase: no echo either, so the terminal cursor stays after
    // the prompt.
    if (kzi == 0) return;
    V24_CharOut(Backspace);
    V24_CharOut(' ');
    V24_CharOut(Backspace);
    Kommandozeile[--kzi] = '\0';
    return;
  }
  if (isIgnored(c)) return;
  V24_CharOut(c);
  Kommandozeile[kzi++] = static_cast<char>(c);
  Kommandozeile[kzi] = '\0';
}

void DoCommand(const char* line) {
  Cpt = line;
  for (const Command& command : Commands) {
    if (match(command.keyword, &Cpt)) {
      command.run();
      return;
    }
  }
  if (*Cpt == '\0') return;
  V24_StrOut(Unanswered);
  V24_StrOut(Cpt);
  V24_CRLF();
}

void DoDisplay(void) {
  uint32_t base = 0;
  for (const Area& area : Areas) {
    if (match(area.keyword, &Cpt)) base = area.base;
  }

  uint32_t start = 0;
  uint32_t end = DefaultLength;
  if (*Cpt != '\0') {
    start = Hex_In(&Cpt);
    end = Hex_In(&Cpt);
    // The default range stops at the top of the address space rather than
    // wrapping round to 0.
    if (start >= end) end = start > LastAddress - DefaultLength ? LastAddress : start + DefaultLength;
  }
  const uint32_t first = base | start;
  const uint32_t last = base | end;

  // Addresses compare unsigned, and the loop stops on the line that reaches
  // last instead of stepping past it, so it ends even at the top of memory.
  // A display of gigabytes would hold the main loop for months at 9600 baud,
  // so past the default length a key stops it.
  if (first <= last) {
    for (uint32_t a = first, lines = 1;; a += BytesPerLine, ++lines) {
      showLine(a);
      if (last - a < BytesPerLine) break;
      if (lines >= UnstoppableLines && stopRequested()) break;
    }
  }
  V24_CRLF();
}

}  // extern "C"
