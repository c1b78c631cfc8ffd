#!/usr/bin/env python3
"""The rooms check on small trees: an include the table allows, directly or
through the rooms it names, passes; one that points the other way, one into a
room the table does not name, and a README without the table each fail."""

import subprocess
import sys
import tempfile
from pathlib import Path

CHECK = Path(__file__).resolve().parents[2] / "scripts" / "check-rooms.py"
README = """# Tree

| Room | Includes |
|---|---|
| `core` | |
| `chip` | `core` |
| `board` | `chip` |
| `ui` | `board` |

After the table.
"""

CASES = [
    # name, readme, {file: text}, exit status, what the output must name
    ("the arrows the table gives", README,
     {"chip/Timer.h": '#include "core/Clock.h"\n', "ui/Ui.cpp": '#include "core/Trace.h"\n#include "board/Board.h"\n'},
     0, ""),
    ("core including a room above it", README,
     {"core/Bus.h": '#pragma once\n  #include "board/Board.h"\n'}, 1, "sim/core/Bus.h: includes board/"),
    ("chip including the front end", README, {"chip/Vic.cpp": '#include "ui/Window.h"\n'}, 1, "includes ui/"),
    ("a room the table leaves out", README, {"extra/X.cpp": '#include "core/Clock.h"\n'}, 1, "sim/extra"),
    ("a README without the table", "# Tree\n", {"core/Bus.h": ""}, 1, "no table of rooms"),
]


def run(readme, files):
    with tempfile.TemporaryDirectory() as d:
        root = Path(d)
        (root / "README.md").write_text(readme)
        for name, text in files.items():
            path = root / "sim" / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text)
        return subprocess.run([sys.executable, str(CHECK), str(root)], capture_output=True, text=True)


def main():
    failed = 0
    for name, readme, files, status, says in CASES:
        result = run(readme, files)
        if result.returncode != status or says not in result.stdout:
            print(f"FAIL {name}: exit {result.returncode}, output {result.stdout!r}")
            failed += 1
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
