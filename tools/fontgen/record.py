"""The firmware's font record: a 6-byte header, one 4-byte entry per code from
first to last (bitmap offset big-endian, width, rows), the bitmaps as one bit
stream per glyph (rows top down, columns left to right, least significant bit
first), and one zero byte at the end."""

from dataclasses import dataclass

HEADER_BYTES = 6
ENTRY_BYTES = 4
PAD_BYTES = 1


def bitmap_bytes(width, rows):
    return (width * rows + 7) // 8


def pack_bits(cell, line_height):
    out = bytearray(bitmap_bytes(cell.width, line_height))
    bit = 0
    for row in cell.rows:
        for x in range(cell.width):
            if (row >> x) & 1:
                out[bit // 8] |= 1 << (bit % 8)
            bit += 1
    return bytes(out)


@dataclass
class Metrics:
    cap_height: int
    line_height: int
    ascent: int
    descent: int
    first: int
    last: int


def encode(metrics, cells):
    """cells: code -> Cell for every code that has a glyph."""
    m = metrics
    count = m.last - m.first + 1
    header = bytes([m.cap_height, m.line_height, m.ascent, m.descent, m.first, m.last])
    table = bytearray()
    bitmaps = bytearray()
    offset = HEADER_BYTES + ENTRY_BYTES * count
    for code in range(m.first, m.last + 1):
        cell = cells.get(code)
        width, rows, data = 0, 0, b""
        if cell is not None:
            width, rows, data = cell.width, m.line_height, pack_bits(cell, m.line_height)
        if offset > 0xFFFF or width > 0xFF:
            raise ValueError(f"code {code}: offset {offset} or width {width} does not fit its field")
        table += bytes([offset >> 8, offset & 0xFF, width, rows])
        bitmaps += data
        offset += len(data)
    return header + bytes(table) + bytes(bitmaps) + bytes(PAD_BYTES)


@dataclass
class Glyph:
    width: int
    rows: int
    offset: int


def decode(record):
    """Metrics and code -> Glyph for every entry, read back from the bytes."""
    metrics = Metrics(*record[:HEADER_BYTES])
    glyphs = {}
    for i in range(metrics.last - metrics.first + 1):
        e = record[HEADER_BYTES + ENTRY_BYTES * i:][:ENTRY_BYTES]
        glyphs[metrics.first + i] = Glyph(e[2], e[3], (e[0] << 8) | e[1])
    return metrics, glyphs


def ink(record, glyph, x, y):
    bit = y * glyph.width + x
    return (record[glyph.offset + bit // 8] >> (bit % 8)) & 1 == 1
