// The Python module `dorbo`'s C++ half (dorbo._dorbo): the emulated handheld
// as a Python class over the same Board the front ends and the system tests
// drive. The package dorbo re-exports it; dorbo/_dorbo.pyi gives its types.
#include <dlfcn.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdlib>
#include <filesystem>

#include "Handheld.h"
#include "board/Keypad.h"
#include "board/LcdImage.h"
#include "script/Script.h"
#include "script/ScriptRunner.h"
#include "session/Options.h"

namespace dorbo::python {

namespace {

using sim::LcdImage;

// A str, bytes or os.PathLike as a file name.
std::string pathOf(const py::handle& path) {
  // os.fsdecode does the sorting out: it returns a str as it is, asks an os.PathLike for its path
  // and decodes bytes with the file system's encoding. Another type makes it raise TypeError,
  // which passes through to the Python caller.
  return py::str(py::module_::import("os").attr("fsdecode")(path)).cast<std::string>();
}

// str as Latin-1 (the firmware's character set), bytes as they are.
std::string bytesOf(const py::handle& text) {
  // One character gives one byte, so "é" becomes E9. A character above U+00FF has no Latin-1 byte,
  // and encode raises UnicodeEncodeError before the board sees any of the text.
  if (py::isinstance<py::str>(text)) return text.attr("encode")("latin-1").cast<std::string>();
  if (py::isinstance<py::bytes>(text) || py::isinstance<py::bytearray>(text) ||
      py::isinstance<py::memoryview>(text))
    return py::bytes(py::reinterpret_borrow<py::object>(text)).cast<std::string>();
  // None, a number or a list ends here as a TypeError instead of being turned into its printed
  // form and sent on as if it were text.
  throw py::type_error("str or bytes expected");
}

// The firmware when none is named: DORBO_FIRMWARE, else the one beside the
// module, found from its own place as dorbo-sim finds its own: installed in
// P/lib/python3/dist-packages/dorbo, P/share/dorbo's; in the build tree
// (build/sim/python/dorbo), build/firmware's.
std::string defaultFirmware() {
  // A variable that is set but empty counts as not set, and the search beside the module goes on.
  // A name from the environment is returned unchecked, so a wrong one shows up when the image is
  // loaded, not here.
  if (const char* env = std::getenv("DORBO_FIRMWARE"); env && *env) return env;
  namespace fs = std::filesystem;
  // The address of a function in this very library makes dladdr name the file it was loaded from,
  // wherever the package was put; the address of something in another library would lead to that
  // one's directory.
  Dl_info self{};
  if (!dladdr(reinterpret_cast<const void*>(&defaultFirmware), &self) || !self.dli_fname) return "";
  const fs::path dir = fs::path(self.dli_fname).parent_path();
  // Both are relative to the module's own directory. From P/lib/python3/dist-packages/dorbo four
  // steps up reach P; from build/sim/python/dorbo three reach build. The installed image is tried
  // first. A change in the depth of either layout needs a change here.
  for (const char* beside : {"../../../../share/dorbo/dorbo-base.elf", "../../../firmware/dorbo-base.elf"}) {
    // With an error code, a directory that is missing or cannot be read counts as "not there" and
    // the loop goes on; the overload without one would throw.
    std::error_code ec;
    // weakly_canonical takes the ".." steps and links out, so messages that quote the name show a
    // plain path.
    if (fs::is_regular_file(dir / beside, ec)) return fs::weakly_canonical(dir / beside, ec).string();
  }
  // An empty name means nothing was found. The constructor passes it on as the firmware's name, so
  // the failure is reported where images are loaded.
  return "";
}

// Lets breakpoints and watchpoints be placed by name or by number. A str is looked up as a symbol;
// a str of digits is therefore a name too, not an address. For the rest the cast decides, and it
// throws for a negative number or one beyond 32 bits.
uint32_t addressOf(const Handheld& h, const py::handle& where) {
  if (py::isinstance<py::str>(where)) return h.symbol(where.cast<std::string>());
  return where.cast<uint32_t>();
}

// The match is exact: "R", "wr" or an empty string raises ValueError. Adding and removing a
// watchpoint both come through here, so the same letters give the same kind in both.
sim::Access accessOf(const std::string& access) {
  if (access == "r") return sim::Access::Read;
  if (access == "w") return sim::Access::Write;
  if (access == "rw") return sim::Access::Any;
  throw py::value_error("access must be 'r', 'w' or 'rw', not '" + access + "'");
}

// Makes a Python bytes object with its own copy of the data. Returned as it is, the vector would
// go through the converter of pybind11/stl.h and come out as a list of ints.
py::bytes toBytes(const std::vector<uint8_t>& v) {
  return py::bytes(reinterpret_cast<const char*>(v.data()), v.size());
}

// board.registers: the CPU's registers by name, as a mapping.
struct Registers {
  // Not owned. The `registers` property hands this object out with keep_alive, which keeps the
  // Board alive as long as Python holds the mapping; a Registers made in another way needs the
  // same care.
  Handheld* h;
};

// A raw string, so the \r\n in the example stays a backslash and a letter, and help() prints it
// the way it has to be typed.
constexpr const char* kModuleDoc = R"(The Dorbo handheld emulated in-process.

    import dorbo
    board = dorbo.Board(apps=["build/sdk/apps/hello/hello.elf"])
    board.expect("Dorbo Base 0.02 (GCC)\r\n", 1000)
    board.tap("down"); board.run_for(500)
    board.lcd_image(scale=3).save("menu.png")

Time is virtual and in milliseconds; the board runs only inside run_for,
run_until, tap and expect, with the interpreter's lock released. Keys take the
names scripts use (ok, back, left, right, up, down, f1-f5, a key's character,
pos:N). Errors of the emulator come as dorbo.Error and its subclasses, with
the emulator's message; failed checks as dorbo.CheckFailed (an AssertionError).
)";

}  // namespace
}  // namespace dorbo::python

// The body runs once, when the module is first imported, and the name _dorbo has to match the
// library's file name. Exceptions come first, then the small types, then Board, since pybind11
// writes a method's signature into its docstring when it is bound and can name just the types it
// knows by then. The lambdas turn Python arguments into C++ ones and leave the work to Handheld.
PYBIND11_MODULE(_dorbo, m) {
  using namespace dorbo::python;
  namespace sim = dorbo::sim;
  m.doc() = kModuleDoc;

  // Kept by reference because the classes below take it as their Python base, so `except
  // dorbo.Error` catches them too. pybind11 tries the translators registered last first, and one
  // for a base class would also catch what derives from it; Error therefore has to be registered
  // before its subclasses.
  const auto& error = py::register_exception<Error>(m, "Error", PyExc_RuntimeError);
  py::register_exception<ImageError>(m, "ImageError", error.ptr());
  py::register_exception<StateError>(m, "StateError", error.ptr());
  py::register_exception<AccessError>(m, "AccessError", error.ptr());
  py::register_exception<HaltedError>(m, "HaltedError", error.ptr());
  py::register_exception<BusyError>(m, "BusyError", error.ptr());
  py::register_exception<OutputError>(m, "OutputError", error.ptr());
  // Based on AssertionError and not on Error: unittest then counts a failed check as a failure
  // rather than an error, and an `except dorbo.Error` around it lets it through.
  py::register_exception<CheckFailed>(m, "CheckFailed", PyExc_AssertionError);

  m.def(
      "key_position",
      [](const std::string& name) {
        // position() gives an empty optional for a name it doesn't know. That becomes a
        // ValueError, so a caller can use the result as a number without testing for None.
        const auto position = sim::Keypad::position(name);
        if (!position) throw py::value_error("unknown key '" + name + "'");
        return *position;
      },
      py::arg("name"), "The keypad position (0-41) of a script key name.");
  m.def(
      "key_name",
      [](unsigned position) {
        // This is the upper bound alone: pybind11 refuses a negative number with a TypeError when
        // it converts the argument to unsigned, before the lambda runs.
        if (position >= sim::Keypad::kPositions) throw py::value_error("positions are 0 to 41");
        return sim::Keypad::keyName(position);
      },
      py::arg("position"), "The script key name of a keypad position.");
  m.def(
      "key_code",
      [](unsigned position) {
        if (position >= sim::Keypad::kPositions) throw py::value_error("positions are 0 to 41");
        return sim::Keypad::code(position);
      },
      py::arg("position"), "The key code the firmware gives a keypad position.");

  // The run methods of Board return these values. They are bound before Board so that its
  // docstrings show the Python name instead of the C++ one.
  py::enum_<Stop>(m, "Stop", "Why a run ended.")
      .value("TIME", Stop::Time, "the time asked for has passed")
      .value("CONDITION", Stop::Condition, "the predicate (or the expected text) came")
      .value("BREAKPOINT", Stop::Breakpoint, "a breakpoint stopped it (before its instruction)")
      .value("WATCHPOINT", Stop::Watchpoint, "a watchpoint stopped it (after the access)");

  // Plain data with no way back to the board. Its fields are read-only in Python, since changing
  // them would not change the access they tell of.
  py::class_<sim::WatchHit>(m, "WatchHit", "The access that set a watchpoint off.")
      .def_readonly("watched", &sim::WatchHit::watched, "start of the watchpoint's range")
      .def_readonly("address", &sim::WatchHit::address, "address of the access")
      .def_readonly("size", &sim::WatchHit::size, "bytes accessed")
      .def_readonly("write", &sim::WatchHit::write, "True for a store")
      .def_readonly("pc", &sim::WatchHit::pc, "the accessing instruction")
      .def("__repr__", [](const sim::WatchHit& h) {
        // Room to spare: with a ten-digit size the text comes to 60 characters and the closing
        // zero. A longer format must still fit, or snprintf cuts its end off.
        char text[96];
        std::snprintf(text, sizeof text, "WatchHit(%s of %u at 0x%08X by pc 0x%08X)",
                      h.write ? "write" : "read", h.size, h.address, h.pc);
        return std::string(text);
      });

  // A view that holds no values: each lookup and assignment goes to the board at that moment, so a
  // mapping kept across a run shows the registers as they are after it. With keys() and
  // __getitem__, dict(board.registers) takes a lasting copy.
  py::class_<Registers>(m, "Registers", "The CPU's registers by name: r0-r15, sp, lr, pc, cpsr, spsr.")
      .def("__getitem__", [](const Registers& r, const std::string& name) { return r.h->reg(name); })
      .def("__setitem__", [](Registers& r, const std::string& name, uint32_t v) { r.h->setReg(name, v); })
      .def("__iter__", [](const Registers&) { return py::iter(py::cast(Handheld::registerNames())); })
      .def("__len__", [](const Registers&) { return Handheld::registerNames().size(); })
      .def("keys", [](const Registers&) { return Handheld::registerNames(); })
      .def("__repr__", [](const Registers& r) {
        std::string text = "Registers(";
        for (const std::string& name : Handheld::registerNames()) {
          // The four-letter names give the longest entries, "cpsr=0x0000001F, " with 17
          // characters, so 32 is enough for one register and its separator.
          char value[32];
          std::snprintf(value, sizeof value, "%s=0x%08X, ", name.c_str(), r.h->reg(name));
          text += value;
        }
        // Cuts the ", " after the last register. It relies on registerNames() giving at least one
        // name; with none it would cut into "Registers(" itself.
        text.resize(text.size() - 2);
        return text + ")";
      });

  // Methods whose arguments pybind11 can convert by itself are bound straight to Handheld; a
  // lambda stands where a path, text, bytes or None needs handling first. No binding here has a
  // call guard, so each enters Handheld with the interpreter's lock held, and releasing it for a
  // run is left to Handheld.
  py::class_<Handheld> board(m, "Board",
                             "One emulated handheld: firmware and applications in flash, powered on.");
  // Gathers the arguments in a Config and checks the options before any Handheld is made, so a bad
  // option raises ValueError without an image being loaded. From power_on on, arguments go by
  // keyword, which lets new ones be added without disturbing callers.
  board.def(
      py::init([](const py::object& firmware, const py::iterable& apps, const py::object& flash2,
                  bool powerOn, unsigned battery, bool idleSkip, bool checkStacks, bool perInstruction,
                  const py::object& cycles, unsigned cyclesPerInstruction, bool coverage, bool profile) {
        Handheld::Config c;
        // None alone asks for the search; an empty string goes on as a file name.
        c.firmware = firmware.is_none() ? defaultFirmware() : pathOf(firmware);
        // Takes any iterable of names and keeps their order. A single application still needs a
        // list or tuple around it, because a str is itself an iterable, of its characters.
        for (const py::handle app : apps) c.apps.push_back(pathOf(app));
        if (!flash2.is_none()) c.flash2 = pathOf(flash2);
        // Checked while the value is still an unsigned int. After the narrowing to 16 bits below,
        // 66386 would have become 850 and passed for a charged battery.
        if (battery > sim::script::kAdcMax) throw py::value_error("battery must be 0 to 1023");
        using Cycles = sim::Board::Options::Cycles;
        // None leaves the choice to the default in Board::Options, so the default isn't repeated
        // here.
        if (!cycles.is_none()) {
          const auto name = py::str(cycles).cast<std::string>();
          if (name != "model" && name != "flat") throw py::value_error("cycles must be 'model' or 'flat'");
          c.options.cycles = name == "flat" ? Cycles::Flat : Cycles::Model;
        }
        // Virtual time is made of core cycles, so instructions that cost none would bring a run no
        // nearer its end.
        if (cyclesPerInstruction == 0) throw py::value_error("cycles_per_instruction must be 1 or more");
        // Looks at the option as settled above, not at the argument, and so has to follow it:
        // cycles=None counts as what the default is. cycles="flat" with 4 passes, and 4 with
        // "model" is refused. An explicit 1 passes with both, as it can't be told from the
        // default.
        if (cyclesPerInstruction != 1 && c.options.cycles != Cycles::Flat)
          throw py::value_error("cycles_per_instruction needs cycles='flat'");
        c.battery = static_cast<uint16_t>(battery);
        c.options.idleSkip = idleSkip;
        c.options.checkStacks = checkStacks;
        c.options.perInstruction = perInstruction;
        c.options.cyclesPerInstruction = cyclesPerInstruction;
        c.coverage = coverage;
        c.profile = profile;
        c.powerOn = powerOn;
        // The Python object takes over the unique_ptr, so the emulated board goes when the last
        // reference to it does. An exception from the constructor leaves no Board behind.
        return std::make_unique<Handheld>(c);
      }),
      py::arg("firmware") = py::none(), py::arg("apps") = py::tuple(), py::arg("flash2") = py::none(),
      py::kw_only(), py::arg("power_on") = true, py::arg("battery") = sim::session::kChargedBattery,
      py::arg("idle_skip") = true, py::arg("check_stacks") = false, py::arg("per_instruction") = false,
      py::arg("cycles") = py::none(), py::arg("cycles_per_instruction") = 1, py::arg("coverage") = false,
      py::arg("profile") = false,
      R"(Loads the images and (unless power_on=False) powers the board on.

firmware: ELF or raw .bin for bank 0 (default: $DORBO_FIRMWARE, else the firmware
of the build); apps: application images, each placed at its header's address;
flash2: bank 2's contents. battery: the level on AIN5 (0-1023; 850 is charged).
check_stacks stops a run at a stack overflow (dorbo.HaltedError).
cycles: "model" (the default) times each instruction as the ARM7TDMI-S with the
bus timing the firmware sets; "flat" charges cycles_per_instruction core cycles
for each.
coverage/profile: watch the run for write_coverage()/write_profile().
Raises dorbo.ImageError when an image cannot be loaded or placed.)");

  board.def("power_on", &Handheld::powerOn, "Cold start: RAM garbage, every block reset, the clock at 0.")
      .def("reset", &Handheld::reset, "Warm reset through the reset pin (RAM kept).")
      .def("power_cycle", &Handheld::powerCycle,
           "Power off and on: a cold start; serial output and expect() start afresh.")
      .def("run_for", &Handheld::runFor, py::arg("ms"),
           "Runs `ms` virtual milliseconds; Stop.TIME, or where a breakpoint or watchpoint ended it.")
      .def("run_until", &Handheld::runUntil, py::arg("predicate"), py::arg("timeout_ms"),
           R"(Runs until predicate() is true, asked at least every 0.1 virtual ms (as a
script's conditions are); Stop.CONDITION. dorbo.CheckFailed, with the last lines
of serial output, when timeout_ms passes first. An exception of the predicate
ends the run and comes out here.)")
      .def_property_readonly("now", &Handheld::nowMs, "Virtual milliseconds since the last power-on.")
      .def_property_readonly("now_ps", &Handheld::nowPs, "The same in picoseconds, exact.")
      .def_property_readonly("instructions", &Handheld::instructions,
                             "Instructions executed since the last power-on (idle skip counts).")
      .def_property_readonly("cycles", &Handheld::cycles,
                             "The core cycles they took (virtual time is made of them).")
      .def("press", &Handheld::press, py::arg("key"), "Holds a key down (a script key name).")
      .def("release", &Handheld::release, py::arg("key"), "Lets a key up.")
      .def("tap", &Handheld::tap, py::arg("key"), py::arg("ms") = 100.0,
           "As a script's `key`: down for `ms`, up, then 100 ms with no key, so the next tap is a new press.")
      .def(
          "type", [](Handheld& h, const py::object& text) { h.type(bytesOf(text)); }, py::arg("text"),
          "Sends text (str as Latin-1, or bytes) to the serial input; it arrives at 9600 baud as the board "
          "runs.")
      .def("set_analog", &Handheld::setAnalog, py::arg("channel"), py::arg("value"),
           "The 10-bit level (0-1023) on analogue input `channel` (0-7).")
      .def("analog", &Handheld::analog, py::arg("channel"), "The level on analogue input `channel`.")
      .def_property(
          "battery", [](const Handheld& h) { return h.analog(sim::session::kBatteryInput); },
          [](Handheld& h, unsigned v) { h.setAnalog(sim::session::kBatteryInput, v); },
          "The battery's level on AIN5 (0-1023), kept across power cycles.")
      .def_property_readonly(
          "serial", [](const Handheld& h) { return py::bytes(h.serial()); },
          "Every byte sent on the serial line since the last power-on.")
      .def_property_readonly("notices", &Handheld::notices,
                             "The emulator's notices since the board was made (the last 1000), each a line "
                             "as it also went to standard error: a debugger dropped, an image without "
                             "debug information, sources left out of a coverage file.")
      .def(
          "serial_tail", [](const Handheld& h, size_t lines) { return h.serialTail(lines); },
          py::arg("lines") = sim::script::kTailLines,
          "The last lines of serial output, quoted as expect takes text, as a failed expect shows them.")
      .def(
          "expect",
          [](Handheld& h, const py::object& text, double ms) { return h.expect(bytesOf(text), ms); },
          py::arg("text"), py::arg("timeout_ms") = 5000.0,
          R"(Runs until `text` appears in the serial output after the previous expect's
match; Stop.CONDITION. dorbo.CheckFailed with the last ten lines (as a script's
expect says) when timeout_ms passes first.)")
      .def(
          "lcd",
          [](const Handheld& h) {
            // Taken once, before the loops, so that all pixels come from the same picture.
            const LcdImage image = h.lcd();
            // Rows come first, as NumPy has images: height, then width. The array owns its memory,
            // so it stays as it is when the board runs on, and writing to it changes nothing on
            // the panel.
            py::array_t<uint8_t> levels({LcdImage::kHeight, LcdImage::kWidth});
            // Checks the number of dimensions and that the array is writable once, then leaves out
            // the bounds check for each pixel; the loops must keep to the shape given above. The
            // order of the indices turns round on the way: the pixel at x = 5, y = 100 is level(5,
            // 100) there and levels[100, 5] in Python.
            auto out = levels.mutable_unchecked<2>();
            for (unsigned y = 0; y < LcdImage::kHeight; ++y)
              for (unsigned x = 0; x < LcdImage::kWidth; ++x) out(y, x) = image.level(x, y);
            return levels;
          },
          "The panel as a (160, 128) uint8 NumPy array of grey levels, 0 white to 3 black, [y, x].")
      .def(
          "lcd_image",
          [](const Handheld& h, unsigned scale) {
            // The bound keeps the picture's size in hand, as it grows with the square of the
            // scale: 3 gives 384 x 480 pixels, 16 gives 2048 x 2560, or 15,728,640 bytes of RGB.
            if (scale < 1 || scale > LcdImage::kMaxScale) throw py::value_error("scale must be 1 to 16");
            const sim::RgbImage rgb = h.lcd().render(scale);
            // Pillow is imported at the call, so the module loads without it and this method alone
            // needs it. Its size goes width first, the opposite of the array from lcd(), and
            // frombytes wants exactly width x height x 3 bytes.
            return py::module_::import("PIL.Image")
                .attr("frombytes")("RGB", py::make_tuple(rgb.width, rgb.height),
                                   py::bytes(reinterpret_cast<const char*>(rgb.rgb.data()), rgb.rgb.size()));
          },
          py::arg("scale") = 1,
          "The panel as a Pillow RGB image in its colours (as screenshots are), each pixel scale x scale.")
      .def(
          "screenshot",
          [](const Handheld& h, const py::object& path, unsigned scale) {
            h.screenshot(pathOf(path), scale);
          },
          py::arg("path"), py::arg("scale") = 1,
          "Writes the panel as a PNG, as a script's screenshot does (wait-lcd and expect-lcd take it).")
      .def_property_readonly("backlight", &Handheld::backlight, "Whether the backlight is on.")
      .def(
          "read", [](Handheld& h, uint32_t address, size_t n) { return toBytes(h.read(address, n)); },
          py::arg("address"), py::arg("n"),
          "n bytes (up to 16 MiB) of memory, byte by byte; dorbo.AccessError where nothing answers.")
      .def(
          "write",
          [](Handheld& h, uint32_t address, const py::object& data) { h.write(address, bytesOf(data)); },
          py::arg("address"), py::arg("data"),
          "Stores bytes as the CPU could (RAM, device registers); dorbo.AccessError, nothing written, "
          "elsewhere.")
      .def("read32", &Handheld::read32, py::arg("address"),
           "A word, in one access as the CPU makes it (a device register sees one read).")
      .def("write32", &Handheld::write32, py::arg("address"), py::arg("value"),
           "Stores a word in one access (RAM and device registers; dorbo.AccessError elsewhere).")
      .def("symbol", &Handheld::symbol, py::arg("name"),
           "A symbol's address (a Thumb function's without bit 0), from the firmware's ELF, then the "
           "applications', "
           "by its name in the ELF or a sized one's C++ name ('(anonymous namespace)::field'); KeyError when "
           "none has it.")
      .def(
          "read_symbol",
          [](Handheld& h, const std::string& name) {
            // findSymbol() and not symbol(), because the size is needed along with the address. It
            // gives null for an unknown name, which is made a KeyError here.
            const sim::Symbol* s = h.findSymbol(name);
            if (!s) throw py::key_error("no symbol '" + name + "' in the firmware or an application");
            // A label in assembly code often has no size in the ELF. Nothing then says how many
            // bytes belong to it, so the caller has to use read() with a length of their own.
            if (s->size == 0) throw py::value_error("symbol '" + name + "' has no size");
            return toBytes(h.read(s->address(), s->size));
          },
          py::arg("name"), "The bytes of a sized symbol (a variable, say).")
      .def_property_readonly(
          "registers", [](Handheld& h) { return Registers{&h}; }, py::keep_alive<0, 1>(),
          "The CPU's registers: board.registers['pc'], board.registers['r0'] = 1.")
      .def(
          "save_state", [](Handheld& h) { return toBytes(h.saveState()); },
          "The whole board as a state file's bytes.")
      .def(
          "load_state", [](Handheld& h, const py::object& data) { h.loadState(bytesOf(data)); },
          py::arg("state"),
          "Puts back a saved state; dorbo.StateError, the board untouched, for one of other images, another "
          "format version, or damaged.")
      .def(
          "save_state_file", [](Handheld& h, const py::object& path) { h.saveStateFile(pathOf(path)); },
          py::arg("path"), "As --save-state writes it.")
      .def(
          "load_state_file", [](Handheld& h, const py::object& path) { h.loadStateFile(pathOf(path)); },
          py::arg("path"), "As --load-state reads it.")
      .def(
          "add_breakpoint",
          [](Handheld& h, const py::object& where, const py::object& callback) {
            // The name is looked up now and the address is what gets stored, so a breakpoint set
            // by a symbol can be removed by its number and the other way round. A missing callback
            // arrives as None.
            h.addBreakpoint(addressOf(h, where), callback);
          },
          py::arg("where"), py::arg("callback") = py::none(),
          R"(A breakpoint at an address or a symbol. When a run reaches it (before its
instruction) callback(board, address) is called; the run goes on unless it
returns a true value. Without a callback the run stops there (Stop.BREAKPOINT).)")
      .def(
          "remove_breakpoint",
          [](Handheld& h, const py::object& where) { h.removeBreakpoint(addressOf(h, where)); },
          py::arg("where"), "Removes the breakpoint at an address or a symbol.")
      .def(
          "add_watchpoint",
          [](Handheld& h, const py::object& where, uint32_t length, const std::string& access,
             const py::object& callback) {
            // Both conversions are done before the call, so an unknown symbol or a bad access
            // string raises with the watchpoints as they were.
            h.addWatchpoint(addressOf(h, where), length, accessOf(access), callback);
          },
          py::arg("where"), py::arg("length") = 4, py::arg("access") = "w", py::arg("callback") = py::none(),
          R"(Watches [where, where + length) for access 'r', 'w' or 'rw'. After an
instruction accesses it callback(board, hit) is called (hit: dorbo.WatchHit);
the run goes on unless it returns a true value. Without a callback the run
stops (Stop.WATCHPOINT). Idle skipping is off while any is set.)")
      .def(
          "remove_watchpoint",
          [](Handheld& h, const py::object& where, uint32_t length, const std::string& access) {
            // Address, length and access together pick the watchpoint. The defaults have to stay
            // the same as add_watchpoint's, so that add_watchpoint("x") is undone by
            // remove_watchpoint("x").
            h.removeWatchpoint(addressOf(h, where), length, accessOf(access));
          },
          py::arg("where"), py::arg("length") = 4, py::arg("access") = "w",
          "Removes the watchpoint added with these arguments.")
      .def_property_readonly(
          "watch_hit",
          [](const Handheld& h) { return h.watchHit() ? py::cast(*h.watchHit()) : py::object(py::none()); },
          "The access that ended the last run, when a watchpoint's did.")
      .def(
          "write_coverage", [](Handheld& h, const py::object& path) { h.writeCoverage(pathOf(path)); },
          py::arg("path"),
          "Adds the lines run since the board was made (or the last call) to an lcov tracefile, as "
          "--coverage does.")
      .def(
          "write_profile", [](Handheld& h, const py::object& path) { h.writeProfile(pathOf(path)); },
          py::arg("path"),
          "Writes the profile since the board was made in callgrind's format, as --profile does.");
}
