"""Hello from Python: its greeting, each key it reports against the keypad's own
numbering, and its return value, against the system tests' pictures."""
import numpy as np
import pytest
from PIL import Image

import dorbo
from conftest import app_path, reference_path
from handheld import KEY_HOLD_MS, start_app


def panel_is(board, reference):
    return np.array_equal(np.asarray(board.lcd_image(2)), np.asarray(Image.open(reference_path(reference)).convert("RGB")))


@pytest.mark.dorbo(apps=[app_path("hello/hello.elf")])
def test_greets_reports_every_key_and_returns_their_number(board):
    start_app(board)
    board.expect("Hello from an application\r\n", 500)
    assert panel_is(board, "apps_hello_greeting")
    keys = ["A", "up", "7", "*", "f1", "pos:0"]
    for count, key in enumerate(keys, 1):
        board.tap(key, KEY_HOLD_MS)
        position = dorbo.key_position(key)
        board.expect(f"hello: key {dorbo.key_code(position)} at {position}, {count} so far\r\n", 200)
    board.tap("back", KEY_HOLD_MS)
    board.run_for(500)
    assert board.serial.count(b"hello: key") == len(keys)


@pytest.mark.dorbo(apps=[app_path("hello/hello.elf")])
def test_two_keys_and_the_return_as_the_system_tests_see_them(board):
    start_app(board)
    board.expect("Hello from an application\r\n", 500)
    for key in ("A", "up"):
        board.tap(key, KEY_HOLD_MS)
    assert panel_is(board, "apps_hello_two_keys")
    board.tap("back", KEY_HOLD_MS)
    board.run_for(500)
    assert panel_is(board, "apps_hello_returned_2")


def test_key_names_and_codes_agree_with_the_sdk():
    # Printed keys give their character's code; the named ones the SDK's DORBO_KEY_*.
    for name, code in [("A", ord("A")), ("7", ord("7")), ("*", ord("*")), ("ok", 13), ("up", 19)]:
        position = dorbo.key_position(name)
        assert dorbo.key_code(position) == code
        assert dorbo.key_position(dorbo.key_name(position)) == position
    assert sorted(dorbo.key_position(f"pos:{p}") for p in range(42)) == list(range(42))
