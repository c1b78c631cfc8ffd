"""The selftest application: every number it prints checked in Python.

It reports each service as "ok <n> <name>", "sent <n> <name>" (the text the
service sent is the evidence) or "FAIL <n> <name>: ..." and ends with
"selftest: N checks, F failed". Here N and F are counted from the report lines
themselves, every service number 8-47 but
the restart (8) has to be there, the key it saw is the one held, and its
return value (the failures) is taken at the return with a breakpoint.
"""
import re

import pytest

import dorbo
from conftest import app_path
from handheld import start_app

FIRST_SERVICE, LAST_SERVICE = 8, 47
SOFT_RESET = 8  # not called: it would restart the firmware
HELD_KEY = "A"


@pytest.mark.dorbo(apps=[app_path("selftest/selftest.elf")])
def test_every_number_it_prints_adds_up(board):
    returned = []
    board.add_breakpoint("dorbo_main", lambda b, pc: b.add_breakpoint(
        b.registers["lr"], lambda b, pc: returned.append(b.registers["r0"])))
    start_app(board)
    board.expect("selftest: type a character\r\n", 3000)
    board.type("Z")
    board.expect("selftest: press and hold a key\r\n", 1000)
    board.press(HELD_KEY)
    board.expect(f"selftest: key at {dorbo.key_position(HELD_KEY)}\r\n", 1000)
    board.release(HELD_KEY)
    board.expect(" failed\r\n", 3000)

    out = board.serial.decode("latin-1")
    reports = re.findall(r"^(ok|sent|FAIL) (\d+) ([^\r:]+)", out, re.M)
    checks, failed = map(int, re.search(r"^selftest: (\d+) checks, (\d+) failed\r$", out, re.M).groups())
    assert checks == sum(kind != "sent" for kind, _, _ in reports), "a sent line is evidence, not a check"
    assert failed == sum(kind == "FAIL" for kind, _, _ in reports) == 0, out
    services = {int(n) for _, n, _ in reports}
    assert set(range(FIRST_SERVICE, LAST_SERVICE + 1)) - services == {SOFT_RESET}
    assert services - set(range(FIRST_SERVICE, LAST_SERVICE + 1)) == {0}, "and the user-mode check"

    board.tap("ok", 50)
    board.run_for(500)
    assert returned == [failed]
