"""pytest plugin for tests of the firmware and of applications on the emulated handheld.

Load it with ``pytest -p dorbo.pytest_plugin`` or ``pytest_plugins = ["dorbo.pytest_plugin"]``
in a conftest.py. It gives:

- the fixture ``board``: a powered-on dorbo.Board with the images of the command line
  (``--dorbo-firmware``, ``--dorbo-app``, ``--dorbo-flash2``); a test marked
  ``@pytest.mark.dorbo(apps=[...], battery=..., ...)`` gets a board made with those
  keyword arguments instead;
- the fixture ``make_board``: makes more boards the same way, ``make_board(apps=[...])``;
- on a failure, for every board the test made: the LCD as a PNG in ``--dorbo-output``
  (default ``dorbo-output``) and the last lines of serial output, in the report.
"""

import os
import re

import pytest

import dorbo

_BOARDS = pytest.StashKey[list]()
_SCALE = 2  # of the PNG attached to a failure: big enough to look at


def pytest_addoption(parser):
    group = parser.getgroup("dorbo", "the emulated Dorbo handheld")
    group.addoption("--dorbo-firmware", metavar="IMAGE",
                    help="firmware for bank 0 (default: $DORBO_FIRMWARE, else the build's)")
    group.addoption("--dorbo-app", action="append", default=[], metavar="IMAGE",
                    help="an application image in flash (repeatable)")
    group.addoption("--dorbo-flash2", metavar="IMAGE", help="bank 2's contents")
    group.addoption("--dorbo-output", default="dorbo-output", metavar="DIR",
                    help="where a failing test's LCD pictures go (default: dorbo-output)")


def pytest_configure(config):
    config.addinivalue_line(
        "markers", "dorbo(**kwargs): keyword arguments of dorbo.Board for the board fixture")


@pytest.fixture
def make_board(request):
    """Makes a dorbo.Board from the command line's images and the keyword arguments given."""
    boards = []
    request.node.stash[_BOARDS] = boards
    option = request.config.option
    start = request.config.invocation_params.dir

    def given(path):  # a path of the command line, from where pytest was started
        return None if path is None else os.path.join(start, path)

    def make(**kwargs):
        kwargs.setdefault("firmware", given(option.dorbo_firmware))
        kwargs.setdefault("apps", [given(app) for app in option.dorbo_app])
        kwargs.setdefault("flash2", given(option.dorbo_flash2))
        board = dorbo.Board(**kwargs)
        boards.append(board)
        return board

    return make


@pytest.fixture
def board(request, make_board):
    """A powered-on dorbo.Board (see the plugin's help for its images)."""
    marker = request.node.get_closest_marker("dorbo")
    return make_board(**(marker.kwargs if marker else {}))


def _evidence(item, board, index, count):
    """The LCD written as a PNG and the serial tail, as one report section."""
    stem = re.sub(r"[^A-Za-z0-9_.-]+", "_", item.nodeid).strip("_")
    if count > 1:
        stem += f"-board{index}"
    out = os.path.join(item.config.invocation_params.dir, item.config.option.dorbo_output)
    path = os.path.abspath(os.path.join(out, stem + ".png"))
    try:
        os.makedirs(out, exist_ok=True)
        board.screenshot(path, _SCALE)
        lines = [f"LCD: {path}"]
        item.user_properties.append(("dorbo-lcd", path))
    except (OSError, dorbo.Error) as e:
        lines = [f"LCD: not written ({e})"]
    try:
        lines.append(f"virtual time: {board.now:.3f} ms" + board.serial_tail())
    except dorbo.Error as e:
        lines.append(f"serial: not read ({e})")
    return "\n".join(lines)


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    boards = item.stash.get(_BOARDS, [])
    if not report.failed or not boards:
        return
    for index, board in enumerate(boards):
        title = "dorbo board" if len(boards) == 1 else f"dorbo board {index}"
        report.sections.append((title, _evidence(item, board, index, len(boards))))
