"""What driving the handheld from Python costs, for make bench.

- run_for(10_000) of the idle main menu from Python against the same run of
  Board::runFor from C++ (dorbo-python-idle-run): Python's speed at least 0.9 of C++'s;
- a tap of a key and run_for(100) on the main menu, the round trip from Python:
  under 1 ms of wall time for a key the menu ignores (300 virtual ms of the
  idle menu); with a cursor key, whose focus move redraws the menu, the
  firmware's drawing costs more than that, so there Python's share is what is
  measured: the same round trips from C++ against Python.

Each idle figure is the median of several runs, C++ and Python taking turns.
Prints a Markdown table; exit status 1 when a budget does not hold.
    cost.py --firmware ELF --idle-run PROGRAM [--out FILE.md]
"""
import argparse
import os
import statistics
import subprocess
import sys
import time

import dorbo

IDLE_MS = 10_000
ROUNDS = 5                # runs of IDLE_MS on each side
TAPS = 200                # round trips timed
BOOT_TO_MAIN_MENU_MS = 3500
SPEED_BUDGET = 0.9        # Python's speed over C++'s, at least
ROUND_TRIP_BUDGET = 1e-3  # seconds, at most


def python_idle_runs(firmware):
    board = dorbo.Board(firmware)
    board.run_for(BOOT_TO_MAIN_MENU_MS)
    walls = []
    for _ in range(ROUNDS):
        start = time.perf_counter()
        assert board.run_for(IDLE_MS) == dorbo.Stop.TIME
        walls.append(time.perf_counter() - start)
    return walls


def cpp_idle_runs(program, firmware):
    out = subprocess.run([program, "idle", firmware, str(IDLE_MS), str(ROUNDS)], check=True, capture_output=True, text=True)
    return [float(line) for line in out.stdout.split()]


def round_trip(firmware, keys):
    """Mean wall seconds of a round trip from Python, and the panel after them."""
    board = dorbo.Board(firmware)
    board.run_for(BOOT_TO_MAIN_MENU_MS)
    start = time.perf_counter()
    for i in range(TAPS):
        board.tap(keys[i % len(keys)])
        board.run_for(100)
    wall = (time.perf_counter() - start) / TAPS
    if board.serial.count(b"Dorbo Base") != 1:
        raise SystemExit("cost.py: the firmware restarted during the taps")
    return wall, board


def ignores(firmware, tapped):
    """Whether the panel after the taps is the one of the same time without them."""
    untouched = dorbo.Board(firmware)
    untouched.run_for(tapped.now)
    return (untouched.lcd() == tapped.lcd()).all()


def cpp_round_trip(program, firmware, keys):
    out = subprocess.run([program, "taps", firmware, str(TAPS), *keys], check=True, capture_output=True, text=True)
    return float(out.stdout)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--firmware", required=True)
    parser.add_argument("--idle-run", required=True, help="the dorbo-python-idle-run program")
    parser.add_argument("--out")
    args = parser.parse_args()

    cpp, py = [], []
    for _ in range(2):  # taking turns, so that the machine's load falls on both
        cpp += cpp_idle_runs(args.idle_run, args.firmware)
        py += python_idle_runs(args.firmware)
    cpp_wall, py_wall = statistics.median(cpp), statistics.median(py)
    speed = cpp_wall / py_wall
    ignored, tapped = round_trip(args.firmware, ["7"])
    if not ignores(args.firmware, tapped):
        raise SystemExit("cost.py: the main menu does not ignore the key 7")
    moving, _ = round_trip(args.firmware, ["down", "up"])
    moving_cpp = cpp_round_trip(args.idle_run, args.firmware, ["down", "up"])
    share = moving / moving_cpp
    rows = [
        ("idle main menu, run_for(10 000): Python's speed over C++'s",
         f"{speed:.3f} (C++ {cpp_wall * 1e3:.2f} ms, Python {py_wall * 1e3:.2f} ms, medians of {len(py)})",
         f">= {SPEED_BUDGET}", speed >= SPEED_BUDGET),
        ("tap + run_for(100) from Python, a key the main menu ignores",
         f"{ignored * 1e6:.0f} us (mean of {TAPS})", f"< {ROUND_TRIP_BUDGET * 1e3:.0f} ms",
         ignored < ROUND_TRIP_BUDGET),
        ("tap + run_for(100) moving the menu's focus: Python against C++",
         f"{moving * 1e6:.0f} us against {moving_cpp * 1e6:.0f} us ({share:.3f})",
         f"<= {1 / SPEED_BUDGET:.3f}", share <= 1 / SPEED_BUDGET),
    ]
    text = "## Python module\n\n| What | Measured | Budget | Holds |\n|---|---|---|---|\n"
    text += "".join(f"| {w} | {m} | {b} | {'yes' if ok else 'NO'} |\n" for w, m, b, ok in rows)
    sys.stdout.write(text)
    if args.out:
        with open(args.out + ".tmp", "w") as f:
            f.write(text)
        os.replace(args.out + ".tmp", args.out)
    return 0 if all(ok for *_, ok in rows) else 1


if __name__ == "__main__":
    sys.exit(main())
