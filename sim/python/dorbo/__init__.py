"""The Dorbo handheld emulated in-process, for tests and scripts in Python.

    import dorbo
    board = dorbo.Board(apps=["build/sdk/apps/hello/hello.elf"])
    board.expect("Dorbo Base 0.02 (GCC)\\r\\n", 1000)
    board.tap("down"); board.run_for(500)
    board.lcd_image(scale=3).save("menu.png")

See help(dorbo.Board). The pytest plugin is dorbo.pytest_plugin
(``pytest -p dorbo.pytest_plugin``, or ``pytest_plugins = ["dorbo.pytest_plugin"]``
in a conftest.py).
"""

from ._dorbo import (
    AccessError,
    Board,
    BusyError,
    CheckFailed,
    Error,
    HaltedError,
    ImageError,
    OutputError,
    Registers,
    StateError,
    Stop,
    WatchHit,
    key_code,
    key_name,
    key_position,
)

__all__ = [
    "AccessError",
    "Board",
    "BusyError",
    "CheckFailed",
    "Error",
    "HaltedError",
    "ImageError",
    "OutputError",
    "Registers",
    "StateError",
    "Stop",
    "WatchHit",
    "key_code",
    "key_name",
    "key_position",
]
