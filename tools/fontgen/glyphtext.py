"""Reader for the hand-drawn glyphs in glyphs/*.txt.

A file holds blocks, one per glyph:

    = 31 box                  code, then a name for the reader
    ......                    one line per cell row, top row first:
    .####.                    '#' is ink, '.' is paper; the line's length
    ...                       is the glyph's advance

Lines starting with ';' are comments and blank lines are ignored. A block has
exactly as many rows as the font it is drawn for has lines."""

from cell import Cell

INK, PAPER = "#", "."


def load(path, line_height):
    cells = {}
    code = None
    rows = []

    def finish():
        if code is None:
            return
        if len(rows) != line_height:
            raise ValueError(f"{path}: glyph {code} has {len(rows)} rows, the font has {line_height}")
        widths = {len(r) for r in rows}
        if len(widths) != 1:
            raise ValueError(f"{path}: glyph {code} has rows of different lengths {sorted(widths)}")
        masks = []
        for r in rows:
            if set(r) - {INK, PAPER}:
                raise ValueError(f"{path}: glyph {code}: only '{INK}' and '{PAPER}' may draw")
            masks.append(sum(1 << x for x, ch in enumerate(r) if ch == INK))
        cells[code] = Cell(widths.pop(), masks, fixed=True)

    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith(";"):
                continue
            if line.startswith("="):
                finish()
                code = int(line[1:].split()[0])
                if code in cells:
                    raise ValueError(f"{path}: glyph {code} drawn twice")
                rows = []
            elif code is None:
                raise ValueError(f"{path}: rows before the first '=' line")
            else:
                rows.append(line)
        finish()
    return cells
