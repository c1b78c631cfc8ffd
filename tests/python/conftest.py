# The Python tests of the module dorbo and of the sample applications, run by
# ctest (tests/CMakeLists.txt) with the built firmware as --dorbo-firmware.
import os
import pathlib

import pytest

pytest_plugins = ["dorbo.pytest_plugin", "pytester"]

SOURCE = pathlib.Path(os.environ.get("DORBO_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[2]))
BUILD = pathlib.Path(os.environ.get("DORBO_BUILD_DIR", SOURCE / "build"))


def app_path(name):
    """A sample application built in this tree: app_path("hello/hello.elf")."""
    return str(BUILD / "sdk" / "apps" / name)


def reference_path(name):
    """One of the system tests' reference pictures of the panel (scale 2)."""
    return str(SOURCE / "tests" / "system" / "reference" / (name + ".png"))


@pytest.fixture
def hello():
    return app_path("hello/hello.elf")
