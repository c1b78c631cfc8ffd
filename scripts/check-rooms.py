#!/usr/bin/env python3
"""Checks that each room of sim/ includes only the rooms the README's table of
rooms gives it, and what those include in turn. Prints each include that
points another way and exits 1; exits 0 when every include follows the table.

  check-rooms.py [ROOT]   ROOT: the source tree (default: this script's parent's parent)
"""

import re
import sys
from pathlib import Path

ROW = re.compile(r"^\| `(\w+)` \|(.*)\|\s*$")
INCLUDE = re.compile(r'^\s*#\s*include\s+"(\w+)/[^"]+"', re.MULTILINE)
SOURCES = ("*.h", "*.cpp")


def table(readme):
    """The rows of the table headed 'Room | Includes': room -> rooms it may include."""
    rooms, inside = {}, False
    for line in readme.splitlines():
        if line.startswith("| Room | Includes |"):
            inside = True
            continue
        if inside and line.startswith("|---"):
            continue
        m = ROW.match(line) if inside else None
        if not m:
            if inside:
                break
            continue
        rooms[m.group(1)] = set(re.findall(r"`(\w+)`", m.group(2)))
    return rooms


def closure(rooms, room, seen=None):
    seen = set() if seen is None else seen
    for r in rooms.get(room, ()):
        if r not in seen:
            seen.add(r)
            closure(rooms, r, seen)
    return seen


def violations(root):
    rooms = table((root / "README.md").read_text(encoding="utf-8"))
    if not rooms:
        return ["README.md: no table of rooms (a header row '| Room | Includes |')"]
    found = []
    sim = root / "sim"
    for directory in sorted(p for p in sim.iterdir() if p.is_dir()):
        room = directory.name
        if room not in rooms:
            found.append(f"sim/{room}: a room the README's table does not name")
            continue
        allowed = closure(rooms, room) | {room}
        for pattern in SOURCES:
            for source in sorted(directory.rglob(pattern)):
                text = source.read_text(encoding="utf-8", errors="replace")
                for target in INCLUDE.findall(text):
                    if target in rooms and target not in allowed:
                        found.append(f"{source.relative_to(root)}: includes {target}/, which {room} may not")
    return found


def main():
    root = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent
    found = violations(root)
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
