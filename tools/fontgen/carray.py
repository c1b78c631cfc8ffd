"""Writes a byte record as a C++ source file of the firmware: one const array
with C linkage, declared in the header named, laid out in commented lines; and
tells whether committed files are what a generator makes."""

import sys

HEX_PER_LINE = 16


def hex_line(data):
    return ", ".join(f"0x{b:02X}" for b in data) + ","


def emit(name, header, banner, chunks):
    """chunks: (comment, bytes) pairs, written in order; the array's size is their sum."""
    size = sum(len(data) for _, data in chunks)
    out = [f"// {line}".rstrip() for line in banner]
    # Formatting the tree must not change what the generator's check compares.
    out += [f'#include "{header}"', "", "// clang-format off", f'extern "C" const uint8_t {name}[{size}] = {{']
    for comment, data in chunks:
        if comment:
            out.append(f"    // {comment}")
        for i in range(0, len(data), HEX_PER_LINE):
            out.append("    " + hex_line(data[i:i + HEX_PER_LINE]))
    out += ["};", "// clang-format on"]
    return "\n".join(out) + "\n"


def matches(files, directory, tool, target):
    """files: name -> text. Names each file in directory that differs, on stderr."""
    stale = [name for name, text in files.items()
             if not (directory / name).exists() or (directory / name).read_text(encoding="ascii") != text]
    for name in stale:
        print(f"{directory / name} is not what {tool} makes; build the {target} target", file=sys.stderr)
    return not stale
