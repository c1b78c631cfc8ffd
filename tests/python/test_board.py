"""The module dorbo over the board: images, time, input, output, memory, states,
breakpoints and watchpoints, coverage and profiles, errors and threads."""
import re
import subprocess
import threading
import time

import numpy as np
import pytest
from PIL import Image

import dorbo
from conftest import app_path, reference_path
from handheld import BOOT_TO_MAIN_MENU_MS

BANNER = b"Dorbo Base 0.02 (GCC)\r\n"
TICK_MS = 10
CORE_CYCLE_PS = 1e12 / 30e6
# The longest instruction the firmware runs at the device's pace: a pop of eight registers and the pc
# from the 16-bit flash, 3 fetches of 3 cycles, 9 transfers and an internal cycle, with room for a
# device access on the external bus.
LONGEST_INSTRUCTION_CYCLES = 64
RAM_FOR_APPS = 0x40000000  # the firmware leaves it alone


@pytest.fixture
def menu(board):
    """The board on the main menu, its loop running."""
    board.run_for(BOOT_TO_MAIN_MENU_MS)
    return board


@pytest.mark.parametrize("kwargs, error, message", [
    (dict(firmware="/nonexistent.elf"), dorbo.ImageError, "cannot open /nonexistent.elf"),
    (dict(flash2=__file__), dorbo.ImageError, "not an image"),
    (dict(apps=[app_path("game/snake.elf"), app_path("selftest/selftest.elf")]), dorbo.ImageError, "overlaps"),
    (dict(battery=1024), ValueError, "battery must be 0 to 1023"),
    (dict(cycles="slow"), ValueError, "cycles must be 'model' or 'flat'"),
    (dict(cycles_per_instruction=2), ValueError, "cycles_per_instruction needs cycles='flat'"),
])
def test_images_and_options_that_are_refused(make_board, kwargs, error, message):
    with pytest.raises(error, match=re.escape(message)):
        make_board(**kwargs)


def test_time_is_virtual_exact_and_deterministic(make_board):
    first, second = make_board(), make_board()
    for b in (first, second):
        assert b.now_ps == 0 and b.instructions == 0
        assert b.run_for(1234.5) == dorbo.Stop.TIME
        # Time moves in whole core cycles (33 333.3 ps at 30 MHz): the run ends with the instruction
        # that reaches the time, which takes at most LONGEST_INSTRUCTION_CYCLES.
        assert 0 <= b.now_ps - 1_234_500_000_000 < LONGEST_INSTRUCTION_CYCLES * CORE_CYCLE_PS
    assert first.instructions == second.instructions > 0
    assert first.serial == second.serial == b"\r\n" + BANNER + b">"
    assert first.registers["pc"] == second.registers["pc"]
    assert np.array_equal(first.lcd(), second.lcd())


def test_cycles_are_the_models_or_flat(make_board):
    model, flat, flat2 = make_board(cycles="model"), make_board(cycles="flat"), make_board(
        cycles="flat", cycles_per_instruction=2)
    for b in (model, flat, flat2):
        b.run_for(500)
    assert flat.cycles == flat.instructions > 0
    assert flat2.cycles == 2 * flat2.instructions > 0
    # Code from the 16-bit flash takes three cycles a halfword to fetch.
    assert model.cycles > 3 * model.instructions


def test_monitor_memory_display_matches_memory_read_from_python(menu):
    menu.type("d m 40 5f\r")
    menu.expect("80000040:", 2000)
    menu.expect("\r\n>", 2000)
    lines = re.findall(rb"^([0-9A-F]{8}): ((?:[0-9A-F]{2} ){16})", menu.serial, re.M)
    assert [int(a, 16) for a, _ in lines] == [0x80000040, 0x80000050]
    for address, dump in lines:
        assert bytes.fromhex(dump.decode()) == menu.read(int(address, 16), 16)
    assert menu.read(0x80000040, 21) == b"Dorbo Base 0.02 (GCC)"


@pytest.mark.parametrize("call, error, message", [
    (lambda b: b.press("nokey"), ValueError, "unknown key 'nokey'"),
    (lambda b: b.tap("pos:42"), ValueError, "unknown key 'pos:42'"),
    (lambda b: b.set_analog(8, 0), ValueError, "channel must be 0 to 7"),
    (lambda b: b.set_analog(0, 1024), ValueError, "value must be 0 to 1023"),
    (lambda b: b.run_for(-1), ValueError, "run_for's time must be 0 to 1e9 milliseconds"),
    (lambda b: b.run_for(float("nan")), ValueError, "run_for's time"),
    (lambda b: b.expect("", 10), ValueError, "not empty"),
    (lambda b: b.type("\u20ac"), UnicodeEncodeError, "latin-1"),
    (lambda b: b.read(0x90000000, 4), dorbo.AccessError, "nothing answers at 0x90000000"),
    (lambda b: b.read(0x4000FFFE, 4), dorbo.AccessError, "nothing answers at 0x40010000"),
    (lambda b: b.read(0xFFFFFFFF, 2), ValueError, "leaves the 32-bit address space"),
    (lambda b: b.read(0x40000000, (1 << 24) + 1), ValueError, "at most 16 MiB"),
    (lambda b: b.write(0x80000000, b"x"), dorbo.AccessError, "cannot be written"),
    (lambda b: b.read32(0x4000FFFE), dorbo.AccessError, "no word answers at 0x4000FFFE"),
    (lambda b: b.write32(0x80000000, 0), dorbo.AccessError, "0x80000000 cannot be written"),
    (lambda b: b.symbol("no_such_symbol"), KeyError, "no symbol 'no_such_symbol'"),
    (lambda b: b.registers["r16"], KeyError, "no register 'r16'"),
    (lambda b: b.lcd_image(scale=0), ValueError, "scale must be 1 to 16"),
    (lambda b: b.add_watchpoint(0x40000000, 0), ValueError, "1 or more bytes"),
    (lambda b: b.add_watchpoint(0x40000000, 4, "x"), ValueError, "access must be"),
    (lambda b: b.remove_breakpoint(0x80000000), KeyError, "no breakpoint there"),
    (lambda b: b.write_coverage("x.info"), dorbo.Error, "coverage=True"),
    (lambda b: b.load_state_file("/nonexistent.state"), dorbo.StateError, "cannot open /nonexistent.state"),
    (lambda b: b.run_until(42, 10), TypeError, "callable"),
])
def test_bad_calls_raise_with_the_reason(board, call, error, message):
    with pytest.raises(error, match=re.escape(message)):
        call(board)


def test_memory_symbols_and_registers(menu):
    menu.write(RAM_FOR_APPS, b"\x01\x02\x03\x04")
    assert menu.read32(RAM_FOR_APPS) == 0x04030201
    menu.write32(RAM_FOR_APPS, 0xCAFEF00D)
    assert menu.read(RAM_FOR_APPS, 4) == bytes.fromhex("0DF0FECA")
    ticks = menu.symbol("Ticks")
    assert menu.read_symbol("Ticks") == menu.read(ticks, 4)
    before = menu.read32(ticks)
    menu.run_for(100)
    assert menu.read32(ticks) - before == 100 // TICK_MS
    regs = menu.registers
    assert list(regs) == [f"r{n}" for n in range(16)] + ["cpsr", "spsr"] and len(regs) == 18
    assert regs["sp"] == regs["r13"] and regs["pc"] == regs["r15"]
    regs["r7"] = 0x12345678
    assert regs["r7"] == 0x12345678
    assert "r7=0x12345678" in repr(regs)


@pytest.mark.parametrize("power", [dorbo.Board.power_cycle, dorbo.Board.power_on])
def test_reset_keeps_ram_and_power_starts_afresh(menu, power):
    menu.expect(BANNER, 1000)
    menu.write32(RAM_FOR_APPS, 0x5A5A1234)
    menu.battery = 700
    menu.reset()
    assert menu.read32(RAM_FOR_APPS) == 0x5A5A1234
    menu.expect(BANNER, 2000)  # the firmware starts again
    power(menu)
    assert menu.now == 0 and menu.serial == b""
    assert menu.battery == 700, "the battery stays in"
    menu.run_for(1000)
    assert menu.serial == b"\r\n" + BANNER + b">"
    menu.expect(BANNER, 10)  # searched from the start of the new output


def test_expect_goes_on_after_each_match_and_fails_with_the_tail(board):
    assert board.expect(BANNER, 1000) == dorbo.Stop.CONDITION
    with pytest.raises(dorbo.CheckFailed) as failure:
        board.expect(BANNER, 500)  # seen once, not again
    assert str(failure.value) == ('expect "Dorbo Base 0.02 (GCC)\\r\\n": not seen within 500 ms; '
                                  'the last 3 lines of serial output:\n  ""\n  "Dorbo Base 0.02 (GCC)"\n  ">"')
    assert isinstance(failure.value, AssertionError)
    assert board.serial_tail(1) == '; the last 1 lines of serial output:\n  ">"'


def test_run_until_asks_the_predicate_at_the_scripts_quantum(board):
    calls = []
    # 10 ms into the boot at the device's pace the banner has not begun.
    with pytest.raises(dorbo.CheckFailed, match=r"run_until .*not true within 10 ms; no serial output since"):
        board.run_until(lambda: calls.append(board.now) and False, 10)
    gaps = np.diff(calls)
    # Each slice ends with the instruction that reaches the quantum. At reset the banks have the
    # slowest timing (WST1 31: 34 cycles a halfword) and the core runs from the 10 MHz crystal: an
    # ldr pc from flash (three ARM fetches and a literal word of 68 cycles each, one internal) takes
    # 273 cycles, 27.3 us.
    slowest_instruction_ms = 273 / 10e6 * 1e3
    assert len(calls) >= 100 and gaps.max() <= 0.1 + slowest_instruction_ms + 1e-9
    assert board.run_until(lambda: BANNER in board.serial, 1000) == dorbo.Stop.CONDITION
    assert board.serial.endswith(BANNER), "stopped as soon as the banner was complete"

    def broken():
        raise ZeroDivisionError("from the predicate")
    with pytest.raises(ZeroDivisionError, match="from the predicate"):
        board.run_until(broken, 1000)


def test_breakpoints_call_python_and_stop_when_asked(menu):
    hits = []
    menu.add_breakpoint("Timer0Service", lambda b, pc: hits.append((pc, b.now)))
    assert menu.run_for(100) == dorbo.Stop.TIME
    assert len(hits) == 100 // TICK_MS
    assert all(pc == menu.symbol("Timer0Service") for pc, _ in hits)
    assert np.allclose(np.diff([t for _, t in hits]), TICK_MS, rtol=1e-3)

    menu.add_breakpoint("Timer0Service", lambda b, pc: True)  # replaces the callback
    start = menu.now
    assert menu.run_for(100) == dorbo.Stop.BREAKPOINT
    assert menu.registers["pc"] == menu.symbol("Timer0Service") and menu.now - start <= TICK_MS
    assert menu.run_for(TICK_MS + 1) == dorbo.Stop.BREAKPOINT, "goes on past the breakpoint, to the next tick"
    menu.remove_breakpoint("Timer0Service")
    assert menu.run_for(100) == dorbo.Stop.TIME


def test_watchpoints_give_the_access_to_python(menu):
    ticks = menu.symbol("Ticks")
    seen = []
    menu.add_watchpoint("Ticks", 4, "w", lambda b, hit: seen.append((hit, b.read32(ticks))))
    menu.run_for(50)
    assert len(seen) == 50 // TICK_MS
    for hit, value in seen:
        assert hit.write and hit.watched == ticks and hit.address == ticks and hit.size == 4
        assert menu.symbol("Timer0Service") <= hit.pc < menu.symbol("Timer0Service") + 0x8C
    values = [v for _, v in seen]
    assert values == list(range(values[0], values[0] + len(values))), "one tick each"
    menu.remove_watchpoint("Ticks", 4, "w")
    menu.add_watchpoint("Ticks", 4, "rw")
    assert menu.run_for(50) == dorbo.Stop.WATCHPOINT and menu.watch_hit.watched == ticks


def test_states_go_back_exactly_and_refuse_what_is_not_theirs(make_board):
    board = make_board()
    board.run_for(1000)
    state = board.save_state()
    board.run_for(3000)
    later = (board.serial, board.lcd(), board.instructions, board.registers["pc"])
    board.load_state(state)
    assert board.now == pytest.approx(1000)
    board.run_for(3000)
    assert (board.serial, board.instructions, board.registers["pc"]) == (later[0], later[2], later[3])
    assert np.array_equal(board.lcd(), later[1])

    other = make_board(apps=[app_path("hello/hello.elf")])
    damaged = bytearray(state)
    damaged[-1] ^= 1
    for bad, message in [(state, "made with other images in flash"), (bytes(damaged), "checksum does not match"),
                         (state[:100], "it is 100 bytes long"), (b"", 'not a dorbo-sim state')]:
        before = (other.now_ps, other.registers["pc"])
        with pytest.raises(dorbo.StateError, match=re.escape(message)):
            other.load_state(bad)
        assert (other.now_ps, other.registers["pc"]) == before, "the board untouched"


def test_state_files_as_the_command_line_has_them(board, tmp_path):
    board.run_for(500)
    path = tmp_path / "menu.state"
    board.save_state_file(path)
    assert path.read_bytes() == board.save_state()
    board.run_for(500)
    board.load_state_file(path)
    assert board.now == pytest.approx(500)
    with pytest.raises(dorbo.StateError, match="not a dorbo-sim state"):
        board.load_state_file(__file__)


def test_lcd_as_levels_as_an_image_and_as_a_screenshot(menu, tmp_path):
    levels = menu.lcd()
    assert levels.shape == (160, 128) and levels.dtype == np.uint8
    assert set(np.unique(levels)) <= {0, 1, 2, 3} and len(np.unique(levels)) > 1
    image = menu.lcd_image(scale=2)
    assert image.size == (256, 320) and image.mode == "RGB"
    pixels = np.asarray(image)
    # Each panel pixel is a 2 x 2 block of the one colour of its level.
    assert np.array_equal(pixels[::2, ::2], pixels[1::2, 1::2])
    colours = {level: {tuple(c) for c in pixels[::2, ::2][levels == level]} for level in np.unique(levels)}
    assert all(len(c) == 1 for c in colours.values()) and len(set().union(*colours.values())) == len(colours)
    reference = np.asarray(Image.open(reference_path("main_menu")).convert("RGB"))
    assert np.array_equal(pixels, reference), "the system tests' picture of the main menu"
    menu.screenshot(tmp_path / "menu.png", 2)
    assert np.array_equal(np.asarray(Image.open(tmp_path / "menu.png").convert("RGB")), pixels)
    for command, on in [("A\r", False), ("E\r", True)]:  # the monitor's backlight commands
        menu.type(command)
        menu.run_for(100)
        assert menu.backlight is on


def test_coverage_and_profile_files_on_demand(make_board, tmp_path):
    board = make_board(coverage=True, profile=True)
    board.run_for(1000)
    info, profile = tmp_path / "run.info", tmp_path / "run.callgrind"
    board.write_coverage(info)
    first = info.read_text()
    assert "SF:" in first and re.search(r"^DA:\d+,[1-9]", first, re.M)
    board.write_coverage(info)
    assert info.read_text() == first, "counts already written are not added again"
    board.run_for(1000)
    board.write_coverage(info)
    assert info.read_text() != first
    board.write_profile(profile)
    text = profile.read_text()
    assert text.startswith("# callgrind format") or "events:" in text
    assert re.search(r"^fn=.*Timer0Service", text, re.M)
    with pytest.raises(dorbo.OutputError, match=re.escape(str(tmp_path))):
        board.write_coverage(tmp_path)  # a directory


def test_notices_are_kept_as_lines_and_said_on_standard_error(make_board, tmp_path, capfd):
    stripped = tmp_path / "hello-stripped.elf"
    subprocess.run(["arm-none-eabi-objcopy", "--strip-debug", app_path("hello/hello.elf"), str(stripped)],
                   check=True)
    board = make_board(apps=[str(stripped)], coverage=True)
    assert board.notices == []
    board.run_for(1000)
    board.write_coverage(tmp_path / "run.info")
    line = f"dorbo-sim: {stripped}: no debug information (no DWARF information)"
    assert board.notices == [line]
    assert line + "\n" in capfd.readouterr().err


def test_the_interpreter_runs_while_the_board_does(make_board):
    board = make_board(idle_skip=False)  # a run that takes wall time
    done = threading.Event()
    thread = threading.Thread(target=lambda: (board.run_for(3000), done.set()))
    thread.start()
    counted = 0
    while not board_started(board) and thread.is_alive():
        time.sleep(0.001)
    with pytest.raises(dorbo.BusyError, match="running in another thread"):
        while not done.is_set():
            board.now  # noqa: B018 -- refused while the other thread runs it
            counted += 1
    while not done.is_set():
        counted += 1
    thread.join()
    assert counted > 0 and board.now == pytest.approx(3000)


def board_started(board):
    try:
        board.now  # noqa: B018
        return False
    except dorbo.BusyError:
        return True


def test_a_halt_raises_with_the_reason_and_later_runs_go_on(make_board):
    board = make_board(check_stacks=True)
    board.run_for(BOOT_TO_MAIN_MENU_MS)
    board.registers["sp"] = 0x40000100  # far below the user stack
    with pytest.raises(dorbo.HaltedError, match=r"the CPU halted at 0x[0-9A-F]{8}: user stack pointer 0x40000100 out"):
        board.run_for(100)
    assert board.run_for(10) == dorbo.Stop.TIME


def test_callbacks_cannot_run_the_board_again(menu):
    menu.add_breakpoint("Timer0Service", lambda b, pc: b.run_for(1))
    with pytest.raises(dorbo.BusyError, match="a run is not possible inside a callback"):
        menu.run_for(100)
    menu.remove_breakpoint("Timer0Service")
    assert menu.run_for(100) == dorbo.Stop.TIME, "the board runs again after the failed callback"


def test_stubs_and_docstrings_describe_every_name():
    import ast
    import pathlib
    stub = ast.parse((pathlib.Path(dorbo.__file__).parent / "_dorbo.pyi").read_text())
    classes = {c.name: c for c in stub.body if isinstance(c, ast.ClassDef)}
    functions = {f.name for f in stub.body if isinstance(f, ast.FunctionDef)}
    module = dorbo._dorbo
    assert {n for n in dir(module) if not n.startswith("_")} == set(classes) | functions
    for name in ("Board", "Registers", "WatchHit"):
        stubbed = {n.name if isinstance(n, ast.FunctionDef) else n.target.id for n in classes[name].body
                   if isinstance(n, (ast.FunctionDef, ast.AnnAssign))}
        public = {n for n in dir(getattr(module, name)) if not n.startswith("_")}
        assert public == stubbed - {"__init__", "__getitem__", "__setitem__", "__iter__", "__len__"}, name
    for name in dir(dorbo.Board):
        if not name.startswith("_"):
            doc = getattr(dorbo.Board, name).__doc__ or ""
            # A method's first line is the signature pybind11 writes; the words come after it.
            words = doc if isinstance(getattr(dorbo.Board, name), property) else doc.partition("\n")[2]
            assert words.strip(), f"Board.{name} has no docstring"
