"""Brings a font's bitmap bytes to an exact total by widening or narrowing glyphs
one blank column at a time.

Rules, in order: every glyph is padded up to the font's narrowest width and the
widest glyph up to its widest; where no glyph is as narrow as the narrowest width,
the glyph with the least ink (the space, where there is one) is narrowed to it.
One glyph at each end of the range then stays there. Hand-drawn glyphs and the
digits (which keep one common width, so that columns of numbers line up) are
left alone. A glyph is widened on the right, preferring letters and among them
the ones with the least space round their ink, and narrowed only by blank columns, preferring the ones
with the most, and never below one blank column. The last few bytes are matched
by the single change or the pair of changes that hits the total exactly (a
column costs 1 to 3 bytes depending on the line height and the width's parity)."""

from record import bitmap_bytes

DIGITS = range(ord("0"), ord("9") + 1)


class FitError(Exception):
    pass


def total(cells, line_height):
    return sum(bitmap_bytes(c.width, line_height) for c in cells.values())


def _grow_cost(cell, line_height):
    return bitmap_bytes(cell.width + 1, line_height) - bitmap_bytes(cell.width, line_height)


def _shrink_gain(cell, line_height):
    return bitmap_bytes(cell.width, line_height) - bitmap_bytes(cell.width - 1, line_height)


def _shrink(cell):
    left, right = cell.bearings()
    if right >= left:
        cell.trim_right()
    else:
        cell.trim_left()


def _adjustable(cells, keep):
    return {c: cell for c, cell in cells.items() if not cell.fixed and c not in DIGITS and c not in keep}


def _is_letter(code):
    return chr(code).isalpha()


def _growable(cells, widest):
    # A column more shows least on a letter; on punctuation it reads as a gap.
    spare = lambda code: sum(cells[code].bearings())
    codes = [c for c, cell in cells.items() if cell.width < widest]
    return sorted(codes, key=lambda c: (not _is_letter(c), spare(c), c))


def _shrinkable(cells, narrowest):
    # Keep at least one blank column, so that neighbours do not touch.
    codes = [c for c, cell in cells.items() if cell.width > narrowest and sum(cell.bearings()) >= 2]
    return sorted(codes, key=lambda c: (-sum(cells[c].bearings()), c))


def _moves(cells, line_height, narrowest, widest):
    """(byte change, code, apply) for every single-column change that the rules allow."""
    moves = [(_grow_cost(cells[c], line_height), c, cells[c].pad_right) for c in _growable(cells, widest)]
    moves += [(-_shrink_gain(cells[c], line_height), c, lambda c=c: _shrink(cells[c]))
              for c in _shrinkable(cells, narrowest)]
    return moves


def fit(cells, line_height, narrowest, widest, target):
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
            if sum(cells[narrowest_code].bearings()) == 0:
                raise FitError(f"no glyph is as narrow as {narrowest}")
            _shrink(cells[narrowest_code])
    # One glyph at each end of the range stays there while the others move.
    keep = {widest_code, narrowest_code}
    adjustable = _adjustable(cells, keep)

    while True:
        diff = target - total(cells, line_height)
        if diff == 0:
            return
        moves = _moves(adjustable, line_height, narrowest, widest)
        exact = [m for m in moves if m[0] == diff]
        if exact:
            exact[0][2]()
            continue
        towards = [m for m in moves if 0 < m[0] * diff and abs(m[0]) < abs(diff)]
        if towards:
            towards[0][2]()
            continue
        # Within a column's cost of the total: find two changes that sum to it.
        for i, (d1, c1, a1) in enumerate(moves):
            pair = [m for m in moves[i + 1:] if m[1] != c1 and d1 + m[0] == diff]
            if pair:
                a1()
                pair[0][2]()
                break
        else:
            raise FitError(f"cannot reach {target} bytes, {diff} short")
