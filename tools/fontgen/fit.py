"""Brings a font's bitmap bytes to an exact total by widening or narrowing glyphs
one blank column at a time.

Rules, in order: every glyph is padded up to the font's narrowest width and the
widest glyph up to its widest; where no glyph is as narrow as the narrowest width,
the glyph with the least ink (the space, where there is one) is narrowed to it.
One glyph at each end of the range then stays there. Fixed glyphs (drawn by
hand, or kept for a text that must keep its measure) and the digits (which keep
one common width, so that columns of numbers line up) are left alone, and a
letter moves together with its umlauted form. A glyph is widened on the right,
preferring letters, among them the ones changed least so far, then those with
the least space round their ink, then the widest (where a column shows least).
A glyph is narrowed only by blank columns, preferring the ones changed least so
far and then those with the most blank columns, and never below one blank
column. The last few bytes are matched by the single change or the pair of
changes that hits the total exactly (a column costs 1 to 3 bytes depending on
the line height and the width's parity)."""

from record import bitmap_bytes

DIGITS = range(ord("0"), ord("9") + 1)
# Base letter and umlauted letter in ISO 8859-1: A/Ä, O/Ö, U/Ü, a/ä, o/ö, u/ü.
UMLAUTS = {65: 196, 79: 214, 85: 220, 97: 228, 111: 246, 117: 252}


class FitError(Exception):
    pass


def total(cells, line_height):
    return sum(bitmap_bytes(c.width, line_height) for c in cells.values())


def _shrink(cell):
    left, right = cell.bearings()
    if right >= left:
        cell.trim_right()
    else:
        cell.trim_left()


def _spare(cell):
    return sum(cell.bearings())


class Unit:
    """Glyphs whose widths change together."""

    def __init__(self, cells, codes, line_height):
        self.cells = [cells[c] for c in codes]
        self.code = codes[0]
        self.line_height = line_height
        self.moved = 0  # columns added or removed so far

    def _bytes(self, delta):
        return sum(bitmap_bytes(c.width + delta, self.line_height) for c in self.cells)

    def grow_cost(self):
        return self._bytes(1) - self._bytes(0)

    def shrink_gain(self):
        return self._bytes(0) - self._bytes(-1)

    def can_grow(self, widest):
        return all(c.width < widest for c in self.cells)

    def can_shrink(self, narrowest):
        # Keep at least one blank column, so that neighbours do not touch.
        return all(c.width > narrowest and _spare(c) >= 2 for c in self.cells)

    def grow(self):
        self.moved += 1
        for c in self.cells:
            c.pad_right()

    def shrink(self):
        self.moved += 1
        for c in self.cells:
            _shrink(c)

    def width(self):
        return self.cells[0].width

    def spare(self):
        return min(_spare(c) for c in self.cells)


def _units(cells, keep, line_height):
    free = {c for c, cell in cells.items() if not cell.fixed and c not in DIGITS and c not in keep}
    units = []
    for code in sorted(free):
        if code in UMLAUTS.values() and any(UMLAUTS.get(b) == code for b in free):
            continue  # moves with its base letter
        group = [code] + ([UMLAUTS[code]] if UMLAUTS.get(code) in free else [])
        units.append(Unit(cells, group, line_height))
    return units


def _moves(units, narrowest, widest):
    """(byte change, unit, apply) for every single-column change that the rules allow, in
    order of preference."""
    # A column more shows least on a letter; on punctuation it reads as a gap.
    growable = sorted((u for u in units if u.can_grow(widest)),
                      key=lambda u: (not chr(u.code).isalpha(), u.moved, u.spare(), -u.width(), u.code))
    shrinkable = sorted((u for u in units if u.can_shrink(narrowest)), key=lambda u: (u.moved, -u.spare(), u.code))
    return ([(u.grow_cost(), u, u.grow) for u in growable]
            + [(-u.shrink_gain(), u, u.shrink) for u in shrinkable])


def _reach_range(cells, narrowest, widest):
    """Pads and trims so that the widths span the range; returns the two glyphs that
    stay at its ends."""
    for cell in cells.values():
        while cell.width < narrowest:
            cell.pad_right()
    if max(c.width for c in cells.values()) > widest:
        raise FitError(f"a glyph is wider than {widest}")
    free = [c for c in sorted(cells) if not cells[c].fixed and c not in DIGITS]
    widest_code = max(sorted(cells), key=lambda c: cells[c].width)
    if cells[widest_code].width < widest:
        widest_code = max(free, key=lambda c: cells[c].width)
        while cells[widest_code].width < widest:
            cells[widest_code].pad_right()
    narrowest_code = min(sorted(cells), key=lambda c: cells[c].width)
    if cells[narrowest_code].width > narrowest:
        narrowest_code = min(free, key=lambda c: len(cells[c].ink_columns()))
        while cells[narrowest_code].width > narrowest:
            if _spare(cells[narrowest_code]) == 0:
                raise FitError(f"no glyph is as narrow as {narrowest}")
            _shrink(cells[narrowest_code])
    return {widest_code, narrowest_code}


def fit(cells, line_height, narrowest, widest, target):
    keep = _reach_range(cells, narrowest, widest)
    units = _units(cells, keep, line_height)
    while True:
        diff = target - total(cells, line_height)
        if diff == 0:
            return
        moves = _moves(units, narrowest, widest)
        step = next((m for m in moves if m[0] == diff), None) or next(
            (m for m in moves if 0 < m[0] * diff and abs(m[0]) < abs(diff)), None)
        if step:
            step[2]()
            continue
        # Within a column's cost of the total: find two changes that sum to it.
        pair = next(((a, b) for i, a in enumerate(moves) for b in moves[i + 1:]
                     if a[1] is not b[1] and a[0] + b[0] == diff), None)
        if pair is None:
            raise FitError(f"cannot reach {target} bytes, {diff} short")
        pair[0][2]()
        pair[1][2]()
