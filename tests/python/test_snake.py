"""Snake played to a score by a player that reads the field from RAM.

What a script cannot do: the test finds the field by its symbol, decodes the
snake and the food from memory, plans each move with a breadth-first search
in Python, steers with the keys, and takes the application's return value at
its return address with a breakpoint.
"""
import collections
import struct

import dorbo
from conftest import app_path
from handheld import start_app

# sdk/apps/game/field.h
COLUMNS, ROWS = 21, 22
CELLS = COLUMNS * ROWS
START_LENGTH = 4
# Field: body_[CELLS] of (int8 x, int8 y), taken_[CELLS], int tail_, int length_, Cell food_, uint32 seed_.
FIELD = struct.Struct(f"<{2 * CELLS}b{CELLS}B2xii2b2xI")
KEYS = {(-1, 0): "left", (1, 0): "right", (0, -1): "up", (0, 1): "down"}
TARGET_SCORE = 10
TURN_HOLD_MS = 40  # seen by the key scan and free again before the next step


class Field:
    def __init__(self, raw):
        values = FIELD.unpack(raw)
        cells = values[:2 * CELLS]
        self.taken = values[2 * CELLS:3 * CELLS]
        tail, self.length = values[3 * CELLS], values[3 * CELLS + 1]
        self.food = values[3 * CELLS + 2:3 * CELLS + 4]
        self.body = [(cells[2 * (i % CELLS)], cells[2 * (i % CELLS) + 1]) for i in range(tail, tail + self.length)]

    @property
    def head(self):
        return self.body[-1]


def plan(field):
    """The first step of a shortest path from the head to the food, else any safe step."""
    blocked = set(field.body[1:])  # the tail's cell is free when the head gets there
    start = field.head
    first = {start: None}
    queue = collections.deque([start])
    while queue:
        cell = queue.popleft()
        if cell == field.food:
            break
        for d in KEYS:
            nxt = (cell[0] + d[0], cell[1] + d[1])
            if 0 <= nxt[0] < COLUMNS and 0 <= nxt[1] < ROWS and nxt not in blocked and nxt not in first:
                first[nxt] = d if cell == start else first[cell]
                queue.append(nxt)
    if field.food in first:
        return first[field.food]
    return next(d for d in KEYS if (start[0] + d[0], start[1] + d[1]) in first)


def test_field_layout_matches_the_symbol():
    board = dorbo.Board(apps=[app_path("game/snake.elf")], power_on=False)
    assert len(board.read_symbol("(anonymous namespace)::field")) == FIELD.size


def test_plays_to_a_score_read_from_ram(make_board):
    board = make_board(apps=[app_path("game/snake.elf")])
    symbol = "(anonymous namespace)::field"
    # The application returns the best score: a breakpoint at its entry tells
    # where it returns to, and one there gets r0.
    # (Breakpoints turn idle skipping off: this one goes as soon as it is met.)
    return_address = []
    board.add_breakpoint("dorbo_main", lambda b, pc: return_address.append(b.registers["lr"]))
    start_app(board)
    board.remove_breakpoint("dorbo_main")
    board.tap("ok", 50)  # the title's "OK: start"
    field = Field(board.read_symbol(symbol))
    assert field.length == START_LENGTH and field.taken[field.head[1] * COLUMNS + field.head[0]] == 1

    # Every move writes tail_ or length_: the player looks again when one has changed.
    ends_at = board.symbol(symbol) + FIELD.size - 16
    heading, moves = (1, 0), 0
    while field.length - START_LENGTH < TARGET_SCORE:
        ends = board.read(ends_at, 8)
        board.run_until(lambda: board.read(ends_at, 8) != ends, 1000)
        board.run_for(1)  # the move's stores all made (the run may stop between two of them)
        now = Field(board.read_symbol(symbol))
        if now.head == field.head:
            continue  # caught between the tail's step and the head's
        heading = (now.head[0] - field.head[0], now.head[1] - field.head[1])
        assert abs(heading[0]) + abs(heading[1]) == 1, f"the head jumped from {field.head} to {now.head}"
        if now.food == now.head:  # eaten: the new food is placed right after
            board.run_for(1)
            now = Field(board.read_symbol(symbol))
        field, moves = now, moves + 1
        assert moves < 2000, "no score after 2000 moves"
        step = plan(field)
        if step != heading:
            board.press(KEYS[step])
            board.run_for(TURN_HOLD_MS)
            board.release(KEYS[step])
    score = field.length - START_LENGTH
    assert score == TARGET_SCORE

    returned = []
    board.add_breakpoint(return_address[0], lambda b, pc: returned.append(b.registers["r0"]))
    board.run_for(100)  # key-free long enough that back is a new press
    board.tap("back", 50)  # quits the game
    assert returned == [score]
