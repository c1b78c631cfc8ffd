"""Calc against Python's own arithmetic: many operand pairs, typed as a user
types them, each result the handheld prints checked against Python's figure,
with the display's limit and the division by zero as the errors they are."""
import random

import pytest

from conftest import app_path
from handheld import KEY_HOLD_MS, start_app

LARGEST = 99_999_999  # eight digits: what the display shows


def expected(left, op, right):
    """Python's result, or None where the calculator has none."""
    if op == "/":
        if right == 0:
            return None
        value = left // right  # both operands are typed, so neither is negative
    else:
        value = {"+": left + right, "-": left - right, "*": left * right}[op]
    return value if -LARGEST <= value <= LARGEST else None


def typed(board, number):
    for digit in str(number):
        board.tap(digit, KEY_HOLD_MS)


def cases():
    edges = [(7, "/", 2), (0, "-", LARGEST), (LARGEST, "+", 1), (LARGEST, "*", 0), (10_000, "*", 10_000),
             (12, "/", 0), (0, "/", 5), (LARGEST, "-", LARGEST)]
    rng = random.Random(2027)
    drawn = [(rng.randrange(0, 10 ** rng.randint(1, 8)), rng.choice("+-*/"), rng.randrange(0, 10 ** rng.randint(1, 5)))
             for _ in range(24)]
    return edges + drawn


@pytest.mark.dorbo(apps=[app_path("calc/calc.elf")])
def test_every_result_is_pythons(board):
    start_app(board)
    board.expect("calc: ready", 2000)
    for left, op, right in cases():
        board.tap("C", KEY_HOLD_MS)
        typed(board, left)
        board.tap(op, KEY_HOLD_MS)
        typed(board, right)
        board.tap("ok", KEY_HOLD_MS)
        value = expected(left, op, right)
        shown = "error" if value is None else str(value)
        board.expect(f"calc: {left} {op} {right} = {shown}\r\n", 1000)
