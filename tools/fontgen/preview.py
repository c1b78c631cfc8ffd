"""Draws font records into a PNG, read back from their bytes, so that what is
looked at is what the firmware gets: every glyph of each font on a grid, then a
line of sample text."""

import png
import record

SCALE = 3
GAP = 2  # pixels between grid cells, in font pixels
PER_LINE = 32
SAMPLE = "Dorbo Base 0.02 (GCC) \xc4\xd6\xdc \xe4\xf6\xfc\xdf 25\x7fC \x09\x96"
PAPER, INK, GRID = 255, 0, 200


class Canvas:
    def __init__(self, width, height):
        self.width, self.height = width, height
        self.pixels = [[PAPER] * width for _ in range(height)]

    def dot(self, x, y, grey):
        if 0 <= x < self.width and 0 <= y < self.height:
            self.pixels[y][x] = grey

    def glyph(self, data, g, x, y):
        for row in range(g.rows):
            for col in range(g.width):
                if record.ink(data, g, col, row):
                    self.dot(x + col, y + row, INK)

    def text(self, data, glyphs, metrics, x, y, s):
        for ch in s:
            code = ord(ch)
            g = glyphs.get(code, glyphs[metrics.first])
            self.glyph(data, g, x, y)
            x += g.width if code in glyphs else glyphs[metrics.first].width


def _layout(data):
    metrics, glyphs = record.decode(data)
    drawn = [g for g in glyphs.values() if g.rows]
    cell_w = max(g.width for g in drawn) + GAP
    cell_h = metrics.line_height + GAP
    lines = -(-len(drawn) // PER_LINE) + 1
    return metrics, glyphs, drawn, cell_w, cell_h, lines


def write(records, path):
    """records: the font records' bytes, drawn one below the other."""
    layouts = [_layout(data) for data in records]
    width = max(PER_LINE * cw for _, _, _, cw, _, _ in layouts)
    height = sum(ch * lines + GAP * 3 for _, _, _, _, ch, lines in layouts)
    canvas = Canvas(width, height)
    top = 0
    for data, (metrics, glyphs, drawn, cw, ch, lines) in zip(records, layouts):
        for i, g in enumerate(drawn):
            x, y = (i % PER_LINE) * cw, top + (i // PER_LINE) * ch
            for col in range(g.width):  # the advance, under the cell
                canvas.dot(x + col, y + metrics.line_height, GRID)
            canvas.glyph(data, g, x, y)
        canvas.text(data, glyphs, metrics, 0, top + (lines - 1) * ch, SAMPLE)
        top += ch * lines + GAP * 3
        for x in range(width):
            canvas.dot(x, top - GAP, GRID)
    scaled = [[p for p in row for _ in range(SCALE)] for row in canvas.pixels for _ in range(SCALE)]
    path.write_bytes(png.grey_png(width * SCALE, height * SCALE, scaled))
