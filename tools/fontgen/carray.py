"""Writes a byte record as a C++ source file of the firmware: one const array
with C linkage, declared in the header named, laid out in commented lines."""

HEX_PER_LINE = 16


def hex_line(data):
    return ", ".join(f"0x{b:02X}" for b in data) + ","


def emit(name, header, banner, chunks):
    """chunks: (comment, bytes) pairs, written in order; the array's size is their sum."""
    size = sum(len(data) for _, data in chunks)
    out = [f"// {line}".rstrip() for line in banner]
    out += [f'#include "{header}"', "", f'extern "C" const uint8_t {name}[{size}] = {{']
    for comment, data in chunks:
        if comment:
            out.append(f"    // {comment}")
        for i in range(0, len(data), HEX_PER_LINE):
            out.append("    " + hex_line(data[i:i + HEX_PER_LINE]))
    out.append("};")
    return "\n".join(out) + "\n"
