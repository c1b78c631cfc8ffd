"""A glyph as the firmware stores it: a cell of `width` columns by the font's
line height, ink as one bit mask per row (bit x is column x)."""

from dataclasses import dataclass, field


@dataclass
class Cell:
    width: int
    rows: list  # one int per cell row, bit x = column x
    fixed: bool = False  # drawn by hand or kept for a text: its width is part of the design
    notes: list = field(default_factory=list)

    def ink_columns(self):
        mask = 0
        for r in self.rows:
            mask |= r
        return [x for x in range(self.width) if (mask >> x) & 1]

    def bearings(self):
        """Blank columns on the left and on the right of the ink."""
        cols = self.ink_columns()
        if not cols:
            return self.width, 0
        return cols[0], self.width - 1 - cols[-1]

    def pad_right(self):
        self.width += 1

    def trim_right(self):
        self.width -= 1

    def trim_left(self):
        self.width -= 1
        self.rows = [r >> 1 for r in self.rows]


def from_source(glyph, line_height, ascent):
    """Places a source glyph on a cell whose baseline lies `ascent` rows below its top.

    Ink left of the pen position or right of the advance widens the cell, so that
    nothing is cut off. A glyph reaching deeper than the cell's descent is lifted
    (and one reaching higher than its ascent lowered) until it fits; a glyph taller
    than the cell cannot be placed."""
    if len(glyph.rows) > line_height:
        raise ValueError(f"glyph of {len(glyph.rows)} rows does not fit {line_height}")
    shift_x = max(0, -glyph.left)
    width = max(glyph.advance, glyph.left + glyph.width) + shift_x
    top = ascent - (glyph.bottom + len(glyph.rows))  # cell row of the bitmap's first row
    notes = []
    if top + len(glyph.rows) > line_height:
        lift = top + len(glyph.rows) - line_height
        top -= lift
        notes.append(f"lifted {lift}")
    if top < 0:
        notes.append(f"lowered {-top}")
        top = 0
    if shift_x or width != glyph.advance:
        notes.append(f"widened to {width}")
    rows = [0] * line_height
    for y in range(len(glyph.rows)):
        mask = 0
        for x in range(glyph.width):
            if glyph.ink(x, y):
                mask |= 1 << (glyph.left + shift_x + x)
        rows[top + y] = mask
    return Cell(width, rows, notes=notes)
