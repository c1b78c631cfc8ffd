"""Reader for the Glyph Bitmap Distribution Format (BDF 2.1) fonts in sources/."""

from dataclasses import dataclass


@dataclass
class SourceGlyph:
    advance: int  # DWIDTH x
    left: int  # BBX x offset from the pen position
    bottom: int  # BBX y offset of the lowest bitmap row from the baseline
    width: int  # BBX width
    rows: list  # bitmap rows from the top; bit (width - 1 - x) of an int is column x

    def ink(self, x, y_from_top):
        return (self.rows[y_from_top] >> (self.width - 1 - x)) & 1 == 1


@dataclass
class SourceFont:
    ascent: int
    descent: int
    glyphs: dict  # character code -> SourceGlyph


def load(path):
    glyphs = {}
    ascent = descent = None
    code = advance = bbx = None
    bitmap = None
    with open(path, encoding="latin-1") as f:
        for line in f:
            words = line.split()
            if not words:
                continue
            key = words[0]
            if bitmap is not None and key != "ENDCHAR":
                bitmap.append(int(key, 16))
            elif key == "FONT_ASCENT":
                ascent = int(words[1])
            elif key == "FONT_DESCENT":
                descent = int(words[1])
            elif key == "ENCODING":
                code = int(words[1])
            elif key == "DWIDTH":
                advance = int(words[1])
            elif key == "BBX":
                bbx = [int(w) for w in words[1:5]]
            elif key == "BITMAP":
                bitmap = []
            elif key == "ENDCHAR":
                width, height, left, bottom = bbx
                # Each hex row is padded to whole bytes; keep only the box's columns.
                pad = (-width) % 8
                rows = [r >> pad for r in bitmap]
                if len(rows) != height:
                    raise ValueError(f"{path}: glyph {code} has {len(rows)} rows, BBX says {height}")
                glyphs[code] = SourceGlyph(advance, left, bottom, width, rows)
                bitmap = None
    if ascent is None or descent is None:
        raise ValueError(f"{path}: FONT_ASCENT or FONT_DESCENT missing")
    return SourceFont(ascent, descent, glyphs)
