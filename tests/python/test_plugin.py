"""The pytest plugin: fixtures made from the command line and markers, and a
failing test's evidence (the LCD as a PNG, the serial tail) in its report."""
import numpy as np
from PIL import Image

import dorbo

INNER = '''
import pytest

def test_fails_on_the_menu(board):
    board.expect("Dorbo Base 0.02 (GCC)\\r\\n", 1000)
    board.run_for(3500)
    assert False, "on purpose"

def test_passes(board):
    board.run_for(10)

@pytest.mark.dorbo(battery=123, power_on=False)
def test_marker_gives_the_keywords(board):
    assert board.battery == 123 and board.now == 0

def test_two_boards_both_attached(make_board):
    first, second = make_board(), make_board()
    first.run_for(50)
    assert False
'''


def test_a_failure_attaches_each_boards_lcd_and_serial_tail(pytester, request, tmp_path):
    firmware = str(request.config.invocation_params.dir / request.config.option.dorbo_firmware)
    out = tmp_path / "evidence"
    pytester.makepyfile(test_inner=INNER)
    result = pytester.runpytest("-p", "dorbo.pytest_plugin", f"--dorbo-firmware={firmware}", f"--dorbo-output={out}")
    result.assert_outcomes(passed=2, failed=2)

    menu = out / "test_inner.py_test_fails_on_the_menu.png"
    assert sorted(p.name for p in out.iterdir()) == sorted([
        menu.name, "test_inner.py_test_two_boards_both_attached-board0.png",
        "test_inner.py_test_two_boards_both_attached-board1.png"]), "nothing for the tests that passed"
    text = result.stdout.str()
    assert f"LCD: {menu}" in text
    assert '"Dorbo Base 0.02 (GCC)"' in text and "virtual time: 3" in text
    assert "dorbo board 0" in text and "dorbo board 1" in text

    # The picture is the panel as the failing test left it: the same run again gives it.
    board = dorbo.Board(firmware)
    board.expect("Dorbo Base 0.02 (GCC)\r\n", 1000)
    board.run_for(3500)
    assert np.array_equal(np.asarray(Image.open(menu).convert("RGB")), np.asarray(board.lcd_image(2)))
